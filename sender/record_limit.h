#pragma once
// The largest record any source takes from outside: a line of the console or
// a file, or the body of an HTTP request. What is longer is refused or cut,
// so that one endless record cannot take the memory of the process.

#include <cstddef>

namespace nlx::recordlimit {

inline constexpr size_t MAX_RECORD_BYTES = 16 * 1024 * 1024;
// The part of a bad record that its log line shows; the rest is cut off and
// "...[truncated]" put in its place.
inline constexpr size_t MAX_LOGGED_RECORD_BYTES = 64 * 1024;

}  // namespace nlx::recordlimit
