#include "tools/ozlent/input_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/testing/utf16_bytes.h"

namespace nlx::ozlent {
namespace {

using namespace std::string_literals;
using nlx::testing::utf16Bytes;

// What the decoder makes of `input` given in pieces of `pieceSize` bytes.
std::string decodeInPieces(const std::string& input, size_t pieceSize) {
  InputDecoder decoder;
  std::string out;
  for (size_t at = 0; at < input.size(); at += pieceSize) {
    out += decoder.decode(input.data() + at, std::min(pieceSize, input.size() - at));
  }
  return out;
}

TEST(InputDecoderTest, Utf16BecomesUtf8AndAnythingElsePasses) {
  // "<a x='é'>€ 😀</a>" and a line end.
  const std::u16string text = u"<a x='\u00e9'>\u20ac \U0001F600</a>\r\n";
  const std::string utf8 = "<a x='\xc3\xa9'>\xe2\x82\xac \xf0\x9f\x98\x80</a>\r\n";
  struct Case {
    const char* name;
    std::string input;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"little-endian with its mark", "\xff\xfe" + utf16Bytes(text, true), utf8},
      {"big-endian with its mark", "\xfe\xff" + utf16Bytes(text, false), utf8},
      {"little-endian, < first", utf16Bytes(text, true), utf8},
      {"big-endian, < first", utf16Bytes(text, false), utf8},
      {"little-endian, a blank first", utf16Bytes(u" " + text, true), " " + utf8},
      {"big-endian, a line end first", utf16Bytes(u"\n" + text, false), "\n" + utf8},
      // A lone half of a surrogate pair: a lead before a character, a trail
      // alone, a lead before another lead.
      {"lone surrogates", utf16Bytes(u"<a>"s + char16_t(0xd83d) + u"b" + char16_t(0xde00) + char16_t(0xd83d) +
                                    char16_t(0xd83d) + char16_t(0xde00) + u"</a>",
                                true),
       "<a>\xff" "b\xff\xff\xf0\x9f\x98\x80</a>"},
      {"UTF-8", utf8, utf8},
      {"UTF-8 with its mark", "\xef\xbb\xbf" + utf8, "\xef\xbb\xbf" + utf8},
      {"two NUL bytes first", "\0\0<a/>"s, "\0\0<a/>"s},
  };
  for (const Case& c : cases) {
    for (size_t pieceSize = 1; pieceSize <= c.input.size(); ++pieceSize) {
      EXPECT_EQ(decodeInPieces(c.input, pieceSize), c.out) << c.name << ", pieces of " << pieceSize;
    }
  }
}

}  // namespace
}  // namespace nlx::ozlent
