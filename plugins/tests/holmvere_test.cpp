// holmvere through dlopen. Each expected score was worked out by hand: e1 is
// the edit distance of the two texts, e2 that of their sorted characters, c
// the whole years between the dates, and the score is
// ((10 - e2) / 10) * 45 + ((10 - e1) / 10) * 22 + ((100 - c) / 100) * 33
// with every step rounded to single precision, then truncated toward zero.

#include <string>

#include <gtest/gtest.h>

#include "plugins/engine/plugin_loader.h"
#include "plugins/tests/plugin_documents.h"

namespace nlx::plugin {
namespace {

using namespace nlx::plugin::testing;

class Holmvere : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { plugin_ = new LoadedPlugin(kHolmvere); }
  static void TearDownTestSuite() { delete plugin_; }
  static ScoreAnswer scoreDates(const std::string& inbound, const std::string& matched) {
    return plugin_->score("", attribute("4", inbound), attribute("4", matched));
  }
  static LoadedPlugin* plugin_;
};

LoadedPlugin* Holmvere::plugin_ = nullptr;

TEST_F(Holmvere, ScoresByCharacterDistanceAndYears) {
  const std::string date = "1980-05-12 ";
  const std::string ones(300, '1');
  const struct {
    std::string inbound, matched;
    int score;
  } cases[] = {
      // 45 + 22 + 33.
      {"1980-05-12", "1980-05-12", 100},
      // Swapped digits, e1 1, e2 0: 45 + 19.7999992 + 33 = 97.8000031.
      {"1980-05-12", "1980-05-21", 97},
      // e1 1, e2 1, c 1: 40.5 + 19.7999992 + 32.670002 = 92.9700012.
      {"1980-05-12", "1981-05-12", 92},
      // e1 1, e2 1, c 10: 40.5 + 19.7999992 + 29.6999989 = 90 exactly.
      {"1980-05-12", "1990-05-12", 90},
      // 72 years, e1 1 by the swap rule, e2 0: 45 + 19.7999992 + 9.23999977 = 74.0400009.
      {"1980-05-12", "1908-05-12", 74},
      // Both in 1980, e1 6, e2 2: 36 + 8.80000019 + 33 = 77.8000031.
      {"12/05/1980", "1980-05-12", 77},
      // e1 2, e2 0: 45 + 17.6000004 + 33 = 95.5999985.
      {"19800512", "1980-05-12", 95},
      // e1 3, e2 0: 45 + 15.3999996 + 33 = 93.4000015.
      {"05/12/1980", "12/05/1980", 93},
      // 80 is 1980 in a window around any current year from 1950 to 2049.
      // e1 6, e2 4: 27.0000019 + 8.80000019 + 33 = 68.8000031.
      {"12/05/80", "1980-05-12", 68},
      // The time counts as characters only. e1 6, e2 5: 22.5 + 8.80000019 + 33 = 64.3000031.
      {"1980-05-12 10:30", "1980-05-12", 64},
      // e1 3, e2 2: 36 + 15.3999996 + 33 = 84.4000015.
      {"1980", "1980-05-12", 84},
      // A century apart, e1 2, e2 3: 31.5 + 17.6000004 + 0 = 49.0999985.
      {"1980-05-12", "2080-05-12", 49},
      // Single precision below the exact sum: e1 6, e2 6, c 160:
      // 18 + 8.80000019 - 19.8000011 = 6.99999809, where exact arithmetic makes 7.
      {"1950-05-12", "01/01/2110", 6},
      // Single precision above double: e1 3, e2 3, c 30: 31.5 + 15.3999996 + 23.1000004 = 70
      // exactly, where double precision makes 69.99999999999999.
      {"1950-05-12", "1980/05/12", 70},
      // Nothing is clamped. e1 6, e2 7, c 210: 13.500001 + 8.80000019 - 36.2999992 = -13.9999981
      // (-14 in exact and in double arithmetic).
      {"4.7.1900", "12/05/2110", -13},
      // A four-digit year below 1000 is taken as written: c 1000, e1 1, e2 1:
      // 40.5 + 19.7999992 - 297 = -236.699997.
      {"1980-05-12", "0980-05-12", -236},
      // A text that is no date scores 0 against anything, also against itself.
      {"none", "1980-05-12", 0},
      {"1980-05-12", "none", 0},
      {"none", "none", 0},
      {"", "", 0},
      {"2008-13-01", "2008-13-01", 0},
      // Only the first 255 characters are compared. Identical texts are at 0
      // however long they are...
      {date + ones + "A", date + ones + "A", 100},
      // ...but texts that differ beyond them are at least one edit apart, never
      // confirmed: e1 1, e2 0 over the compared characters: 45 + 19.7999992 + 33.
      {date + ones + "A", date + ones + "B", 97},
      {date + ones, date + ones + ones, 97},
  };
  for (const auto& c : cases) {
    const ScoreAnswer answer = scoreDates(c.inbound, c.matched);
    EXPECT_EQ(answer.code, 0) << c.inbound << " / " << c.matched;
    EXPECT_EQ(answer.reply, scoreReply(c.score, c.score == 100)) << c.inbound << " / " << c.matched;
  }
}

TEST_F(Holmvere, VersionAndInitPlugin) {
  EXPECT_EQ(plugin_->version(), "1.0");
  std::string errorText;
  EXPECT_EQ(plugin_->initPlugin("<CONFIG><CONFIG_FILE>x.ini</CONFIG_FILE></CONFIG>", errorText), 0);
  EXPECT_EQ(errorText, "");
}

TEST_F(Holmvere, TypeIdsMustBeEqualAsTexts) {
  const struct {
    const char *inboundId, *matchedId, *message;
  } cases[] = {
      {"12", "13", "mismatched attribute types. inbound[12] matched[13]"},
      {"7", "07", "mismatched attribute types. inbound[7] matched[7]"},
      {"", "x", "mismatched attribute types. inbound[0] matched[0]"},
  };
  for (const auto& c : cases) {
    // Equal dates: the mismatch, not the score, is answered.
    const auto answer =
        plugin_->score("", attribute(c.inboundId, "1980-05-12"), attribute(c.matchedId, "1980-05-12"));
    EXPECT_EQ(answer.code, -1) << c.inboundId << " / " << c.matchedId;
    EXPECT_EQ(answer.reply, errorReply(c.message));
  }
  // Tags in any case; the parameter document is never read.
  const auto answer = plugin_->score(
      "not xml", "<attribute><attr_type_id>4</attr_type_id><attr_value>1980-05-12</attr_value></attribute>",
      attribute("4", "1980-05-12"));
  EXPECT_EQ(answer.code, 0);
  EXPECT_EQ(answer.reply, scoreReply(100, true));
}

TEST_F(Holmvere, DocumentsThatDoNotParseAreAnsweredWithTheirParseError) {
  const std::string good = attribute("4", "1980-05-12");
  for (const std::string& bad : {std::string("not xml"), std::string(), std::string("<A><ATTR_VALUE>1980</A>")}) {
    for (const bool inboundIsBad : {true, false}) {
      const auto answer = plugin_->score("", inboundIsBad ? bad : good, inboundIsBad ? good : bad);
      EXPECT_EQ(answer.code, -1) << bad;
      EXPECT_EQ(answer.reply.rfind(kParseFailedReply, 0), 0u) << answer.reply;
    }
  }
}

TEST_F(Holmvere, LongValuesAreComparedOnTheirFirst255Characters) {
  const std::string date = "1980-05-12 ";
  // The same first 255 characters, different texts: the difference the
  // distances do not look at still counts one edit, e1 1, e2 0.
  EXPECT_EQ(scoreDates(date + std::string(300, 'x'), date + std::string(244, 'x') + std::string(56, 'y')).reply,
            scoreReply(97, false));
  // One character apart within them: e1 1, e2 1.
  EXPECT_EQ(scoreDates(date + std::string(300, 'x'), date + std::string(243, 'x') + std::string(57, 'y')).reply,
            scoreReply(93, false));
  // 100,000 characters that share none beyond the date, of which 244 are
  // compared: e1 = e2 = 244, -1053 - 514.799988 + 33 = -1534.80005.
  EXPECT_EQ(scoreDates(date + std::string(100000, 'a'), date + std::string(100000, 'b')).reply,
            scoreReply(-1534, false));
}

}  // namespace
}  // namespace nlx::plugin
