#pragma once
// An HTTP/1.x client for plain "http" over libcurl: one easy handle per
// client, whose connection stays open between requests and is opened again
// when the server has closed it, or has sent bytes that no request asked
// for: those are never taken for the reply to the next request. No proxy is
// ever used (whatever the environment says) and no "Expect: 100-continue" is
// sent. A wait can be given up from outside through a stop condition.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/port/vendor_error.h"

namespace nlx {

// The request never went out: the server could not be resolved, reached or
// connected to. Nothing was sent.
class HttpConnectError : public VendorError {
 public:
  using VendorError::VendorError;
};

// The connection was made but sending the request or receiving the reply
// failed (the server closed the connection, a time-out, a broken reply).
class HttpExchangeError : public VendorError {
 public:
  using VendorError::VendorError;
};

struct HttpRequest {
  // "http://host:port/target"; the target must already be encoded.
  std::string url;
  // 0 for HTTP/1.0, 1 for HTTP/1.1.
  int versionMinor = 1;
  // Extra header lines such as "Content-Type: text/xml".
  std::vector<std::string> headers;
  std::string body;
  // The longest reply body taken; a longer one fails the exchange. 0: no limit.
  size_t maxReplyBodyBytes = 0;
};

struct HttpReply {
  int code = 0;
  // The status line as the server sent it, without its line end
  // ("HTTP/1.1 404 Not Found"); for interim 1xx answers the final one.
  std::string statusLine;
  std::string body;

  bool is2XX() const { return code >= 200 && code <= 299; }
};

class HttpClient {
 public:
  // Throws VendorError when libcurl cannot make a handle.
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends `request` as a POST and waits for the whole reply. `timeoutMs`
  // bounds the connect and, separately, the exchange from the moment the
  // request goes out until the reply is complete; 0 sets no limit of ours.
  // `stop`, when given, is asked at least every 50 ms while waiting; when it
  // answers true the transfer is abandoned with OperationAbortedError.
  // Throws HttpConnectError or HttpExchangeError, by the phase that failed.
  HttpReply post(const HttpRequest& request, uint32_t timeoutMs, const std::function<bool()>& stop);

 private:
  // Whether a connection kept open between requests has something to read:
  // bytes nobody asked for, or the server's close.
  bool keptConnectionIsUnclean();

  void* multi_ = nullptr;  // CURLM*: keeps the open connection between requests
  void* easy_ = nullptr;   // CURL*
  // The sockets libcurl holds open for this client.
  std::vector<int> sockets_;
};

}  // namespace nlx
