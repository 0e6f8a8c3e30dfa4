#include "plugins/grathune/token_set.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace nlx::plugin {
namespace {

using Tokens = std::vector<std::string>;

std::string joined(const Tokens& tokens) {
  std::string text;
  for (const auto& t : tokens) text += "[" + t + "]";
  return text;
}

// Expected values worked out by hand: with p pairs, o of them out of order,
// e initials, r = (((p - o) * 1000 - 1000 * e / 2) / p + 1000 * p / |matched|
// + 1000 * p / |inbound|) / 3, then r = r * s / 1000 for each pair.
TEST(TokenSetScore, CombinesPairsInitialsAndOrder) {
  const struct {
    Tokens inbound, matched;
    int score;
  } cases[] = {
      {{"JOHN", "SMITH"}, {"JOHN", "SMITH"}, 1000},
      // Both pairs found, the second out of order: (500 + 1000 + 1000) / 3.
      {{"SMITH", "JOHN"}, {"JOHN", "SMITH"}, 833},
      // An inbound initial: ((2000 - 500) / 2 + 1000 + 1000) / 3.
      {{"J", "SMITH"}, {"JOHN", "SMITH"}, 916},
      // A matched initial counts the same.
      {{"JOHN", "SMITH"}, {"J", "SMITH"}, 916},
      // Two initials and nothing out of order: ((3000 - 1000) / 3 + 1000 + 1000) / 3.
      {{"J", "P", "SMITH"}, {"JOHN", "PAUL", "SMITH"}, 888},
      // The same read backwards: two pairs out of order.
      {{"SMITH", "P", "J"}, {"JOHN", "PAUL", "SMITH"}, 666},
      // JON and JOHN pair at 777, which scales the whole score.
      {{"JON", "SMITH"}, {"JOHN", "SMITH"}, 777},
      // An unpaired inbound token: (1000 + 1000 + 666) / 3.
      {{"JOHN", "PAUL", "SMITH"}, {"JOHN", "SMITH"}, 888},
      {{"JOHN"}, {"JOHN", "SMITH"}, 833},
      // JONES pairs with JOHN at 826: 666 * 826 / 1000.
      {{"MARY", "JONES"}, {"JOHN", "SMITH"}, 550},
      // A single letter that begins no token stays unpaired.
      {{"X", "SMITH"}, {"JOHN", "SMITH"}, 666},
      // Equal single letters are identical tokens, not initials.
      {{"J", "SMITH"}, {"J", "SMITH"}, 1000},
      // Similar tokens below 750 do not pair.
      {{"JR"}, {"JOHN"}, 0},
      {{}, {"JOHN"}, 0},
      {{"JOHN"}, {}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tokenSetScore(c.inbound, c.matched), c.score) << joined(c.inbound) << " " << joined(c.matched);
  }
}

TEST(TokenSetScore, TheMostSimilarCandidatePairsFirst) {
  // Both inbound tokens are candidates for JOHNS: JON at 750, JOHN at 959.
  // JOHN takes it, and JON is left without a partner.
  const Tokens inbound{"JON", "JOHN"};
  const Tokens matched{"JOHNS"};
  // One pair: (1000 + 1000 / 1 + 1000 / 2) / 3 = 833, then 833 * 959 / 1000.
  EXPECT_EQ(tokenSetScore(inbound, matched), 798);
}

// Only the first 255 tokens of each name are compared: a name of thousands
// of tokens scores as its first 255 do, instead of costing the square of
// its length in candidates.
TEST(TokenSetScore, ComparesTheFirst255TokensOfEachName) {
  std::vector<std::string> inbound;
  std::vector<std::string> matched;
  for (int i = 0; i < 3000; ++i) {
    inbound.push_back("TOKEN" + std::to_string(i));
    matched.push_back("TOKEN" + std::to_string(i % 300));
  }
  const std::vector<std::string> inboundHead(inbound.begin(), inbound.begin() + 255);
  const std::vector<std::string> matchedHead(matched.begin(), matched.begin() + 255);
  EXPECT_EQ(tokenSetScore(inbound, matched), tokenSetScore(inboundHead, matchedHead));
  // Names that fit are compared whole.
  const std::vector<std::string> fits(inbound.begin(), inbound.begin() + 200);
  EXPECT_EQ(tokenSetScore(fits, fits), 1000);
}

// Tokens longer than 256 bytes are compared by their first 256 bytes, and
// identical only when equal (each list holds copies of its own).
TEST(TokenSetScore, LongTokensAreIdenticalOnlyWhenEqual) {
  const std::string x = std::string(300, 'A') + std::string(1000, 'B');
  const std::string y = std::string(300, 'A') + std::string(1000, 'C');
  const std::string mib(1024 * 1024, 'A');
  const struct {
    Tokens inbound, matched;
    int score;
  } cases[] = {
      {{x}, {x}, 1000},
      {{mib + "B"}, {mib + "B"}, 1000},
      // One pair of 999: different tokens, however far they agree.
      {{x}, {y}, 999},
      {{mib + "B"}, {mib + "C"}, 999},
      // X pairs with X and Y with Y, not with each other at 999, and the
      // second pair is out of order: (500 + 1000 + 1000) / 3.
      {{x, y}, {y, x}, 833},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tokenSetScore(c.inbound, c.matched), c.score)
        << c.inbound.size() << " " << c.inbound[0].size() << " " << c.matched[0].size();
  }
}

}  // namespace
}  // namespace nlx::plugin
