#pragma once
// Texts in fixed-width fields: names in records are padded with blanks (or
// NULs) and need no terminator; names in responses are padded with blanks.

#include <cstddef>
#include <string>
#include <string_view>

namespace nlx::lorquin {

// The text of a field of `width` bytes: up to its first NUL, without trailing blanks.
std::string fieldText(const char* field, std::size_t width);
// `text` cut or padded with blanks to `width` bytes.
std::string padded(std::string_view text, std::size_t width);
// Copies `text` into a field of `width` bytes, cut or padded with blanks.
void fillField(char* field, std::size_t width, std::string_view text);
// `text` without its trailing blanks.
std::string_view withoutTrailingBlanks(std::string_view text);

}  // namespace nlx::lorquin
