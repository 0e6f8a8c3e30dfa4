#include "sender/http_output.h"

#include <cstdio>

#include "foundation/exception.h"
#include "foundation/text.h"
#include "foundation/ucstring.h"
#include "foundation/port/vendor_error.h"

namespace nlx {

namespace {

DriverRegistration<OHTTPDriver> ohttpDriver{driverorder::OHTTP, u"http"};


constexpr uint32_t kDriverTimeoutMs = 0;
constexpr int32_t kDriverRetries = 3;
constexpr int32_t kDriverVersionMode = 1;
// A server's reply is held in memory whole: one that floods is cut off here.
constexpr size_t kMaxReplyBodyBytes = 16 * 1024 * 1024;

// The path as a request target: bytes that may not stand in a path as they
// are (blanks, controls, "%", "?", "#", non-ASCII) are percent-encoded, so
// that a decoded URI path reaches the server as the same path.
std::string encodeTarget(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string target;
  // The target always begins with "/".
  if (path.empty() || path.front() != '/') target.push_back('/');
  for (const unsigned char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) != std::string_view::npos;
    if (plain) {
      target.push_back(static_cast<char>(c));
    } else {
      target.push_back('%');
      target.push_back(kHex[c >> 4]);
      target.push_back(kHex[c & 15]);
    }
  }
  return target;
}

}  // namespace

OHTTP::OHTTP(const Uri& uri, uint32_t timeoutMs, int32_t retries, int32_t versionMode)
    : timeoutMs_(timeoutMs), retries_(retries), httpMinor_(versionMode == 0 ? 0 : 1) {
  target_ = encodeTarget(toUtf8String(uri.path));
  // A port that is no number may be the start of a password: it is not shown.
  if (!uri.hasUsablePort()) throw VendorError("Invalid port number [" + toUtf8String(uri.loggedPort()) + "]");
  uint16_t port = 0;
  parseUriPort(uri.port, port);
  url_ = "http://" + toUtf8String(uri.host) + ":" + std::to_string(port) + target_;
  client_ = std::make_unique<HttpClient>();
  const UnicodeString retriesOption(u"retries");
  if (uri.hasParameter(retriesOption) && isAllDigits(uri.parameter(retriesOption))) {
    retries_ = parseInt(uri.parameter(retriesOption));
  }
  const UnicodeString timeoutOption(u"timeout");
  if (uri.hasParameter(timeoutOption) && isAllDigits(uri.parameter(timeoutOption))) {
    timeoutMs_ = parseUnsigned(uri.parameter(timeoutOption));
  }
}

OHTTP::~OHTTP() = default;

int32_t OHTTP::send(int32_t, const UnicodeString& text, UnicodeString& status, UnicodeString* reply) {
  if (reply != nullptr) reply->remove();
  try {
    if (!client_) client_ = std::make_unique<HttpClient>();
  } catch (const VendorError& e) {
    throw NLX_Exception("", UCString(e.what()), 0, 4);
  }

  HttpRequest request;
  request.url = url_;
  request.versionMinor = httpMinor_;
  request.headers.push_back("Content-Type: text/xml; charset=UTF-8");
  request.body = toUtf8String(text);
  request.body.push_back('\n');
  request.maxReplyBodyBytes = kMaxReplyBodyBytes;

  HttpReply answer;
  try {
    answer = client_->post(request, timeoutMs_, stop_);
  } catch (const HttpConnectError& e) {
    // Nothing was sent: the same client connects again next time.
    throw NLX_Exception("", UCString(e.what()), 0, 4);
  } catch (const VendorError&) {
    // The connection is in an unknown state: the next send starts afresh.
    client_.reset();
    throw;
  }
  status = UCString(answer.statusLine);
  if (reply != nullptr) *reply = UCString(answer.body);
  return answer.is2XX() ? 0 : -1;
}

OInterface* OHTTPDriver::create(const UnicodeString& uri) {
  return new OHTTP(Uri(uri), kDriverTimeoutMs, kDriverRetries, kDriverVersionMode);
}

}  // namespace nlx
