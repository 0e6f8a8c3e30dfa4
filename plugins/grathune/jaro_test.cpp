#include "plugins/grathune/jaro.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace nlx::plugin {
namespace {

// Every expected value below was worked out by hand from the integer
// arithmetic (weights of 333333 millionths, every quotient truncated).
TEST(Jaro, ScoresInThousandths) {
  const struct {
    std::string a, b;
    int jaro, jaroWinkler;
  } cases[] = {
      {"MARTHA", "MARHTA", 944, 960},
      {"DWAYNE", "DUANE", 822, 839},
      {"DIXON", "DICKSONX", 766, 812},
      {"JON", "JOHN", 722, 777},
      {"SMTIH", "SMITH", 933, 946},
      {"JONES", "JOHN", 783, 826},
      {"SMITH", "JOHN", 483, 483},
      // No window for texts of three bytes or less: only equal positions match.
      {"AB", "BA", 0, 0},
      // The first pass matches the whole shorter text.
      {"J", "JOHN", 749, 774},
      {"SMITH", "SMITH", 1000, 1000},
      {"JR", "JOHN", 583, 624},
      // Bytes, not letters: E with acute accent is two bytes in UTF-8.
      {"JOS\xC3\x89", "JOSE", 783, 848},
      {"GARC\xC3\x8D" "A", "GARCIA", 849, 909},
      {"MARY", "JOHN", 0, 0},
  };
  for (const auto& c : cases) {
    Jaro jaro;
    JaroWinkler jaroWinkler;
    EXPECT_EQ(jaro.score(c.a.data(), c.a.size(), c.b.data(), c.b.size()), c.jaro) << c.a << " " << c.b;
    EXPECT_EQ(jaroWinkler.score(c.a.data(), c.a.size(), c.b.data(), c.b.size()), c.jaroWinkler) << c.a << " " << c.b;
    // The shorter text leads whichever side it is given on.
    EXPECT_EQ(jaroWinkler.score(c.b.data(), c.b.size(), c.a.data(), c.a.size()), c.jaroWinkler) << c.b << " " << c.a;
  }
}

TEST(Jaro, MissingOrEmptyTextsScoreZero) {
  JaroWinkler jaroWinkler;
  EXPECT_EQ(jaroWinkler.score(nullptr, 4, "JOHN", 4), 0);
  EXPECT_EQ(jaroWinkler.score("JOHN", 4, nullptr, 4), 0);
  EXPECT_EQ(jaroWinkler.score("JOHN", 0, "JOHN", 4), 0);
  EXPECT_EQ(jaroWinkler.score("", 0, "", 0), 0);
}

TEST(Jaro, ReportsTheCommonPrefixOfTheLastCall) {
  Jaro jaro;
  jaro.score("MARTHA", 6, "MARHTA", 6);
  EXPECT_EQ(jaro.prefixLength(), 3u);
  jaro.score("J", 1, "JOHN", 4);
  EXPECT_EQ(jaro.prefixLength(), 1u);
  jaro.score("", 0, "JOHN", 4);
  EXPECT_EQ(jaro.prefixLength(), 0u);
}

// The similarity as defined, step by step, with flags as long as the texts:
// what Jaro::score must answer whenever the shorter text is at most 256
// bytes long.
int definedJaro(const std::string& text1, const std::string& text2) {
  if (text1.empty() || text2.empty()) return 0;
  const std::string& s = text1.size() <= text2.size() ? text1 : text2;
  const std::string& t = text1.size() <= text2.size() ? text2 : text1;
  const uint64_t n = s.size(), m = t.size(), w = 333333;
  uint64_t window = n / 2;
  if (window != 0 && n <= 3) --window;
  std::vector<bool> sMatched(n), tMatched(m);
  uint64_t c = 0;
  for (uint64_t i = 0; i < n; ++i) {
    if (s[i] == t[i]) sMatched[i] = tMatched[i] = true, ++c;
  }
  if (c == n) return n == m ? 1000 : static_cast<int>((c * w / m + w + w) / 1000);
  for (uint64_t i = 0; i < n; ++i) {
    for (uint64_t d = 1; !sMatched[i] && d <= window; ++d) {
      if (i >= d && !tMatched[i - d] && t[i - d] == s[i]) {
        sMatched[i] = tMatched[i - d] = true, ++c;
      } else if (i + d < m && !tMatched[i + d] && t[i + d] == s[i]) {
        sMatched[i] = tMatched[i + d] = true, ++c;
      }
    }
  }
  if (c == 0) return 0;
  uint64_t unequal = 0;
  for (uint64_t i = 0, j = 0; i < n; ++i) {
    if (!sMatched[i]) continue;
    while (!tMatched[j]) ++j;
    if (s[i] != t[j++]) ++unequal;
  }
  return static_cast<int>(((c - unequal / 2) * w / c + c * w / n + c * w / m) / 1000);
}

TEST(Jaro, AShorterTextOfUpTo256BytesIsComparedExactly) {
  // Texts over a small alphabet, so that bytes match in place, out of place
  // and transposed; the longer text reaches beyond 256 bytes.
  uint32_t seed = 12345;
  const auto text = [&seed](std::size_t length) {
    std::string bytes(length, ' ');
    for (char& c : bytes) {
      seed = seed * 1103515245u + 12345u;
      c = "ABCD"[(seed >> 16) % 4];
    }
    return bytes;
  };
  for (const std::size_t n : {1, 2, 3, 4, 7, 100, 200, 255, 256}) {
    for (const std::size_t extra : {0, 1, 50, 127, 128, 300, 1000}) {
      const std::string s = text(n);
      // The longer text shares most of its start with the shorter one.
      std::string t = text(n + extra);
      for (std::size_t i = 0; i < n; i += 3) t[i] = s[i];
      Jaro jaro;
      EXPECT_EQ(jaro.score(s.data(), s.size(), t.data(), t.size()), definedJaro(s, t)) << n << " " << extra;
      // Of texts of equal length the first is the shorter one.
      EXPECT_EQ(jaro.score(t.data(), t.size(), s.data(), s.size()), definedJaro(t, s)) << n << " " << extra;
    }
  }
}

TEST(Jaro, LongTextsThatDifferNeverScoreAsIdentical) {
  const auto run = [](std::size_t count, char c) { return std::string(count, c); };
  const struct {
    std::string a, b;
    int jaro, jaroWinkler;
  } cases[] = {
      {run(300, 'A'), run(300, 'A'), 1000, 1000},
      {run(100000, 'Q'), run(100000, 'Q'), 1000, 1000},
      // Equal bytes at equal positions count over the whole length: 299 of
      // 300 match, (333333 + 2 * 332222) / 1000 = 997, raised to 998.
      {run(300, 'A'), run(299, 'A') + "B", 997, 998},
      {run(600, 'A'), run(599, 'A') + "B", 998, 998},
      // 255 A then 200 B against 255 A then 200 C: 255 of 455 match,
      // (333333 + 2 * 186813) / 1000 = 706, raised to 823.
      {run(255, 'A') + run(200, 'B'), run(255, 'A') + run(200, 'C'), 706, 823},
      // Up to 256 bytes in the shorter text everything is compared: 255 of
      // 256 match, and 256 A against 300 A is (284444 + 666666) / 1000.
      {run(255, 'A') + "B", run(255, 'A') + "C", 997, 998},
      {run(256, 'A'), run(300, 'A'), 951, 970},
      {run(255, 'A'), run(254, 'A') + "B", 997, 998},
      // Beyond the first 256 bytes a byte out of place is not looked for:
      // of BC against CB neither pairs, 310 of 312 match (998 if they did).
      {run(300, 'A') + "BC" + run(10, 'A'), run(300, 'A') + "CB" + run(10, 'A'), 995, 997},
      // Long texts that share no byte are scored at once.
      {run(100000, 'A'), run(100000, 'B'), 0, 0},
  };
  for (const auto& c : cases) {
    Jaro jaro;
    JaroWinkler jaroWinkler;
    EXPECT_EQ(jaro.score(c.a.data(), c.a.size(), c.b.data(), c.b.size()), c.jaro) << c.a.size() << " " << c.b.size();
    EXPECT_EQ(jaroWinkler.score(c.a.data(), c.a.size(), c.b.data(), c.b.size()), c.jaroWinkler)
        << c.a.size() << " " << c.b.size();
    EXPECT_EQ(jaroWinkler.score(c.b.data(), c.b.size(), c.a.data(), c.a.size()), c.jaroWinkler)
        << c.b.size() << " " << c.a.size();
  }
  // The common prefix is counted over the whole length too.
  Jaro jaro;
  const std::string a600 = run(600, 'A');
  const std::string a599b = run(599, 'A') + "B";
  jaro.score(a600.data(), a600.size(), a599b.data(), a599b.size());
  EXPECT_EQ(jaro.prefixLength(), 599u);
}

}  // namespace
}  // namespace nlx::plugin
