#pragma once
// Text from outside shown fit for one line of a log or of an error report:
// NUL, carriage return and line feed as "\0", "\r" and "\n", every other
// control character but the tab as "\xHH", so that it can neither cut the
// line short nor start a made-up one.
//
// Plain C++ with no library behind it, so that a program that links nothing
// else of the foundation (the engine stand-in) shows its error lines the same
// way. text.h adds the overload for UTF-16 text.

#include <cstddef>
#include <cstdint>
#include <string>

namespace nlx {

// `text` with its control characters escaped. The bytes of UTF-8 characters
// are never taken for control characters.
std::string escapeControlCharacters(const std::string& text);

namespace detail {

// Whether a code unit of value `unit` may stand in a line as it is.
constexpr bool showsAsItIs(uint32_t unit) { return (unit >= 0x20 && unit != 0x7F) || unit == '\t'; }

// The length of what stands for the control character `unit`.
constexpr std::size_t escapeLength(uint32_t unit) { return unit == '\0' || unit == '\r' || unit == '\n' ? 2 : 4; }

// The length of `units` with every control character escaped; `length`
// when it holds none.
template <class Unit>
std::size_t escapedLength(const Unit* units, std::size_t length) {
  std::size_t total = length;
  for (std::size_t i = 0; i < length; ++i) {
    if (!showsAsItIs(units[i])) total += escapeLength(units[i]) - 1;
  }
  return total;
}

// Writes `units` to `out` with every control character escaped. `out` has
// room for escapedLength(units, length) units.
template <class Unit>
void writeEscaped(const Unit* units, std::size_t length, Unit* out) {
  static const char kHex[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < length; ++i) {
    const uint32_t unit = units[i];
    if (showsAsItIs(unit)) {
      *out++ = units[i];
      continue;
    }
    *out++ = '\\';
    switch (unit) {
      case '\0':
        *out++ = '0';
        break;
      case '\r':
        *out++ = 'r';
        break;
      case '\n':
        *out++ = 'n';
        break;
      default:
        *out++ = 'x';
        *out++ = kHex[(unit >> 4) & 0xF];
        *out++ = kHex[unit & 0xF];
        break;
    }
  }
}

}  // namespace detail
}  // namespace nlx
