#include "plugins/brevolt/callout_uri.h"

#include <cstdint>

#include "foundation/uri.h"

namespace nlx::plugin {

namespace {

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool isHostStart(char c) { return isAsciiLetter(c) || isAsciiDigit(c) || c == '.'; }

}  // namespace

bool isAcceptedCalloutUri(std::string_view uri) {
  constexpr std::string_view kScheme = "http://";
  if (uri.size() < kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    const char c = uri[i];
    // Only the letters of the scheme may come in either case.
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != kScheme[i]) return false;
  }
  std::size_t i = kScheme.size();
  if (i == uri.size() || !isHostStart(uri[i])) return false;
  for (++i; i < uri.size() && (isHostStart(uri[i]) || uri[i] == '-');) ++i;
  if (i < uri.size() && uri[i] == ':') {
    const std::size_t portStart = ++i;
    while (i < uri.size() && isAsciiDigit(uri[i])) ++i;
    // Digits of a value no port has would wrap around into another port.
    uint16_t port = 0;
    if (!parseUriPort(uri.substr(portStart, i - portStart), port)) return false;
  }
  if (i == uri.size()) return true;
  return uri[i] == '/' && uri.find_first_of("\n\r", i) == std::string_view::npos;
}

}  // namespace nlx::plugin
