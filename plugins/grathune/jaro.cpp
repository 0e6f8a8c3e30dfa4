#include "plugins/grathune/jaro.h"

#include <algorithm>
#include <cstdint>

namespace nlx::plugin {

namespace {

// The weights of the shorter text's share, the longer text's share and the
// transposition share, in millionths.
constexpr uint64_t kShorterWeight = 333333;
constexpr uint64_t kLongerWeight = 333333;
constexpr uint64_t kTranspositionWeight = 333333;

// A shorter text of at most this many bytes is compared exactly. Beyond it
// the second pass would cost its length times half of it, and the flags
// would no longer fit on the stack.
constexpr std::size_t kComparedBytes = 256;
// How far into the longer text the bytes of such a shorter text can reach:
// its length and its window.
constexpr std::size_t kLongerReach = kComparedBytes + kComparedBytes / 2;

}  // namespace

int Jaro::score(const char* text1, std::size_t length1, const char* text2, std::size_t length2) {
  prefixLength_ = 0;
  if (text1 == nullptr || text2 == nullptr || length1 == 0 || length2 == 0) return 0;

  // S is the shorter text (text 1 when the lengths are equal), T the longer.
  const bool firstIsShorter = length1 <= length2;
  const auto* s = reinterpret_cast<const unsigned char*>(firstIsShorter ? text1 : text2);
  const auto* t = reinterpret_cast<const unsigned char*>(firstIsShorter ? text2 : text1);
  const std::size_t n = firstIsShorter ? length1 : length2;
  const std::size_t m = firstIsShorter ? length2 : length1;

  // Half the shorter length; none at all for texts of three bytes or less.
  std::size_t window = n / 2;
  if (window != 0 && n <= 3) --window;

  // The positions of S and of T that the second pass searches, and that
  // carry flags. A short S is compared exactly: no byte of it reaches
  // beyond its length and the window into T. When S is longer, equal bytes
  // at equal positions are still found over its whole length, but a byte out
  // of place is looked for among the first kComparedBytes bytes of each text
  // only. Matches beyond them are all at equal positions, so they hold no
  // transposition and need no flag.
  std::size_t sCompared = n;
  std::size_t tCompared = std::min(m, n + window);
  if (n > kComparedBytes) sCompared = tCompared = kComparedBytes;

  unsigned char sMatched[kComparedBytes];
  unsigned char tMatched[kLongerReach];
  std::fill(sMatched, sMatched + sCompared, 0);
  std::fill(tMatched, tMatched + tCompared, 0);

  // First pass: equal bytes at equal positions, over the whole of S.
  uint64_t matches = 0;
  bool inPrefix = true;
  for (std::size_t i = 0; i < n; ++i) {
    if (s[i] == t[i]) {
      if (i < sCompared) sMatched[i] = tMatched[i] = 1;
      ++matches;
      if (inPrefix) ++prefixLength_;
    } else {
      inPrefix = false;
    }
  }
  if (matches == n) {
    if (n == m) return 1000;
    return static_cast<int>((matches * kLongerWeight / m + kTranspositionWeight + kShorterWeight) / 1000);
  }

  // Second pass: each unmatched byte of S looks for an unmatched equal byte of
  // T within the window, the nearer side before the farther and the left
  // before the right at each distance.
  for (std::size_t i = 0; i < sCompared; ++i) {
    if (sMatched[i]) continue;
    for (std::size_t d = 1; d <= window && (i >= d || i + d < tCompared); ++d) {
      if (i >= d && !tMatched[i - d] && t[i - d] == s[i]) {
        sMatched[i] = tMatched[i - d] = 1;
        ++matches;
        break;
      }
      if (i + d < tCompared && !tMatched[i + d] && t[i + d] == s[i]) {
        sMatched[i] = tMatched[i + d] = 1;
        ++matches;
        break;
      }
    }
  }
  if (matches == 0) return 0;

  // Matched bytes of S and of T, each in order, that differ pairwise (beyond
  // the flagged positions they pair at equal positions and never differ).
  uint64_t unequal = 0;
  std::size_t j = 0;
  for (std::size_t i = 0; i < sCompared; ++i) {
    if (!sMatched[i]) continue;
    while (!tMatched[j]) ++j;
    if (s[i] != t[j]) ++unequal;
    ++j;
  }
  const uint64_t transpositions = unequal / 2;

  const uint64_t similarity = (matches - transpositions) * kTranspositionWeight / matches +
                              matches * kShorterWeight / n + matches * kLongerWeight / m;
  return static_cast<int>(similarity / 1000);
}

int JaroWinkler::score(const char* text1, std::size_t length1, const char* text2, std::size_t length2) {
  int j = Jaro::score(text1, length1, text2, length2);
  if (j > 0 && prefixLength_ > 0) {
    const int p = static_cast<int>(std::min<std::size_t>(prefixLength_, 4));
    j += (1000 - j) * p / 10;
  }
  return j;
}

}  // namespace nlx::plugin
