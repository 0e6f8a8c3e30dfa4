#pragma once
// Which scoring service URIs the HTTP-callout scorer accepts: exactly those
// in which a search for the regular expression
//
//   ^[Hh][Tt][Tt][Pp]://([A-Za-z0-9.][A-Za-z0-9-.]*)(:[0-9][0-9]*)?(/.*)?$
//
// (ECMAScript grammar: "." stops at a line feed or carriage return) finds a
// match, and whose port, when it names one, is 0 to 65535: digits of a
// larger value would wrap around into another port. Matched by hand, in one
// pass: a pattern engine that backtracks recursively could run out of stack
// on a long configured path.

#include <string_view>

namespace nlx::plugin {

// True when `uri` (UTF-8) is "http://" in any case, a host of ASCII letters,
// digits, "." and "-" that does not begin with "-", an optional ":" and port
// of at least one digit and a value of at most 65535, and an optional path
// that begins with "/" and holds no line feed or carriage return; nothing
// else, not even a query without a path.
bool isAcceptedCalloutUri(std::string_view uri);

}  // namespace nlx::plugin
