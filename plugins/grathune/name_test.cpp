#include "plugins/grathune/name.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include "plugins/grathune/token_set.h"

namespace nlx::plugin {
namespace {

std::string utf8(const UnicodeString& text) {
  std::string bytes;
  text.toUTF8String(bytes);
  return bytes;
}

TEST(NormalizeName, TurnsSurnameCommaGivenNamesAround) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"  smith, john  ", " JOHN SMITH"},
      {"SMITH,JOHN", "JOHN SMITH"},
      // Parts after the second join it, each after a blank.
      {"SMITH, JOHN, PAUL", " JOHN  PAUL SMITH"},
      {"SMITH,,JOHN", "JOHN SMITH"},
      {"SMITH,", "SMITH"},
      // A lone part keeps its first two words, split also at a no-break space.
      {", JOHN PAUL GEORGE", "JOHN PAUL"},
      {",JOHN\xC2\xA0PAUL", "JOHN PAUL"},
      {",,,", ""},
      {"john smith", "JOHN SMITH"},
      {"jos\xC3\xA9 garc\xC3\xAD" "a", "JOS\xC3\x89 GARC\xC3\x8D" "A"},
      {"", ""},
  };
  for (const auto& c : cases) {
    UnicodeString name = UnicodeString::fromUTF8(c.in);
    normalizeName(name);
    EXPECT_EQ(utf8(name), c.out) << c.in;
  }
}

TEST(NormalizeName, UpperCasesAsTheDefaultLocaleDoes) {
  const struct {
    const char* locale;
    const char* in;
    const char* out;
  } cases[] = {
      {"en", "smith,jim", "JIM SMITH"},
      {"en", "jane doe", "JANE DOE"},
      // Turkish and Azeri give "i" a dotted capital, in ASCII text too.
      {"tr", "smith,jim", "J\xC4\xB0M SM\xC4\xB0TH"},
      {"tr", "jane doe", "JANE DOE"},
      {"az", "ali", "AL\xC4\xB0"},
      {"tr", "JIM SMITH", "JIM SMITH"},
      // Full case mapping beyond ASCII: one letter may become two.
      {"en", "stra\xC3\x9F" "e", "STRASSE"},
      {"lt", "joe", "JOE"},
  };
  const icu::Locale saved = icu::Locale::getDefault();
  for (const auto& c : cases) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale(c.locale), status);
    ASSERT_TRUE(U_SUCCESS(status)) << c.locale;
    UnicodeString name = UnicodeString::fromUTF8(c.in);
    normalizeName(name);
    EXPECT_EQ(utf8(name), c.out) << c.locale << " " << c.in;
  }
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(saved, status);
}

TEST(ParseName, ReadsUpToThreeTokensFromEitherEnd) {
  const struct {
    const char* name;
    int order;
    const char *part1, *part2, *part3;
  } cases[] = {
      {" JOHN SMITH", 0, "JOHN", "", "SMITH"},
      {"JOHN SMITH", 1, "SMITH", "", "JOHN"},
      {"JOHN", 0, "JOHN", "", ""},
      {"JOHN", 1, "", "", "JOHN"},
      {"JOHN PAUL GEORGE SMITH", 0, "JOHN", "PAUL", "GEORGE"},
      {"JOHN PAUL GEORGE SMITH", 1, "GEORGE", "PAUL", "JOHN"},
      {"", 0, "", "", ""},
      {"", 1, "", "", ""},
      // Only blanks separate tokens; the parts are trimmed.
      {"JOHN\tPAUL SMITH", 0, "JOHN\tPAUL", "", "SMITH"},
  };
  for (const auto& c : cases) {
    const auto name = parseName(UnicodeString::fromUTF8(c.name), c.order);
    EXPECT_EQ(utf8(name->givenNameFor(0)), c.part1) << c.name << " " << c.order;
    EXPECT_EQ(utf8(name->middleNameFor(0)), c.part2) << c.name << " " << c.order;
    EXPECT_EQ(utf8(name->surnameFor(0)), c.part3) << c.name << " " << c.order;
  }
}

TEST(ComparisonTokens, OfTheWordsAsOfTheParsedName) {
  const struct {
    const char* name;
    int order;
    const char* tokens;  // joined with "|"
  } cases[] = {
      {"JOHN PAUL SMITH", 0, "JOHN|PAUL|SMITH"},
      {"JOHN PAUL SMITH", 1, "SMITH|PAUL|JOHN"},
      {"JOHN SMITH", 1, "SMITH|JOHN"},
      {"JOHN", 0, "JOHN"},
      {"JOHN", 1, "JOHN"},
      {"", 0, ""},
      {"JOHN PAUL GEORGE SMITH", 1, "GEORGE|PAUL|JOHN"},
      // A tab splits the given name only; white space at either end of a
      // word is trimmed, a no-break space is not white space.
      {"JOHN\tPAUL SMITH", 0, "JOHN|PAUL|SMITH"},
      {"JOHN PAUL\tSMITH", 1, "PAUL|SMITH|JOHN"},
      {"JOHN\tPAUL SMITH", 1, "SMITH|JOHN\tPAUL"},
      {"\tJOHN\xE2\x80\x83 SMITH\v", 0, "JOHN|SMITH"},
      {"\xC2\xA0JOHN SMITH", 0, "\xC2\xA0JOHN|SMITH"},
      {"\t SMITH", 0, "SMITH"},
      // ASCII letters are upper-cased, others kept.
      {"jos\xC3\xA9 smith", 0, "JOS\xC3\xA9|SMITH"},
  };
  const auto joined = [](const std::vector<std::string>& tokens) {
    std::string text;
    for (const std::string& token : tokens) text += (text.empty() ? "" : "|") + token;
    return text;
  };
  for (const auto& c : cases) {
    const std::vector<UnicodeString> words = nameWords(UnicodeString::fromUTF8(c.name));
    EXPECT_EQ(joined(comparisonTokens(words, c.order)), c.tokens) << c.name << " " << c.order;
    EXPECT_EQ(comparisonTokens(words, c.order), comparisonTokens(*parseName(words, c.order))) << c.name;
  }
}

