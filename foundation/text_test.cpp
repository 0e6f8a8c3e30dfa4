#include "foundation/text.h"

#include <gtest/gtest.h>

#include "foundation/exception.h"
#include "foundation/ucstring.h"

namespace nlx {
namespace {

TEST(TrimTest, BlankSetsDifferByFunction) {
  struct Case {
    const char16_t* input;
    const char16_t* expected;
    int32_t removed;
  };
  const Case cases[] = {
      {u"ab \t\f\r\n", u"ab", 5},
      {u"ab\v", u"ab\v", 0},
      {u" \t\f\r\n", u"", 5},
      {u"", u"", 0},
  };
  for (const Case& c : cases) {
    UnicodeString text(c.input);
    EXPECT_EQ(stripTrailingBlanks(text), c.removed) << UCString(c.input).length();
    EXPECT_EQ(text, UnicodeString(c.expected));
  }

  struct NarrowCase {
    const char* input;
    const char* trimmed;  // by trimString
    int32_t removed;
    const char* trailing;  // by trimTrailing
  };
  const NarrowCase narrow[] = {
      {" \tab \f", "ab \f", 2, " \tab \f"},
      {"\n ab", "\n ab", 0, "\n ab"},
      {"  ab \t\r\n", "ab", 6, "  ab"},
      {"ab\v", "ab\v", 0, "ab\v"},
      {" \t ", "", 3, ""},
  };
  for (const NarrowCase& c : narrow) {
    std::string text = c.input;
    EXPECT_EQ(trimString(text), c.removed) << c.input;
    EXPECT_EQ(text, c.trimmed);
    std::string trailing = c.input;
    trimTrailing(trailing);
    EXPECT_EQ(trailing, c.trailing);
  }
}

TEST(TrimTest, StripCharacters) {
  UnicodeString text(u"///x//");
  EXPECT_EQ(stripLeadingChar(text, u'/'), 3);
  EXPECT_EQ(text, UnicodeString(u"x//"));
  EXPECT_EQ(stripTrailingChar(text, u'/'), 2);
  EXPECT_EQ(text, UnicodeString(u"x"));

  UnicodeString all(u"///");
  EXPECT_EQ(stripLeadingChar(all, u'/'), 3);
  EXPECT_TRUE(all.isEmpty());

  UnicodeString bogus;
  bogus.setToBogus();
  EXPECT_EQ(stripTrailingBlanks(bogus), 0);
  EXPECT_FALSE(bogus.isBogus());
  EXPECT_TRUE(bogus.isEmpty());
}

TEST(ParseTest, LenientIntegers) {
  struct Case {
    const char16_t* input;
    int32_t asInt;
    int64_t asInt64;
    uint32_t asUnsigned;
  };
  const Case cases[] = {
      {u" 12abc", 12, 12, 12},
      {u"-42", -42, -42, 0},
      {u"0-5", -5, -5, 0},
      {u"5-", 5, 5, 5},
      {u"1 2", 1, 1, 1},
      {u"abc", 0, 0, 0},
      {u"", 0, 0, 0},
      {u"\t7", 0, 0, 0},
      {u"  -7", -7, -7, 0},
      {u"--3", -3, -3, 0},
      {u"2147483648", INT32_MIN, 2147483648LL, 2147483648u},
      {u"4294967296", 0, 4294967296LL, 0},
      {u"4294967297", 1, 4294967297LL, 1},
      {u"9223372036854775808", 0, INT64_MIN, 0},
      {u"\u0661\u0662", 12, 12, 12},       // Arabic-Indic digits
      {u"\uff13\uff14x", 34, 34, 34},      // full-width digits
  };
  for (const Case& c : cases) {
    const UnicodeString text(c.input);
    EXPECT_EQ(parseInt(text), c.asInt) << toUtf8String(text);
    EXPECT_EQ(parseInt64(text), c.asInt64) << toUtf8String(text);
    EXPECT_EQ(parseUnsigned(text), c.asUnsigned) << toUtf8String(text);
  }
}

TEST(ParseTest, LenientDoubles) {
  struct Case {
    const char16_t* input;
    double expected;
  };
  const Case cases[] = {
      {u"12.50", 12.5}, {u"-.5", -0.5}, {u"1.2.3", 1.2}, {u"1e5", 1},
      {u"", 0},         {u"  3.25x", 3.25}, {u"7", 7},  {u"\u0663.\u0665", 3.5},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(parseDouble(UnicodeString(c.input)), c.expected) << toUtf8String(UnicodeString(c.input));
  }
}

TEST(CharacterClassTest, DigitsAndAscii) {
  EXPECT_TRUE(isAllDigits(UnicodeString(u"\u0661\u0662")));
  EXPECT_FALSE(isAllDigits(UnicodeString(u"12a")));
  EXPECT_TRUE(isAllDigits(UnicodeString()));
  EXPECT_TRUE(isAllAscii(UnicodeString(u"abc\x7f")));
  EXPECT_FALSE(isAllAscii(UnicodeString(u"ab\u00e9")));
  EXPECT_TRUE(isAllAscii(UnicodeString()));
}

// Formats a text of `units` 'x' characters through "%S" and checks that it
// comes back whole, across the boundaries of the stack buffer.
TEST(FormatTest, OutputsAroundTheBufferSize) {
  for (int32_t units : {0, 1023, 1024, 1025, 2049, 5000}) {
    UnicodeString source;
    for (int32_t i = 0; i < units; ++i) source.append(u'x');
    UnicodeString out(u"previous");
    EXPECT_EQ(formatUString(out, u"%S", terminatedText(source)), units);
    EXPECT_EQ(out, source) << units;
  }
}

TEST(FormatTest, DialectOfTheUnicodeFormatter) {
  UnicodeString out;
  const UnicodeString wide(u"w\u00e9");
  formatUString(out, u"%S|%s|%d|%u|%x|0x%04x", terminatedText(wide), "n\xc3\xa9", -3, 7u, 255, 10);
  EXPECT_EQ(out, UnicodeString(u"w\u00e9|n\u00e9|-3|7|ff|0x000a"));

  formatUStringA(out, "%s=%d", "k", 5);
  EXPECT_EQ(out, UnicodeString(u"k=5"));

  UnicodeString bogus;
  bogus.setToBogus();
  formatUString(bogus, u"ok");
  EXPECT_EQ(bogus, UnicodeString(u"ok"));
}

TEST(FormatTest, NarrowFormattingGrowsPastTheFirstBuffer) {
  std::string out;
  EXPECT_EQ(formatString(out, "%s-%d", "ab", 12), 5);
  EXPECT_EQ(out, "ab-12");

  const std::string big(5000, 'y');
  EXPECT_EQ(formatString(out, "<%s>", big.c_str()), 5002);
  EXPECT_EQ(out, "<" + big + ">");
}

TEST(FormatTest, NarrowEncodingErrorGivesEmptyText) {
  // A wide character that the C locale cannot encode makes vsnprintf fail
  // with -1; that must end the formatting, not grow buffers forever.
  std::string out = "previous";
  const wchar_t wide[] = {0x4e2d, 0};
  EXPECT_EQ(formatString(out, "%ls", wide), 0);
  EXPECT_TRUE(out.empty());
}

TEST(FormatTest, ZeroPadding) {
  struct Case {
    int32_t value;
    int32_t width;
    const char* expected;
  };
  const Case cases[] = {{7, 5, "00007"}, {123456, 5, "123456"}, {-5, 5, "000-5"}, {0, 0, "0"}};
  for (const Case& c : cases) {
    std::string out;
    formatZeroPadded(out, c.value, c.width);
    EXPECT_EQ(out, c.expected);
  }
  EXPECT_EQ(toUString(-12), UnicodeString(u"-12"));
}

TEST(TokenizeTest, RunsOfDelimitersAndAppend) {
  std::vector<UnicodeString> list;
  EXPECT_EQ(tokenizeUString(UnicodeString(u",a,,b,"), list, UnicodeString(u","), false), 2);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], UnicodeString(u"a"));
  EXPECT_EQ(list[1], UnicodeString(u"b"));

