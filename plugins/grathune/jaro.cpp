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

// Only this many leading bytes of a text are compared. It bounds the work
// of one call (the second pass costs length times window) and the flags,
// which live on the stack.
constexpr std::size_t kComparedBytes = 255;

}  // namespace

int Jaro::score(const char* text1, std::size_t length1, const char* text2, std::size_t length2) {
  prefixLength_ = 0;
  if (text1 == nullptr || text2 == nullptr || length1 == 0 || length2 == 0) return 0;
  length1 = std::min(length1, kComparedBytes);
  length2 = std::min(length2, kComparedBytes);

  // S is the shorter text (text 1 when the lengths are equal), T the longer.
  const bool firstIsShorter = length1 <= length2;
  const auto* s = reinterpret_cast<const unsigned char*>(firstIsShorter ? text1 : text2);
  const auto* t = reinterpret_cast<const unsigned char*>(firstIsShorter ? text2 : text1);
  const std::size_t n = firstIsShorter ? length1 : length2;
  const std::size_t m = firstIsShorter ? length2 : length1;

  // Half the shorter length; none at all for texts of three bytes or less.
  std::size_t window = n / 2;
  if (window != 0 && n <= 3) --window;

  unsigned char sMatched[kComparedBytes];
  unsigned char tMatched[kComparedBytes];
  std::fill(sMatched, sMatched + n, 0);
  std::fill(tMatched, tMatched + m, 0);

  // First pass: equal bytes at equal positions.
  uint64_t matches = 0;
  bool inPrefix = true;
  for (std::size_t i = 0; i < n; ++i) {
    if (s[i] == t[i]) {
      sMatched[i] = tMatched[i] = 1;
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
  for (std::size_t i = 0; i < n; ++i) {
    if (sMatched[i]) continue;
    for (std::size_t d = 1; d <= window; ++d) {
      if (i >= d && !tMatched[i - d] && t[i - d] == s[i]) {
        sMatched[i] = tMatched[i - d] = 1;
        ++matches;
        break;
      }
      if (i + d < m && !tMatched[i + d] && t[i + d] == s[i]) {
        sMatched[i] = tMatched[i + d] = 1;
        ++matches;
        break;
      }
    }
  }
  if (matches == 0) return 0;

  // Matched bytes of S and of T, each in order, that differ pairwise.
  uint64_t unequal = 0;
  std::size_t j = 0;
  for (std::size_t i = 0; i < n; ++i) {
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
