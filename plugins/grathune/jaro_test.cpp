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

// definedJaro raised by the common prefix as JaroWinkler raises it.
int definedJaroWinkler(const std::string& text1, const std::string& text2) {
  const int j = definedJaro(text1, text2);
  std::size_t p = 0;
  while (p < 4 && p < text1.size() && p < text2.size() && text1[p] == text2[p]) ++p;
  return j > 0 ? j + (1000 - j) * static_cast<int>(p) / 10 : j;
}

TEST(Jaro, AShorterTextOfUpTo256BytesIsComparedExactly) {
  // Texts of every length up to 256 over alphabets of 2, 4 and 26 letters,
  // so that bytes match in place, out of place, at equal distances on both
  // sides and transposed; the longer text is as long, a little longer, half
  // as long again, or reaches far beyond 256 bytes. It is drawn anew, or
  // shares every third byte with the shorter one, or is the shorter one
  // shifted to the right.
  uint32_t seed = 12345;
  const auto next = [&seed](uint32_t range) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % range;
  };
  const auto text = [&next](std::size_t length, uint32_t letters) {
    std::string bytes(length, ' ');
    for (char& c : bytes) c = static_cast<char>('A' + next(letters));
    return bytes;
  };
  Jaro jaro;
  JaroWinkler jaroWinkler;
  for (std::size_t n = 1; n <= 256; ++n) {
    for (const uint32_t letters : {2u, 4u, 26u}) {
      for (const std::size_t extra : {std::size_t{0}, std::size_t{1}, n / 2, n / 2 + 1, std::size_t{300}}) {
        const std::string s = text(n, letters);
        std::string t = text(n + extra, letters);
        switch ((n + extra + letters) % 3) {
          case 0:
            break;
          case 1:
            for (std::size_t i = 0; i < n; i += 3) t[i] = s[i];
            break;
          default:
            const std::size_t shift = next(static_cast<uint32_t>(n / 2 + 3));
            for (std::size_t i = 0; i < n && i + shift < t.size(); ++i) t[i + shift] = s[i];
        }
        // Of texts of equal length the first is the shorter one.
        EXPECT_EQ(jaro.score(s.data(), s.size(), t.data(), t.size()), definedJaro(s, t)) << s << " " << t;
        EXPECT_EQ(jaro.score(t.data(), t.size(), s.data(), s.size()), definedJaro(t, s)) << t << " " << s;
        EXPECT_EQ(jaroWinkler.score(s.data(), s.size(), t.data(), t.size()), definedJaroWinkler(s, t))
            << s << " " << t;
        EXPECT_EQ(jaroWinkler.score(t.data(), t.size(), s.data(), s.size()), definedJaroWinkler(t, s))
            << t << " " << s;
      }
    }
  }
}

TEST(Jaro, LongTextsAreComparedByTheirFirst256BytesAndTheirLengths) {
  const auto run = [](std::size_t count, char c) { return std::string(count, c); };
  constexpr std::size_t kMiB = 1024 * 1024;
  const struct {
    std::string a, b;
    int jaro, jaroWinkler;
  } cases[] = {
      {run(300, 'A'), run(300, 'A'), 1000, 1000},
      {run(100000, 'Q'), run(100000, 'Q'), 1000, 1000},
      {run(kMiB, 'A') + "B", run(kMiB, 'A') + "B", 1000, 1000},
      // Texts that differ only beyond their first 256 bytes, however far,
      // are not identical: 3 * 333333 / 1000.
      {run(300, 'A'), run(299, 'A') + "B", 999, 999},
      {run(600, 'A'), run(599, 'A') + "B", 999, 999},
      {run(300, 'A') + run(1000, 'B'), run(300, 'A') + run(1000, 'C'), 999, 999},
      {run(300, 'A') + "BC" + run(10, 'A'), run(300, 'A') + "CB" + run(10, 'A'), 999, 999},
      {run(kMiB, 'A') + "B", run(kMiB, 'A') + "C", 999, 999},
      // 255 A then 200 B against 255 A then 200 C: 255 of the first 256
      // match, 333333 + 2 * 255 * 333333 / 256 = 997393, raised to 998.
      {run(255, 'A') + run(200, 'B'), run(255, 'A') + run(200, 'C'), 997, 998},
      // A transposition among the first 256 bytes: (255 * 333333 / 256 +
      // 2 * 333333) / 1000.
      {"BA" + run(300, 'A'), "AB" + run(300, 'A'), 998, 998},
      // The bytes beyond the first 256 are not searched: the B at 200 does
      // not find the B at 256, although it is within half the length.
      {run(200, 'A') + "B" + run(99, 'A'), run(256, 'A') + "B" + run(43, 'A'), 997, 998},
      // The longer text's share is the shorter's times 300 / 100000:
      // (2 * 333333 + 999) / 1000, raised by a prefix of 4 to 800.
      {run(300, 'A'), run(100000, 'A'), 667, 800},
      // Up to 256 bytes in the shorter text everything is compared: 255 of
      // 256 match, and 256 A against 300 A is (284444 + 666666) / 1000.
      {run(255, 'A') + "B", run(255, 'A') + "C", 997, 998},
      {run(256, 'A'), run(300, 'A'), 951, 970},
      {run(255, 'A'), run(254, 'A') + "B", 997, 998},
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
}

TEST(Jaro, PreparedLongTextsAreIdenticalByTheirIdentities) {
  // Two texts that differ only at their last byte, given the same identity,
  // are taken as identical; the same text under two identities is not.
  const std::string a = std::string(1000, 'A') + "B";
  const std::string b = std::string(1000, 'A') + "C";
  JaroWinkler jaroWinkler;
  EXPECT_EQ(jaroWinkler.score(JaroText(a.data(), a.size(), 7), JaroText(b.data(), b.size(), 7)), 1000);
  EXPECT_EQ(jaroWinkler.prefixLength(), 1001u);
  EXPECT_EQ(jaroWinkler.score(JaroText(a.data(), a.size(), 7), JaroText(a.data(), a.size(), 8)), 999);
  EXPECT_EQ(jaroWinkler.prefixLength(), 256u);
  // Up to 256 bytes the bytes decide, whatever the identities: 255 A and a
  // B against 255 A and a C.
  EXPECT_EQ(jaroWinkler.score(JaroText(a.data() + 745, 256, 1), JaroText(a.data() + 745, 256, 2)), 1000);
  EXPECT_EQ(jaroWinkler.score(JaroText(a.data() + 745, 256, 1), JaroText(b.data() + 745, 256, 1)), 998);
}

}  // namespace
}  // namespace nlx::plugin
