#pragma once
// Turns the bytes of the input into UTF-8 text. Input in UTF-16 is told by
// its first two bytes: a byte-order mark (FF FE little-endian, FE FF
// big-endian, dropped), or without one a NUL byte beside a byte that is not
// NUL, as every character up to U+00FF has, "<" and blanks among them (UTF-8
// XML holds no NUL byte); it is converted as it arrives. Any other input is
// taken for UTF-8 and passes unchanged.

#include <cstddef>
#include <string>
#include <string_view>

namespace nlx::ozlent {

class InputDecoder {
 public:
  InputDecoder() = default;
  InputDecoder(const InputDecoder&) = delete;
  InputDecoder& operator=(const InputDecoder&) = delete;

  // The UTF-8 text of the next piece of the input, valid until the next
  // call; it views `bytes` when they pass unchanged. Bytes of a character
  // that the piece cuts off are held back for the next one, and so is the
  // first byte of the input until the second comes (one byte alone holds no
  // document). A half of a
  // surrogate pair without the other becomes the byte FF, which no UTF-8
  // text holds, so that a document holding one fails to parse instead of
  // being written changed.
  std::string_view decode(const char* bytes, std::size_t size);

 private:
  enum class Encoding { Unknown, Utf8, Utf16LittleEndian, Utf16BigEndian };

  // Converts UTF-16 bytes to UTF-8 at the end of out_.
  void convert(const char* bytes, std::size_t size);
  void addCodeUnit(char16_t unit);

  Encoding encoding_ = Encoding::Unknown;
  // The first bytes, until there are two to tell the encoding by.
  char first_[2] = {};
  std::size_t firstSize_ = 0;
  std::string out_;
  // The first byte of a code unit whose second is still to come.
  bool haveByte_ = false;
  unsigned char byte_ = 0;
  // The first half of a surrogate pair whose second is still to come; 0 for
  // none.
  char16_t lead_ = 0;
};

}  // namespace nlx::ozlent
