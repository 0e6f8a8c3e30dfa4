#pragma once
// Text from outside shown fit for one line of a log or of an error report:
// NUL, carriage return and line feed as "\0", "\r" and "\n", every other
// control character but the tab (those below U+0020, U+007F and the C1
// controls U+0080 to U+009F, among them "next line" and the control sequence
// introducer) as "\xHH" with its code point, so that it can neither cut the
// line short, start a made-up one nor steer a terminal.
//
// Plain C++ with no library behind it, so that a program that links nothing
// else of the foundation (the engine stand-in) shows its error lines the same
// way. text.h adds the overload for UTF-16 text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nlx {

// `text`, read as UTF-8, with its control characters escaped. Every other
// character is kept whole; a byte that is not part of a well-formed UTF-8
// character (a lone 0xC3, an overlong form, a surrogate) is shown as "\xHH"
// with the byte's value, so that what a terminal would make of it is never
// left to the terminal.
std::string escapeControlCharacters(const std::string& text);

// The length in bytes of the well-formed UTF-8 character `text` starts with;
// 0 when it starts with none (it is empty, or its first bytes form no such
// character).
std::size_t utf8CharacterLength(std::string_view text);

namespace detail {

// Whether the character (or UTF-16 code unit) `unit` may stand in a line as
// it is. No surrogate and no character above U+009F is a control character.
constexpr bool showsAsItIs(uint32_t unit) { return (unit >= 0x20 && (unit < 0x7F || unit > 0x9F)) || unit == '\t'; }

// The length of what stands for the control character `unit`.
constexpr std::size_t escapeLength(uint32_t unit) { return unit == '\0' || unit == '\r' || unit == '\n' ? 2 : 4; }

// Writes what stands for `value` (a control character, or a byte that is no
// character): escapeLength(value) units.
template <class Unit>
Unit* writeEscape(uint32_t value, Unit* out) {
  static const char kHex[] = "0123456789ABCDEF";
  *out++ = '\\';
  switch (value) {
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
      *out++ = kHex[(value >> 4) & 0xF];
      *out++ = kHex[value & 0xF];
      break;
  }
  return out;
}

// The length of the UTF-16 `units` with every control character escaped;
// `length` when it holds none.
template <class Unit>
std::size_t escapedLength(const Unit* units, std::size_t length) {
  std::size_t total = length;
  for (std::size_t i = 0; i < length; ++i) {
    if (!showsAsItIs(units[i])) total += escapeLength(units[i]) - 1;
  }
  return total;
}

// Writes the UTF-16 `units` to `out` with every control character escaped.
// `out` has room for escapedLength(units, length) units.
template <class Unit>
void writeEscaped(const Unit* units, std::size_t length, Unit* out) {
  for (std::size_t i = 0; i < length; ++i) {
    if (showsAsItIs(units[i])) {
      *out++ = units[i];
    } else {
      out = writeEscape(units[i], out);
    }
  }
}

}  // namespace detail
}  // namespace nlx