  EXPECT_EQ(tokenizeUString(UnicodeString(u"c d;e"), list, UnicodeString(u" ;"), true), 5);
  EXPECT_EQ(list[4], UnicodeString(u"e"));

  EXPECT_EQ(tokenizeUString(UnicodeString(u";;"), list, UnicodeString(u";"), true), 5);
  EXPECT_EQ(tokenizeUString(UnicodeString(u";;"), list, UnicodeString(u";"), false), 0);

  std::vector<std::string> narrow{"kept"};
  EXPECT_EQ(tokenizeString("x\t\ty\t", narrow, "\t", true), 3);
  EXPECT_EQ(narrow, (std::vector<std::string>{"kept", "x", "y"}));
  EXPECT_EQ(tokenizeString("", narrow, "\t", false), 0);
}

TEST(ConversionTest, NarrowAndUtf8) {
  const UnicodeString text(u"\u00e9t\u00e9 \u4e2d");
  EXPECT_EQ(toStdString(text), "\xc3\xa9t\xc3\xa9 \xe4\xb8\xad");
  EXPECT_EQ(toNarrowString(text), toStdString(text));
  EXPECT_EQ(toUtf8String(text), toStdString(text));
  EXPECT_EQ(toStdString(UnicodeString()), "");

  // Past the stack buffer of the conversions.
  UnicodeString large;
  for (int i = 0; i < 4000; ++i) large.append(u'\u4e2d');
  EXPECT_EQ(toUtf8String(large).size(), 12000u);
  EXPECT_EQ(toStdString(large).size(), 12000u);

  EXPECT_EQ(UCString(std::string("a\0b", 3)).length(), 3);
  EXPECT_EQ(UCString("\xc3\xa9", 2), UnicodeString(u"\u00e9"));
}

