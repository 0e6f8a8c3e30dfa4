#include "foundation/control_characters.h"

namespace nlx {

// Sized once: a long text of control characters grows fourfold, and is not
// copied over and over while it grows.
std::string escapeControlCharacters(const std::string& text) {
  // Compared unsigned, the bytes of UTF-8 characters are never control characters.
  const auto* units = reinterpret_cast<const unsigned char*>(text.data());
  std::string shown(detail::escapedLength(units, text.size()), '\0');
  detail::writeEscaped(units, text.size(), reinterpret_cast<unsigned char*>(shown.data()));
  return shown;
}

}  // namespace nlx
