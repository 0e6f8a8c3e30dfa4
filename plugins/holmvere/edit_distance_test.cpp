#include "plugins/holmvere/edit_distance.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace nlx::plugin {
namespace {

using icu::UnicodeString;

UnicodeString text(const char* ascii) { return UnicodeString(ascii, -1, US_INV); }

TEST(EditDistance, Examples) {
  const struct {
    const char *s, *t;
    int32_t distance;
  } cases[] = {
      {"", "", 0},
      {"", "abc", 3},
      {"abc", "", 3},
      {"abc", "abc", 0},
      // Leading units of either text are dropped free; trailing ones are not.
      {"12", "2", 0},
      {"x12", "12", 0},
      {"12", "x12", 0},
      {"12x", "12", 1},
      {"12", "12x", 1},
      {"1980-05-12", "1980-05-13", 1},
      // A swap of neighbours costs 1 once both texts have two units before it...
      {"abcd", "abdc", 1},
      {"1980-05-12", "1980-05-21", 1},
      {"1980-05-12", "1908-05-12", 1},
      // ...and at the start, dropping a unit free does as well.
      {"19", "91", 1},
      {"12345", "21435", 1},
      // A chain of swaps is no single swap.
      {"aba", "bab", 1},
      {"abab", "baba", 1},
      {"aabab", "ababa", 1},
      {"12/05/1980", "1980-05-12", 6},
      {"19800512", "1980-05-12", 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(editDistance(text(c.s), text(c.t)), c.distance) << c.s << " / " << c.t;
  }
}

TEST(EditDistance, ComparesCodeUnitsExactly) {
  // Case counts, and a character outside the basic plane is two units.
  EXPECT_EQ(editDistance(UnicodeString(u"1980-May-12"), UnicodeString(u"1980-may-12")), 1);
  EXPECT_EQ(editDistance(UnicodeString(u"ab\U0001F600"), UnicodeString(u"ab")), 2);
  EXPECT_EQ(editDistance(UnicodeString(u"\u00E9t\u00E9"), UnicodeString(u"\u00E9t\u00E9")), 0);
}

// The distance of texts written out in full, one cell of the whole table per
// pair of prefixes; the scorer's own keeps two rows only.
int32_t fullTableDistance(const std::u16string& s, const std::u16string& t) {
  const std::size_t n = s.size(), m = t.size();
  if (n == 0) return static_cast<int32_t>(m);
  if (m == 0) return static_cast<int32_t>(n);
  std::vector<std::vector<int32_t>> d(n + 1, std::vector<int32_t>(m + 1, 0));
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = 1; j <= m; ++j) {
      const int32_t cost = s[i - 1] != t[j - 1] ? 1 : 0;
      int32_t v = std::min({d[i][j - 1] + 1, d[i - 1][j] + 1, d[i - 1][j - 1] + cost});
      if (cost == 1 && i > 2 && j > 2 && s[i - 1] == t[j - 2] && s[i - 2] == t[j - 1] &&
          !(s[i - 2] == t[j - 3] && s[i - 3] == t[j - 2])) {
        --v;
      }
      d[i][j] = v;
    }
  }
  return d[n][m];
}

TEST(EditDistance, TwoRowsAgreeWithTheWholeTable) {
  std::mt19937 random(20260101);
  const std::u16string alphabet = u"12-/0";
  std::uniform_int_distribution<std::size_t> length(0, 12);
  std::uniform_int_distribution<std::size_t> letter(0, alphabet.size() - 1);
  const auto randomText = [&] {
    std::u16string result(length(random), u' ');
    for (char16_t& c : result) c = alphabet[letter(random)];
    return result;
  };
  int wrong = 0;
  for (int round = 0; round < 20000; ++round) {
    const std::u16string s = randomText();
    const std::u16string t = randomText();
    const int32_t expected = fullTableDistance(s, t);
    const int32_t actual = editDistance(UnicodeString(s.data(), static_cast<int32_t>(s.size())),
                                        UnicodeString(t.data(), static_cast<int32_t>(t.size())));
    if (actual != expected && ++wrong <= 5) {
      ADD_FAILURE() << std::string(s.begin(), s.end()) << " / " << std::string(t.begin(), t.end()) << ": " << actual
                    << ", expected " << expected;
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(EditDistance, LongTextsAreComparedOnTheirFirstUnits) {
  const UnicodeString a300(300, U'a', 300);
  const UnicodeString a255b45 = UnicodeString(255, U'a', 255) + UnicodeString(45, U'b', 45);
  EXPECT_EQ(editDistance(a300, a255b45), 0);
  EXPECT_EQ(editDistance(a255b45, a300), 0);
  const UnicodeString a254b46 = UnicodeString(254, U'a', 254) + UnicodeString(46, U'b', 46);
  EXPECT_EQ(editDistance(a300, a254b46), 1);
  EXPECT_EQ(editDistance(UnicodeString(), a300), kComparedUnits);
  EXPECT_EQ(editDistance(a300, UnicodeString()), kComparedUnits);
  // 100,000 units each, sharing none: the first 255 of each differ throughout.
  const UnicodeString x(100000, U'x', 100000);
  const UnicodeString y(100000, U'y', 100000);
  EXPECT_EQ(editDistance(x, y), kComparedUnits);
}

TEST(SortCharacters, AscendingCodeUnits) {
  const struct {
    const char16_t *in, *out;
  } cases[] = {
      {u"", u""},
      {u"1980-05-12", u"--00112589"},
      {u"12/05/1980", u"//00112589"},
      {u"cBa", u"Bac"},
      {u"\u00E9e", u"e\u00E9"},
  };
  for (const auto& c : cases) {
    UnicodeString value(c.in);
    sortCharacters(value);
    EXPECT_EQ(value, UnicodeString(c.out));
  }
}

}  // namespace
}  // namespace nlx::plugin
