// grathune through dlopen. Expected scores were worked out by hand from the
// integer arithmetic of the name comparison (every quotient truncates); the
// reported score is the better of the inbound name read left to right and
// right to left, in hundredths.

#include <string>

#include <gtest/gtest.h>

#include "plugins/engine/plugin_loader.h"
#include "plugins/tests/plugin_documents.h"

namespace nlx::plugin {
namespace {

using namespace nlx::plugin::testing;

std::string parameters(const std::string& threshold) {
  return "<PARAMETERS><CONFIRMATION_THRESHOLD>" + threshold + "</CONFIRMATION_THRESHOLD></PARAMETERS>";
}

const std::string kNoThreshold = "<PARAMETERS/>";

class Grathune : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { plugin_ = new LoadedPlugin(kGrathune); }
  static void TearDownTestSuite() { delete plugin_; }
  static ScoreAnswer scoreNames(const std::string& params, const std::string& inbound, const std::string& matched) {
    return plugin_->score(params, attribute("12", inbound), attribute("12", matched));
  }
  static LoadedPlugin* plugin_;
};

LoadedPlugin* Grathune::plugin_ = nullptr;

TEST_F(Grathune, ScoresNamesWithTheDefaultThreshold) {
  const struct {
    const char *inbound, *matched;
    int score;
  } cases[] = {
      // 83 left to right (one pair out of order), 100 right to left.
      {"SMITH JOHN", "JOHN SMITH", 100},
      // Surname, comma, given name; lower case.
      {"smith, john", "JOHN SMITH", 100},
      {"  Smith ,John  ", "john smith", 100},
      // An initial: ((2000 - 500) / 2 + 1000 + 1000) / 3 = 916.
      {"J SMITH", "JOHN SMITH", 92},
      {"JOHN SMITH", "J SMITH", 92},
      // Two initials: 888.
      {"J P SMITH", "JOHN PAUL SMITH", 89},
      // A single letter that begins nothing: 666.
      {"X SMITH", "JOHN SMITH", 67},
      // Transposed letters: SMTIH against SMITH is 946.
      {"JOHN SMTIH", "JOHN SMITH", 95},
      {"JON SMITH", "JOHN SMITH", 78},
      // A suffix is one more unpaired token: 888.
      {"JOHN SMITH JR", "JOHN SMITH", 89},
      {"SMITH, JOHN JR", "JOHN SMITH", 89},
      {"JOHN PAUL SMITH", "JOHN SMITH", 89},
      {"JOHN", "JOHN SMITH", 83},
      {"MARY JONES", "JOHN SMITH", 55},
      // Bytes of UTF-8: JOSE 848 and GARCIA 909 against the accented forms.
      {"Jos\xC3\xA9 Garc\xC3\xAD" "a", "JOSE GARCIA", 77},
      {"jos\xC3\xA9 garc\xC3\xAD" "a", "JOS\xC3\x89 GARC\xC3\x8D" "A", 100},
      {"", "JOHN SMITH", 0},
      {"JOHN SMITH", "", 0},
      {"", "", 0},
  };
  for (const auto& c : cases) {
    for (const std::string& params : {kNoThreshold, parameters("0")}) {
      const auto answer = scoreNames(params, c.inbound, c.matched);
      EXPECT_EQ(answer.code, 0) << c.inbound << " / " << c.matched;
      EXPECT_EQ(answer.reply, scoreReply(c.score, c.score >= 85)) << c.inbound << " / " << c.matched;
    }
  }
}

TEST_F(Grathune, ConfirmsAgainstTheThreshold) {
  const struct {
    std::string params;
    const char* inbound;
    int code;
    std::string reply;
  } cases[] = {
      {parameters("90"), "JOHN PAUL SMITH", 0, scoreReply(89, false)},
      {parameters("89"), "JOHN PAUL SMITH", 0, scoreReply(89, true)},
      {parameters("100"), "JOHN PAUL SMITH", 0, scoreReply(89, false)},
      {parameters("100"), "SMITH JOHN", 0, scoreReply(100, true)},
      {parameters("1"), "MARY JONES", 0, scoreReply(55, true)},
      {"<params><confirmation_threshold>55</confirmation_threshold></params>", "MARY JONES", 0,
       scoreReply(55, true)},
      {parameters("101"), "JOHN SMITH", -1, errorReply("invalid THRESHOLD VALUE")},
      {parameters("-1"), "JOHN SMITH", -1, errorReply("invalid THRESHOLD VALUE")},
      // The lenient number parser reads what precedes the first non-digit.
      {parameters("90%"), "JOHN PAUL SMITH", 0, scoreReply(89, false)},
      {parameters("abc"), "JOHN PAUL SMITH", 0, scoreReply(89, true)},
  };
  for (const auto& c : cases) {
    const auto answer = scoreNames(c.params, c.inbound, "JOHN SMITH");
    EXPECT_EQ(answer.code, c.code) << c.params << " " << c.inbound;
    EXPECT_EQ(answer.reply, c.reply) << c.params << " " << c.inbound;
  }
}

TEST_F(Grathune, TypeMismatchNamesBothIdsAndOutranksTheThresholdError) {
  const struct {
    std::string params;
    const char *inboundId, *matchedId, *message;
  } cases[] = {
      {kNoThreshold, "12", "13", "mismatched attribute types. inbound[12] matched[13]"},
      {parameters("101"), "12", "13", "mismatched attribute types. inbound[12] matched[13]"},
      {kNoThreshold, "7", "07", "mismatched attribute types. inbound[7] matched[7]"},
      {kNoThreshold, "", "x", "mismatched attribute types. inbound[0] matched[0]"},
  };
  for (const auto& c : cases) {
    const auto answer = plugin_->score(c.params, attribute(c.inboundId, "JOHN"), attribute(c.matchedId, "JOHN"));
    EXPECT_EQ(answer.code, -1);
    EXPECT_EQ(answer.reply, errorReply(c.message));
  }
}

TEST_F(Grathune, EveryDocumentMustParse) {
  const std::string good = attribute("12", "JOHN");
  for (const std::string& bad : {std::string("not xml"), std::string()}) {
    for (int which = 0; which < 3; ++which) {
      const auto answer = plugin_->score(which == 0 ? bad : kNoThreshold, which == 1 ? bad : good,
                                         which == 2 ? bad : good);
      EXPECT_EQ(answer.code, -1) << which;
      EXPECT_EQ(answer.reply.rfind(kParseFailedReply, 0), 0u) << answer.reply;
    }
  }
}

TEST_F(Grathune, OnlyTheWordsAndTokensTheNameModelReadsCount) {
  std::string manyQ, manyA;
  for (int i = 0; i < 100000; ++i) manyQ += " Q";
  for (int i = 0; i < 300; ++i) manyA += "A\t";
  const struct {
    std::string inbound;
    const char* matched;
    int score;
  } cases[] = {
      // The first three words: JOHN, SMITH and Q as for "JOHN SMITH Q":
      // (1000 + 1000 + 666) / 3 = 888 left to right, 722 right to left.
      {"JOHN SMITH" + manyQ, "JOHN SMITH", 89},
      // " JOHN Q Q ... Q SMITH": SMITH is never read. JOHN pairs alone:
      // (1000 + 500 + 333) / 3 = 611 both ways.
      {"SMITH, JOHN" + manyQ, "JOHN SMITH", 61},
      // 300 A split at tabs, then SMITH. Left to right the comparison reads
      // the first 255 tokens, all A, of which one pairs:
      // (1000 + 500 + 1000 / 255) / 3 = 501. Right to left the A are the
      // surname, one token (split at blanks only) that pairs with the
      // initial A, out of order: ((1000 - 500) / 2 + 1000 + 1000) / 3 = 750.
      {manyA + " SMITH", "A SMITH", 75},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scoreNames(kNoThreshold, c.inbound, c.matched).reply, scoreReply(c.score, c.score >= 85))
        << c.inbound.substr(0, 40);
  }
}

