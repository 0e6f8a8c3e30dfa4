#include "foundation/control_characters.h"

namespace nlx {

namespace {

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Calls `keep(offset, length)` for each character shown as it is and
// `escape(value)` for each control character or stray byte, in order.
template <class Keep, class Escape>
void walkUtf8(std::string_view text, Keep keep, Escape escape) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = utf8CharacterLength(text.substr(i));
    // The C1 controls are the two-byte characters 0xC2 0x80 to 0xC2 0x9F.
    const uint32_t character =
        length == 1 ? lead : length == 2 && lead == 0xC2 ? static_cast<unsigned char>(text[i + 1]) : 0xFFFF;
    if (length == 0) {
      escape(lead);
      ++i;
    } else if (!detail::showsAsItIs(character)) {
      escape(character);
      i += length;
    } else {
      keep(i, length);
      i += length;
    }
  }
}

}  // namespace

std::size_t utf8CharacterLength(std::string_view text) {
  if (text.empty()) return 0;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  // The bounds of the second byte: they rule out overlong forms, surrogates
  // and anything above U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!isContinuation(byte(i))) return 0;
  }
  return length;
}

// Sized once: a long text of control characters grows fourfold, and is not
// copied over and over while it grows.
std::string escapeControlCharacters(const std::string& text) {
  std::size_t total = 0;
  walkUtf8(
      text, [&](std::size_t, std::size_t length) { total += length; },
      [&](uint32_t value) { total += detail::escapeLength(value); });
  if (total == text.size()) return text;
  std::string shown(total, '\0');
  char* out = shown.data();
  walkUtf8(
      text,
      [&](std::size_t offset, std::size_t length) {
        text.copy(out, length, offset);
        out += length;
      },
      [&](uint32_t value) { out = detail::writeEscape(value, out); });
  return shown;
}

}  // namespace nlx
