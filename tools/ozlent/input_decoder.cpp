/*
 * Turns UTF-16 input into UTF-8 and passes other input through: decode settles the encoding from
 * the first two bytes, which may arrive in separate pieces, and convert joins bytes into code
 * units that addCodeUnit pairs and writes out as UTF-8.
 */
#include "tools/ozlent/input_decoder.h"

#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace nlx::ozlent {

namespace {

// Stands for a lone half of a surrogate pair.
constexpr char kNotUtf8 = '\xff';

}  // namespace

std::string_view InputDecoder::decode(const char* bytes, std::size_t size) {
  if (encoding_ == Encoding::Utf8) return std::string_view(bytes, size);
  out_.clear();
  if (encoding_ == Encoding::Unknown) {
    // The first two bytes may come in different pieces, so they are gathered across calls before
    // anything is returned.
    while (firstSize_ < 2 && size > 0) {
      first_[firstSize_++] = *bytes++;
      --size;
    }
    if (firstSize_ < 2) return {};
    const auto b0 = static_cast<unsigned char>(first_[0]);
    const auto b1 = static_cast<unsigned char>(first_[1]);
    if (b0 == 0xff && b1 == 0xfe) {
      encoding_ = Encoding::Utf16LittleEndian;
    } else if (b0 == 0xfe && b1 == 0xff) {
      encoding_ = Encoding::Utf16BigEndian;
    } else if (b0 != 0 && b1 == 0) {
      encoding_ = Encoding::Utf16LittleEndian;
      convert(first_, 2);
    } else if (b0 == 0 && b1 != 0) {
      encoding_ = Encoding::Utf16BigEndian;
      convert(first_, 2);
    } else {
      // The gathered bytes are joined with the rest in out_ this once. Later calls return views of
      // their input.
      encoding_ = Encoding::Utf8;
      out_.assign(first_, 2);
      out_.append(bytes, size);
      return out_;
    }
  }
  convert(bytes, size);
  return out_;
}

void InputDecoder::convert(const char* bytes, std::size_t size) {
  const bool littleEndian = encoding_ == Encoding::Utf16LittleEndian;
  for (std::size_t i = 0; i < size; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (!haveByte_) {
      byte_ = byte;
      haveByte_ = true;
      continue;
    }
    haveByte_ = false;
    // A little-endian 3C 00 gives the unit 0x003C.
    addCodeUnit(littleEndian ? static_cast<char16_t>(byte << 8 | byte_) : static_cast<char16_t>(byte_ << 8 | byte));
  }
}

void InputDecoder::addCodeUnit(char16_t unit) {
  UChar32 c = unit;
  if (lead_ != 0) {
    const char16_t lead = lead_;
    lead_ = 0;
    if (U16_IS_TRAIL(unit)) {
      c = U16_GET_SUPPLEMENTARY(lead, unit);
    } else {
      // The lone lead becomes FF, and the current unit is still handled below on its own.
      out_.push_back(kNotUtf8);
    }
  }
  if (U16_IS_LEAD(c)) {
    lead_ = unit;
    return;
  }
  if (U16_IS_TRAIL(c)) {
    out_.push_back(kNotUtf8);
    return;
  }
  char utf8[U8_MAX_LENGTH];
  std::size_t length = 0;
  U8_APPEND_UNSAFE(utf8, length, c);
  out_.append(utf8, length);
}

}  // namespace nlx::ozlent
