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

TEST(Jaro, TextsOfAnyLengthAreScored) {
  const std::string a300(300, 'A');
  const std::string a299b = std::string(299, 'A') + "B";
  const std::string a600(600, 'A');
  const std::string a599b = std::string(599, 'A') + "B";
  const std::string b599a = "B" + std::string(599, 'A');
  const struct {
    const std::string& a;
    const std::string& b;
    int jaro, jaroWinkler;
  } cases[] = {
      {a300, a300, 1000, 1000},
      {a300, a299b, 997, 998},
      {a600, a599b, 998, 998},
      // The B at either end lies beyond the window of 300 positions.
      {b599a, a599b, 997, 997},
  };
  for (const auto& c : cases) {
    Jaro jaro;
    JaroWinkler jaroWinkler;
    EXPECT_EQ(jaro.score(c.a.data(), c.a.size(), c.b.data(), c.b.size()), c.jaro) << c.a.size();
    EXPECT_EQ(jaroWinkler.score(c.a.data(), c.a.size(), c.b.data(), c.b.size()), c.jaroWinkler) << c.a.size();
  }
}

}  // namespace
}  // namespace nlx::plugin