TEST(ConversionTest, UnpairedSurrogateThrowsWithIcuErrorName) {
  const UnicodeString text(u"a\xd800z");
  try {
    toUtf8String(text);
    FAIL() << "no exception";
  } catch (const NLX_Exception& e) {
    EXPECT_STREQ(e.what(), "U_INVALID_CHAR_FOUND");
    EXPECT_EQ(e.getCode(0), 0);
    EXPECT_EQ(e.getSeverity(), 4);
  }
}

TEST(ConversionTest, ToUpperTouchesAsciiLettersOnly) {
  std::string text = "umf_query <a b='c'> \xc3\xa9 1";
  toUpper(text);
  EXPECT_EQ(text, "UMF_QUERY <A B='C'> \xc3\xa9 1");
}

TEST(CompareTest, TypeKeyLessIgnoresCase) {
  const UnicodeString lower(u"umf_query"), upper(u"UMF_QUERY"), other(u"umf_search");
  EXPECT_FALSE(typeKeyLess(lower, upper));
  EXPECT_FALSE(typeKeyLess(upper, lower));
  EXPECT_TRUE(typeKeyLess(upper, other));
  EXPECT_FALSE(typeKeyLess(other, lower));
}

TEST(UCStringTest, BuffersAreTerminated) {
  const UCString texts[] = {UCString(), UCString("abc"), UCString("abcdef", 3), UCString(UnicodeString(u"xy"))};
  const int32_t lengths[] = {0, 3, 3, 2};
  for (size_t i = 0; i < 4; ++i) {
    ASSERT_EQ(texts[i].length(), lengths[i]);
    // The terminated buffer is already in place: getBuffer() sees the NUL.
    EXPECT_EQ(texts[i].getBuffer()[lengths[i]], 0) << i;
  }
}

TEST(UCStringTest, TerminatedTextOnlyReadsATerminatedText) {
  // Long enough to live in a shared, counted heap buffer.
  const UCString text("a text of more than twenty-seven code units");
  const UChar* before = text.getBuffer();
  const UnicodeString copy(text);
  ASSERT_EQ(copy.getBuffer(), before);  // the copy shares the buffer
  EXPECT_EQ(terminatedText(text), before);
  EXPECT_EQ(text.getBuffer(), before);

  // An unterminated text gets its NUL.
  UnicodeString open(u"abc");
  open.append(u'd');
  EXPECT_EQ(terminatedText(open)[4], 0);
  EXPECT_EQ(open, UnicodeString(u"abcd"));
}

}  // namespace
}  // namespace nlx

