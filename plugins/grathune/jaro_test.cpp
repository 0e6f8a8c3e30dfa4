#include "plugins/grathune/jaro.h"

#include <cstring>
#include <string>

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

TEST(Jaro, LongTextsAreComparedOnTheirFirst255Bytes) {
  const auto run = [](std::size_t count, char c) { return std::string(count, c); };
  const std::string a300 = run(300, 'A');
  const std::string a299b = run(299, 'A') + "B";
  const std::string a600 = run(600, 'A');
  const std::string a599b = run(599, 'A') + "B";
  const std::string b599a = "B" + run(599, 'A');
  const std::string a255z = run(255, 'A') + run(100, 'Z');
  const std::string a254qz = run(254, 'A') + "Q" + run(100, 'Z');
  const struct {
    std::string a, b;
    int jaro, jaroWinkler;
  } cases[] = {
      {a300, a300, 1000, 1000},
      // They differ beyond byte 255 only.
      {a300, a299b, 1000, 1000},
      {a600, a599b, 1000, 1000},
      {a300, run(256, 'A'), 1000, 1000},
      // B + 254 A against 255 A: 254 matches, the B pairs with nothing.
      {b599a, a599b, 997, 997},
      // Texts that fit are scored as they are: 254 matches and a prefix of 254.
      {run(255, 'A'), run(254, 'A') + "B", 997, 998},
      // The Zs beyond byte 255 would match; only the first 255 bytes count,
      // which leave 255 A against 254 A and a Q.
      {a255z, a254qz, 997, 998},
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
  // The common prefix is counted within the first 255 bytes too.
  Jaro jaro;
  jaro.score(a600.data(), a600.size(), a599b.data(), a599b.size());
  EXPECT_EQ(jaro.prefixLength(), 255u);
}

}  // namespace
}  // namespace nlx::plugin