// Only what parseName and the comparison read is kept of a name: its first
// three words, and of those the first kComparedTokens tokens. A name of a
// million words must cost no string per word.
TEST(NameWords, KeepsOnlyTheWordsParsingReads) {
  std::string many;
  for (int i = 0; i < 100000; ++i) many += " W" + std::to_string(i);
  const struct {
    std::string name;
    const char* words;  // joined with "|"
  } cases[] = {
      {"JOHN PAUL GEORGE SMITH", "JOHN|PAUL|GEORGE"},
      {"  JOHN   PAUL  ", "JOHN|PAUL"},
      {"JOHN\tPAUL SMITH", "JOHN\tPAUL|SMITH"},
      {"", ""},
      {"   ", ""},
      {many, "W0|W1|W2"},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const UnicodeString& word : nameWords(UnicodeString::fromUTF8(c.name))) {
      joined += (joined.empty() ? "" : "|") + utf8(word);
    }
    EXPECT_EQ(joined, c.words) << c.name.substr(0, 40);
  }
}

TEST(ComparisonTokens, KeepsTheTokensTheComparisonReads) {
  // A given name of 1000 tokens split at tabs, a middle name and a surname:
  // the comparison reads the first kComparedTokens, all of the given name.
  std::string given;
  for (int i = 0; i < 1000; ++i) given += "T" + std::to_string(i) + "\t";
  const std::vector<std::string> tokens =
      comparisonTokens(nameWords(UnicodeString::fromUTF8(given + " PAUL SMITH")), 0);
  ASSERT_EQ(tokens.size(), kComparedTokens);
  EXPECT_EQ(tokens.front(), "T0");
  EXPECT_EQ(tokens.back(), "T" + std::to_string(kComparedTokens - 1));
  // Fewer tokens than that are all kept, from all three parts.
  const std::vector<std::string> few = comparisonTokens(nameWords(UnicodeString(u"A\tB C\tD E")), 0);
  EXPECT_EQ(few, (std::vector<std::string>{"A", "B", "C\tD", "E"}));
}

TEST(NormalizeName, JoinsManyPartsInOrder) {
  // Parts after the second join it with a blank each, the first goes last.
  std::string name = "P0";
  std::string expected;
  for (int i = 1; i < 20000; ++i) {
    name += (i % 2 == 0 ? ",," : ",") + ("P" + std::to_string(i));
    expected += (i == 1 ? "" : " ") + ("P" + std::to_string(i));
  }
  UnicodeString normalised = UnicodeString::fromUTF8(name);
  normalizeName(normalised);
  EXPECT_EQ(utf8(normalised), expected + " P0");
}

TEST(NLXNameBody, RolesByOrder) {
  const NLXNameBody name(UnicodeString(u" one "), UnicodeString(u"two"), UnicodeString(u"three\t"),
                         UnicodeString(u" extra"));
  const struct {
    int order;
    const char *given, *middle, *surname;
  } cases[] = {
      {0, "one", "two", "three"},   {1, "two", "one", "three"}, {2, "three", "two", "one"},
      {3, "three", "one", "two"},   {4, "three", "three", "three"}, {-1, "three", "three", "three"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8(name.givenNameFor(c.order)), c.given) << c.order;
    EXPECT_EQ(utf8(name.middleNameFor(c.order)), c.middle) << c.order;
    EXPECT_EQ(utf8(name.surnameFor(c.order)), c.surname) << c.order;
  }
  EXPECT_EQ(utf8(name.extraPart()), "extra");
  EXPECT_EQ(name.pairKey(4), UnicodeString());
}

TEST(NLXNameBody, ComparesTheTokensOfAllThreeParts) {
  const NLXNameBody matched(UnicodeString(u"JOHN"), UnicodeString(), UnicodeString(u"SMITH"), UnicodeString());
  const struct {
    const char16_t *part1, *part2, *part3;
    int32_t score;
  } cases[] = {
      {u"JOHN", u"", u"SMITH", 100},
      // A tab splits the given name only: JOHN, PAUL, SMITH; 888 rounds to 89.
      {u"JOHN\tPAUL", u"", u"SMITH", 89},
      // ... but not the surname: JOHN and PAUL\tSMITH, of which only JOHN
      // pairs: (1000 + 500 + 500) / 3 = 666, which rounds to 67.
      {u"JOHN", u"", u"PAUL\tSMITH", 67},
      // Lower-case ASCII letters are upper-cased: 916 rounds to 92.
      {u"j", u"", u"smith", 92},
      {u"", u"", u"", 0},
  };
  for (const auto& c : cases) {
    const NLXNameBody inbound(UnicodeString(c.part1), UnicodeString(c.part2), UnicodeString(c.part3),
                              UnicodeString());
    EXPECT_EQ(matched.compareNames(inbound), c.score) << utf8(UnicodeString(c.part1)) << "|" << utf8(UnicodeString(c.part3));
  }
}

}  // namespace
}  // namespace nlx::plugin
