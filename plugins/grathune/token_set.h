#pragma once
// The similarity of two names given as token lists: tokens of one name are
// paired with tokens of the other by Jaro-Winkler similarity, single letters
// pair with tokens they begin as initials, and the pairing is combined into
// one score in thousandths that counts unpaired tokens, initials and tokens
// out of order against it.

#include <cstddef>
#include <string>
#include <vector>

namespace nlx::plugin {

// The most tokens of each name that tokenSetScore reads: every pair of
// tokens may become a candidate, so a name of thousands of tokens would cost
// their square in time and memory. A longer list scores as its first
// kComparedTokens tokens, counted as that many; names of up to this many
// tokens score as they always did.
inline constexpr std::size_t kComparedTokens = 255;

// One pairing of an inbound token with a matched token.
struct MatchPair {
  int inbound;     // index into the inbound tokens
  int matched;     // index into the matched tokens
  int similarity;  // 0 to 1000
};

// The score of the inbound tokens against the matched tokens, 0 to 1000
// (UTF-8 bytes, compared by JaroWinkler); 0 when either list is empty. Two
// tokens longer than kJaroComparedBytes are compared by their first bytes
// and their lengths, and are identical only when equal, which is found once
// per token: a name of many long tokens costs a bounded comparison per pair.
int tokenSetScore(const std::vector<std::string>& inbound, const std::vector<std::string>& matched);

}  // namespace nlx::plugin
