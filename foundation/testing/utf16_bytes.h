#pragma once
// UTF-16 input for tests of programs that read it.

#include <string>
#include <string_view>

namespace nlx::testing {

// The code units of `text` as bytes, little- or big-endian, without a
// byte-order mark.
inline std::string utf16Bytes(std::u16string_view text, bool littleEndian) {
  std::string bytes;
  for (const char16_t unit : text) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xff);
    bytes += littleEndian ? std::string{low, high} : std::string{high, low};
  }
  return bytes;
}

}  // namespace nlx::testing
