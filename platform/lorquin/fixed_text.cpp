/*
 * Converts between fixed-width byte fields and strings: reading stops at the first NUL and drops
 * trailing blanks, while writing cuts or pads with blanks so that exactly `width` bytes are
 * copied.
 */
#include "platform/lorquin/fixed_text.h"

#include <cstring>

namespace nlx::lorquin {

std::string fieldText(const char* field, std::size_t width) {
  const auto* end = static_cast<const char*>(std::memchr(field, '\0', width));
  // With no NUL inside the field, the whole field is text, as with a name that fills all 48 bytes.
  const std::size_t length = end == nullptr ? width : static_cast<std::size_t>(end - field);
  return std::string(withoutTrailingBlanks(std::string_view(field, length)));
}

std::string padded(std::string_view text, std::size_t width) {
  std::string field(text.substr(0, width));
  field.resize(width, ' ');
  return field;
}

void fillField(char* field, std::size_t width, std::string_view text) {
  const std::string value = padded(text, width);
  std::memcpy(field, value.data(), width);
}

std::string_view withoutTrailingBlanks(std::string_view text) {
  const std::size_t last = text.find_last_not_of(' ');
  return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

}  // namespace nlx::lorquin
