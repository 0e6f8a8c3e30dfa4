#pragma once
// The HTTP output: delivers each message as the body of a POST request to
// one fixed server address and path, and hands the server's reply back. It
// never retries on its own; it keeps the number of retries its caller
// should make.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/uri.h"
#include "foundation/port/http_client.h"
#include "sender/drivers.h"
#include "sender/output.h"

namespace nlx {

class OHTTP : public OInterface {
 public:
  // Posts to the URI's host, port and path (the query is not sent) with
  // HTTP/1.0 for `versionMode` 0 and HTTP/1.1 for 1. The options "retries"
  // and "timeout" replace the given values when they are all digits (an
  // empty value gives 0). A URI without a port posts to port 0, which no
  // connection reaches; a port that parseUriPort refuses throws VendorError
  // "Invalid port number [****]", as the address cannot be built.
  OHTTP(const Uri& uri, uint32_t timeoutMs, int32_t retries, int32_t versionMode);
  ~OHTTP() override;

  // Posts `text` in UTF-8 followed by one line feed. Answers 0 for a 2XX
  // reply, -1 for any other; `status` then holds the reply's status line
  // ("HTTP/1.1 404 Not Found") and `reply` its body. A connection that
  // cannot be made throws NLX_Exception 0000E with the client's text and
  // keeps the client; a failed exchange drops the client (the next send
  // starts a new one) and throws the client's error as it is; a reply body
  // longer than 16 MiB is such a failure. A send given
  // up because the stop condition came true throws OperationAbortedError.
  int32_t send(int32_t kind, const UnicodeString& text, UnicodeString& status, UnicodeString* reply) override;
  void beginTransaction() override {}
  void commitTransaction() override {}
  void rollbackTransaction() override {}
  void setStopCondition(std::function<bool()> stop) override { stop_ = std::move(stop); }

  uint32_t timeoutMs() const { return timeoutMs_; }
  int32_t retries() const { return retries_; }
  // The request target: the URI path, percent-encoded where HTTP needs it.
  const std::string& requestTarget() const { return target_; }

 private:
  std::unique_ptr<HttpClient> client_;
  std::string url_;
  std::string target_;
  uint32_t timeoutMs_;
  int32_t retries_;
  int httpMinor_;
  std::function<bool()> stop_;
};

// Creates OHTTP for "http" URIs with no time-out, 3 retries and HTTP/1.1.
class OHTTPDriver : public SchemeDriver<OInterfaceDriver> {
 public:
  using SchemeDriver::SchemeDriver;
  OInterface* create(const UnicodeString& uri) override;
};

}  // namespace nlx
