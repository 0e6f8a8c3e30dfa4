#include "plugins/grathune/token_set.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory_resource>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "plugins/grathune/jaro.h"

namespace nlx::plugin {

namespace {

// A candidate at least this similar is kept even when neither token is a
// single letter; identical tokens are always kept.
constexpr int kCandidateFloor = 750;

// Appends the first `inboundCount` inbound and `matchedCount` matched
// tokens, prepared for comparison, to `inboundTexts` and `matchedTexts`.
// Tokens longer than Jaro compares exactly get one identity per distinct
// text among both lists, found once per token (equal tokens are identical
// whichever side they are on), so that no pair of them is compared whole.
void prepare(const std::vector<std::string>& inbound, int inboundCount, const std::vector<std::string>& matched,
             int matchedCount, std::pmr::vector<JaroText>& inboundTexts, std::pmr::vector<JaroText>& matchedTexts) {
  inboundTexts.reserve(static_cast<std::size_t>(inboundCount));
  matchedTexts.reserve(static_cast<std::size_t>(matchedCount));
  std::unordered_map<std::string_view, uint32_t> identities;
  const auto add = [&identities](const std::string& token, std::pmr::vector<JaroText>& texts) {
    uint32_t identity = 0;
    if (token.size() > kJaroComparedBytes) {
      identity = identities.try_emplace(token, static_cast<uint32_t>(identities.size())).first->second;
    }
    texts.emplace_back(token.data(), token.size(), identity);
  };
  for (int i = 0; i < inboundCount; ++i) add(inbound[static_cast<std::size_t>(i)], inboundTexts);
  for (int k = 0; k < matchedCount; ++k) add(matched[static_cast<std::size_t>(k)], matchedTexts);
}

}  // namespace

int tokenSetScore(const std::vector<std::string>& inbound, const std::vector<std::string>& matched) {
  if (inbound.empty() || matched.empty()) return 0;
  const int inboundCount = static_cast<int>(std::min(inbound.size(), kComparedTokens));
  const int matchedCount = static_cast<int>(std::min(matched.size(), kComparedTokens));

  // The tokens and pairs of ordinary names live on the stack; long lists
  // grow onto the heap.
  std::array<std::byte, 64 * sizeof(MatchPair) + 16 * sizeof(JaroText)> pairSpace;
  std::pmr::monotonic_buffer_resource pairMemory(pairSpace.data(), pairSpace.size());
  // Each token is prepared for comparison once, not once per pair.
  std::pmr::vector<JaroText> inboundTexts(&pairMemory);
  std::pmr::vector<JaroText> matchedTexts(&pairMemory);
  prepare(inbound, inboundCount, matched, matchedCount, inboundTexts, matchedTexts);
  JaroWinkler jaroWinkler;
  std::pmr::vector<MatchPair> candidates(&pairMemory);
  candidates.reserve(std::min(static_cast<std::size_t>(inboundCount) * static_cast<std::size_t>(matchedCount), std::size_t{16}));
  for (int i = 0; i < inboundCount; ++i) {
    const JaroText& a = inboundTexts[static_cast<std::size_t>(i)];
    for (int k = 0; k < matchedCount; ++k) {
      const JaroText& b = matchedTexts[static_cast<std::size_t>(k)];
      const int s = jaroWinkler.score(a, b);
      if (s == 1000 || (s >= kCandidateFloor && a.length() > 1 && b.length() > 1)) candidates.push_back({i, k, s});
    }
  }

  // The most similar first; among equals the one produced last. Candidates
  // were produced in order of inbound, then matched index, so ordering by
  // similarity and then by those indexes keeps equals in the order of
  // production, as a stable sort would, without its buffer.
  std::sort(candidates.begin(), candidates.end(), [](const MatchPair& x, const MatchPair& y) {
    if (x.similarity != y.similarity) return x.similarity < y.similarity;
    return x.inbound != y.inbound ? x.inbound < y.inbound : x.matched < y.matched;
  });
  std::pmr::vector<MatchPair> selected(&pairMemory);
  selected.reserve(std::min(static_cast<std::size_t>(std::min(inboundCount, matchedCount)), std::size_t{16}));
  // Which tokens a selected pair holds, looked up in constant time: a name of
  // many tokens brings as many candidates per token, and a search of the
  // selected pairs for each would make the selection cubic.
  std::pmr::vector<bool> inboundUsed(static_cast<std::size_t>(inboundCount), false, &pairMemory);
  std::pmr::vector<bool> matchedUsed(static_cast<std::size_t>(matchedCount), false, &pairMemory);
  const auto usesInbound = [&](int index) -> bool { return inboundUsed[static_cast<std::size_t>(index)]; };
  const auto usesMatched = [&](int index) -> bool { return matchedUsed[static_cast<std::size_t>(index)]; };
  const auto select = [&](const MatchPair& pair) {
    selected.push_back(pair);
    inboundUsed[static_cast<std::size_t>(pair.inbound)] = true;
    matchedUsed[static_cast<std::size_t>(pair.matched)] = true;
  };
  for (auto c = candidates.rbegin(); c != candidates.rend(); ++c) {
    if (!usesInbound(c->inbound) && !usesMatched(c->matched)) select(*c);
  }

  // A single letter left over on either side pairs, as an initial, with the
  // first unpaired token of the other side that begins with it.
  int initials = 0;
  for (int i = 0; i < inboundCount; ++i) {
    const std::string& a = inbound[static_cast<std::size_t>(i)];
    if (a.size() != 1 || usesInbound(i)) continue;
    for (int k = 0; k < matchedCount; ++k) {
      const std::string& b = matched[static_cast<std::size_t>(k)];
      if (!b.empty() && b[0] == a[0] && !usesMatched(k)) {
        select({i, k, 1000});
        ++initials;
        break;
      }
    }
  }
  for (int k = 0; k < matchedCount; ++k) {
    const std::string& b = matched[static_cast<std::size_t>(k)];
    if (b.size() != 1 || usesMatched(k)) continue;
    for (int i = 0; i < inboundCount; ++i) {
      const std::string& a = inbound[static_cast<std::size_t>(i)];
      if (!a.empty() && a[0] == b[0] && !usesInbound(i)) {
        select({i, k, 1000});
        ++initials;
        break;
      }
    }
  }

  const int pairs = static_cast<int>(selected.size());
  if (pairs == 0) return 0;
  std::sort(selected.begin(), selected.end(),
            [](const MatchPair& x, const MatchPair& y) { return x.inbound < y.inbound; });
  int outOfOrder = 0;
  for (int p = 1; p < pairs; ++p) {
    if (selected[static_cast<std::size_t>(p)].matched < selected[static_cast<std::size_t>(p - 1)].matched) {
      ++outOfOrder;
    }
  }

  int r = (((pairs - outOfOrder) * 1000 - (1000 * initials) / 2) / pairs + (1000 * pairs) / matchedCount +
           (1000 * pairs) / inboundCount) /
          3;
  for (const MatchPair& p : selected) r = r * p.similarity / 1000;
  return std::clamp(r, 0, 1000);
}

}  // namespace nlx::plugin
