#pragma once
// The largest record any source takes from outside: a line of the console or
// a file, or the body of an HTTP request. What is longer is refused or cut,
// so that one endless record cannot take the memory of the process. A queue
// message or a table row is not bound by it: its product stored it whole.

#include <cstddef>
#include <string>
#include <string_view>

#include "foundation/text.h"

namespace nlx::recordlimit {

inline constexpr size_t MAX_RECORD_BYTES = 16 * 1024 * 1024;
// The part of a bad record that its log line shows; the rest is cut off and
// "...[truncated]" put in its place.
inline constexpr size_t MAX_LOGGED_RECORD_BYTES = 64 * 1024;
// The part of a record over the limit that stands in for it.
inline constexpr size_t SHOWN_CUT_BYTES = 200;

// What stands in for a `what` ("line", "record") of `length` bytes over
// `limit` that began with `start`: its first bytes (whole UTF-8 characters)
// and a note of the cut. It is no XML, so it is settled as bad XML.
inline std::string cutRecordText(std::string_view start, size_t length, size_t limit, const char* what) {
  std::string text(start.substr(0, utf8PrefixLength(start, SHOWN_CUT_BYTES)));
  text.append("... [").append(what).append(" of ").append(std::to_string(length));
  text.append(" bytes cut, the limit is ").append(std::to_string(limit)).append("]");
  return text;
}

}  // namespace nlx::recordlimit