namespace nlx {
namespace {

TEST(TextTest, EscapeControlCharacters) {
  struct Case {
    std::string text;
    const char* shown;
  };
  const Case cases[] = {
      {"plain <a>\t\xc3\xa9</a>", "plain <a>\t\xc3\xa9</a>"},
      {"a\nb\r\nc", "a\\nb\\r\\nc"},
      {std::string("nul\0end", 7), "nul\\0end"},
      {"\x01\x1f\x7f", "\\x01\\x1F\\x7F"},
      // The C1 controls: next line, the control sequence introducer (which
      // a terminal takes as the start of a command), the first and the last.
      {"AAA\xc2\x85" "BBB", "AAA\\x85BBB"},
      {"AAA\xc2\x9b" "BBB", "AAA\\x9BBBB"},
      {"\xc2\x80\xc2\x9f", "\\x80\\x9F"},
      // Their neighbours are characters like any other.
      {"\xc2\xa0\xc3\x85\xe2\x82\xac\xf0\x9f\x98\x80", "\xc2\xa0\xc3\x85\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escapeControlCharacters(c.text), c.shown) << c.shown;
    // UTF-16 text is shown the same way.
    const UnicodeString wide = UnicodeString::fromUTF8(c.text);
    EXPECT_EQ(toUtf8String(escapeControlCharacters(wide)), c.shown) << c.shown;
  }
}

// Bytes that form no UTF-8 character are shown by their values, one by one,
// and the characters around them are kept whole: nothing reaches a terminal
// that the terminal could make into a control character or a line end.
TEST(TextTest, EscapeControlCharactersShowsStrayBytes) {
  struct Case {
    std::string text;
    const char* shown;
  };
  const Case cases[] = {
      {"\xc3", "\\xC3"},                              // a lead byte alone, at the end
      {"\xc3" "A\xc3\xa9", "\\xC3A\xc3\xa9"},          // ... and before a character
      {"\x85\x9b", "\\x85\\x9B"},                    // continuation bytes without a lead
      {"\xc0\x8a", "\\xC0\\x8A"},                    // an overlong line feed
      {"\xc1\xbf\xe0\x9f\xbf", "\\xC1\\xBF\\xE0\\x9F\\xBF"},  // more overlong forms
      {"\xed\xa0\x80", "\\xED\\xA0\\x80"},            // a surrogate
      {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},      // above U+10FFFF
      {"\xf5\xff\xfe", "\\xF5\\xFF\\xFE"},            // bytes that begin nothing
      {"\xe2\x82" "\n", "\\xE2\\x82\\n"},               // a character cut short by a line end
      {"\xf0\x9f\x98", "\\xF0\\x9F\\x98"},            // ... and by the end of the text
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escapeControlCharacters(c.text), c.shown) << c.shown;
  }
}

TEST(TextTest, Utf8CharacterLength) {
  struct Case {
    std::string text;
    size_t length;
  };
  const Case cases[] = {{"", 0},           {"a\xc3", 1},         {"\xc3\xa9x", 2},   {"\xe2\x82\xac", 3},
                        {"\xf0\x9f\x98\x80", 4}, {"\xc3", 0},          {"\xa9", 0},         {"\xe2\x82", 0},
                        {"\xed\xbf\xbf", 0},   {"\xef\xbf\xbf", 3}, {"\xf4\x8f\xbf\xbf", 4}, {"\xc2\x85", 2}};
  for (const Case& c : cases) {
    EXPECT_EQ(utf8CharacterLength(c.text), c.length) << ::testing::PrintToString(c.text);
  }
}

TEST(TextTest, Utf8PrefixLengthNeverCutsACharacter) {
  struct Case {
    const char* text;
    size_t maxBytes;
    size_t expected;
  };
  // "\xc3\xa9" is two bytes, "\xe2\x82\xac" three.
  const Case cases[] = {{"abc", 10, 3},        {"abc", 2, 2},           {"a\xc3\xa9", 2, 1},
                        {"a\xc3\xa9", 3, 3}, {"\xe2\x82\xac", 2, 0}, {"\xe2\x82\xacx", 3, 3},
                        {"", 0, 0}};
  for (const Case& c : cases) EXPECT_EQ(utf8PrefixLength(c.text, c.maxBytes), c.expected) << c.text << " " << c.maxBytes;
}

}  // namespace
}  // namespace nlx