TEST_F(Grathune, LongTokensThatDifferAreNeverConfirmedAsIdentical) {
  const auto run = [](std::size_t count, char c) { return std::string(count, c); };
  const struct {
    std::string inbound, matched;
    int score;
  } cases[] = {
      // One token each, so the score is their similarity in hundredths.
      {run(300, 'A'), run(300, 'A'), 100},
      {run(100000, 'Q'), run(100000, 'Q'), 100},
      // They differ from byte 255 on: of two long tokens the first 256
      // bytes are compared, 255 of which match, 998.
      {run(255, 'A') + run(200, 'B'), run(255, 'A') + run(200, 'C'), 100},
      // Among the first 256 bytes they differ in 56: 200 of 256 match, 912.
      {run(200, 'A') + run(300, 'B'), run(200, 'A') + run(300, 'C'), 91},
      // They differ within the first 255 bytes: 200 of 255 match, 913.
      {run(200, 'A') + run(55, 'B'), run(200, 'A') + run(55, 'C'), 91},
      // 256 A against 300 A: 970. One byte apart in 300: 998, which rounds
      // to 100 as for short names.
      {run(256, 'A'), run(300, 'A'), 97},
      {run(300, 'A'), run(299, 'A') + "B", 100},
      // Two tokens of 100 KB that share no byte do not pair, and the call returns.
      {run(100000, 'A'), run(100000, 'B'), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scoreNames(kNoThreshold, c.inbound, c.matched).reply, scoreReply(c.score, c.score >= 85))
        << c.inbound.size() << " " << c.matched.size();
  }
}

}  // namespace
}  // namespace nlx::plugin
