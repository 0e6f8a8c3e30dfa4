#include "plugins/grathune/jaro.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace nlx::plugin {

namespace {

// The positions of a text that a shorter text of kJaroComparedBytes bytes
// and its window can reach.
constexpr std::size_t kIndexedBytes = kJaroComparedBytes + kJaroComparedBytes / 2;
// A shorter text of at most this many bytes is compared by looking at each
// position of its window in turn, which costs less than indexing it.
constexpr std::size_t kScannedBytes = 16;
// Follows the positions of each byte value in an index.
constexpr uint16_t kEndMark = 0xFFFF;
// The positions of the byte values and their end marks take this many
// places at most; one more holds the end mark of the values a text lacks.
constexpr std::size_t kAbsent = kIndexedBytes + 256;

}  // namespace

// The byte values among the first kIndexedBytes bytes of a text, and the
// positions at which it holds each of them.
struct JaroText::Index {
  bool holds(unsigned char byte) const { return (held[byte / 64] >> (byte % 64)) & 1; }
  // Where the positions of `byte` begin in `positions`, in increasing order
  // and followed by kEndMark; kAbsent for a byte value the text lacks.
  std::size_t startOf(unsigned char byte) const { return holds(byte) ? start[byte] : kAbsent; }

  std::size_t byteValueCount = 0;
  std::array<unsigned char, 256> byteValues;  // each once
  // Which byte values the text holds; count and start are set for those
  // alone, so that a text costs little to index.
  std::array<uint64_t, 4> held{};
  std::array<uint16_t, 256> count;
  std::array<uint16_t, 256> start;
  std::array<uint16_t, kAbsent + 1> positions;
};

namespace {

// The weights of the shorter text's share, the longer text's share and the
// transposition share, in millionths.
constexpr uint64_t kShorterWeight = 333333;
constexpr uint64_t kLongerWeight = 333333;
constexpr uint64_t kTranspositionWeight = 333333;

// Match flags, a byte per position. T's have room for one more position
// than T can reach, never matched, and for kNowhere, written when a byte of
// S finds nothing.
constexpr std::size_t kNowhere = kIndexedBytes + 1;
struct Flags {
  unsigned char s[kJaroComparedBytes];
  unsigned char t[kNowhere + 1];
};

// Eight bytes from `bytes` as one word.
uint64_t load8(const unsigned char* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, 8);
  return word;
}

// 1 in each byte of the result where the bytes of a and b are equal, 0 in
// the others. No byte carries into the next one, so it holds whatever the
// byte order.
uint64_t equalBytes(uint64_t a, uint64_t b) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  const uint64_t x = a ^ b;
  const uint64_t nonzero = ((x & kLow7) + kLow7) | x;  // the top bit of each byte
  return (~nonzero >> 7) & 0x0101010101010101ull;
}

// The sum of the eight bytes of a word of 0s and 1s.
uint64_t byteSum(uint64_t ones) { return (ones * 0x0101010101010101ull) >> 56; }

// The second pass for a short S: each unmatched position i of S, in order,
// looks at the positions of T within the window, the nearer before the
// farther and the left before the right at each distance, and takes the
// first unmatched one that holds the same byte. Returns the matches made.
uint64_t scanWindows(const unsigned char* s, std::size_t n, const unsigned char* t, std::size_t tEnd,
                     std::size_t window, Flags& matched) {
  uint64_t matches = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (matched.s[i]) continue;
    for (std::size_t d = 1; d <= window && (i >= d || i + d < tEnd); ++d) {
      std::size_t take = kNowhere;
      if (i >= d && !matched.t[i - d] && t[i - d] == s[i]) {
        take = i - d;
      } else if (i + d < tEnd && !matched.t[i + d] && t[i + d] == s[i]) {
        take = i + d;
      }
      if (take == kNowhere) continue;
      matched.s[i] = matched.t[take] = 1;
      ++matches;
      break;
    }
  }
  return matches;
}

// The same second pass for a longer S, at a cost of a step per position
// rather than one per position and distance. Bytes of different values never
// take each other's positions, so one sweep over the positions of S keeps a
// state per byte value: a stack of the positions of T holding it that the
// sweep has passed and no byte took, the nearest on top; and a cursor on its
// positions in T not yet passed, which are free from the cursor on but for
// those matched in place (a byte that takes one on its right takes the first
// free one and moves the cursor past it). The stack of a byte value lives
// where its positions and end mark do in `stack`, its bottom a position far
// to the left of any. The steps are written without branches where they can
// be, since which way they go depends on the bytes alone. Returns the
// matches made.
uint64_t sweep(const JaroText& sText, std::size_t n, const JaroText& t, std::size_t tEnd, std::size_t window,
               Flags& matched) {
  const unsigned char* s = sText.bytes();
  const unsigned char* tBytes = t.bytes();
  const JaroText::Index& tIndex = *t.index();
  const uint16_t* positions = tIndex.positions.data();
  constexpr int32_t kFarLeft = -(1 << 20);
  uint32_t cursor[256];
  uint32_t top[256];
  int32_t stack[kAbsent + 1];
  const auto prepare = [&](const JaroText::Index& values) {
    for (std::size_t v = 0; v < values.byteValueCount; ++v) {
      const unsigned char b = values.byteValues[v];
      cursor[b] = top[b] = static_cast<uint32_t>(tIndex.startOf(b));
      stack[tIndex.startOf(b)] = kFarLeft;
    }
  };
  prepare(*sText.index());
  prepare(tIndex);

  uint64_t matches = 0;
  const auto reach = static_cast<std::ptrdiff_t>(window);
  for (std::size_t x = 0; x < n; ++x) {
    // T's byte at x is passed: unless it matched in place or was taken from
    // the right, which moved the cursor past it, it goes on its stack.
    const unsigned char a = tBytes[x];
    cursor[a] += positions[cursor[a]] == x;
    stack[top[a] + 1] = static_cast<int32_t>(x);
    top[a] += !matched.t[x];
    if (matched.s[x]) continue;

    // S's byte at x takes the nearer of the top of its stack and the first
    // free position from its cursor on, the stack at equal distances.
    const unsigned char b = s[x];
    uint32_t next = cursor[b];
    std::size_t right = positions[next];
    // (Position tEnd is never matched.)
    while (matched.t[std::min(right, tEnd)]) right = positions[++next];  // matched in place
    const std::ptrdiff_t left = stack[top[b]];
    const std::ptrdiff_t rightDistance = static_cast<std::ptrdiff_t>(right - x);
    const std::ptrdiff_t leftDistance = static_cast<std::ptrdiff_t>(x) - left;
    const std::size_t takeRight = (right < tEnd) & (rightDistance < leftDistance) & (rightDistance <= reach);
    const std::size_t takeLeft = (1 - takeRight) & (leftDistance <= reach);
    std::size_t take = takeRight ? right : kNowhere;
    take = takeLeft ? static_cast<std::size_t>(left) : take;
    matched.t[take] = 1;
    cursor[b] = static_cast<uint32_t>(next + takeRight);
    top[b] = static_cast<uint32_t>(top[b] - takeLeft);
    matched.s[x] = static_cast<unsigned char>(takeRight | takeLeft);
    matches += takeRight | takeLeft;
  }
  return matches;
}

// What matching a text S against a text T found.
struct Matching {
  uint64_t matches = 0;
  uint64_t transpositions = 0;
  std::size_t prefix = 0;  // leading positions at which both hold the same byte
};

// Matches the first n bytes of S (n at most kJaroComparedBytes) against T,
// taken as m bytes long (m >= n), as Jaro defines it: equal bytes at equal
// positions first; then each unmatched position of S, in order, takes the
// nearest unmatched position of T within the window that holds the same
// byte, the left one when both are as near; the transpositions are half the
// matched bytes of S and of T, each in order, that differ pairwise.
Matching match(const JaroText& sText, std::size_t n, const JaroText& t, std::size_t m) {
  Matching found;
  const unsigned char* s = sText.bytes();
  const unsigned char* tBytes = t.bytes();
  // Half the shorter length; none at all for texts of three bytes or less.
  std::size_t window = n / 2;
  if (window != 0 && n <= 3) --window;
  // The positions of T that a byte of S can reach.
  const std::size_t tEnd = std::min(m, n + window);

  Flags matched;
  uint64_t c = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const uint64_t equal = equalBytes(load8(s + i), load8(tBytes + i));
    std::memcpy(matched.s + i, &equal, 8);
    c += byteSum(equal);
  }
  for (; i < n; ++i) {
    matched.s[i] = s[i] == tBytes[i];
    c += matched.s[i];
  }
  while (found.prefix < n && matched.s[found.prefix]) ++found.prefix;
  if (c == n) {
    found.matches = c;
    return found;
  }
  std::memcpy(matched.t, matched.s, n);
  std::memset(matched.t + n, 0, tEnd + 1 - n);

  c += n <= kScannedBytes ? scanWindows(s, n, tBytes, tEnd, window, matched)
                          : sweep(sText, n, t, tEnd, window, matched);

  // The matched bytes in order, each list followed by eight equal bytes so
  // that they are compared eight at a time.
  unsigned char sInOrder[kJaroComparedBytes + 8];
  unsigned char tInOrder[kIndexedBytes + 8];
  std::size_t sCount = 0, tCount = 0;
  for (std::size_t k = 0; k < n; ++k) {
    sInOrder[sCount] = s[k];
    sCount += matched.s[k];
  }
  for (std::size_t k = 0; k < tEnd; ++k) {
    tInOrder[tCount] = tBytes[k];
    tCount += matched.t[k];
  }
  std::memset(sInOrder + c, 0, 8);
  std::memset(tInOrder + c, 0, 8);
  uint64_t unequal = 0;
  for (std::size_t k = 0; k < c; k += 8) {
    unequal += 8 - byteSum(equalBytes(load8(sInOrder + k), load8(tInOrder + k)));
  }
  found.matches = c;
  found.transpositions = unequal / 2;
  return found;
}

}  // namespace

JaroText::JaroText(const char* text, std::size_t length, uint32_t identity)
    : bytes_(reinterpret_cast<const unsigned char*>(text)), length_(text == nullptr ? 0 : length),
      identity_(identity) {
  // A short text is compared by scanning windows, and so is any text it is
  // compared with, being at least as long: it needs no index.
  if (length_ <= kScannedBytes) return;
  index_.reset(new Index);  // uninitialised but for `held`
  Index& index = *index_;
  const std::size_t indexed = std::min(length_, kIndexedBytes);
  for (std::size_t p = 0; p < indexed; ++p) {
    const unsigned char b = bytes_[p];
    if (!index.holds(b)) {
      index.held[b / 64] |= uint64_t{1} << (b % 64);
      index.count[b] = 0;
      index.byteValues[index.byteValueCount++] = b;
    }
    ++index.count[b];
  }
  uint16_t at = 0;
  std::array<uint16_t, 256> next;
  for (std::size_t v = 0; v < index.byteValueCount; ++v) {
    const unsigned char b = index.byteValues[v];
    index.start[b] = next[b] = at;
    at = static_cast<uint16_t>(at + index.count[b] + 1);
    index.positions[at - 1] = kEndMark;
  }
  for (std::size_t p = 0; p < indexed; ++p) index.positions[next[bytes_[p]]++] = static_cast<uint16_t>(p);
  index.positions[kAbsent] = kEndMark;
}

JaroText::JaroText(JaroText&&) noexcept = default;
JaroText& JaroText::operator=(JaroText&&) noexcept = default;
JaroText::~JaroText() = default;

int Jaro::score(const char* text1, std::size_t length1, const char* text2, std::size_t length2) {
  // Two long texts are identical when they are byte for byte the same.
  const bool identical = text1 != nullptr && text2 != nullptr && length1 > kJaroComparedBytes &&
                         length1 == length2 && std::memcmp(text1, text2, length1) == 0;
  return score(JaroText(text1, length1, 0), JaroText(text2, length2, identical ? 0 : 1));
}

int Jaro::score(const JaroText& text1, const JaroText& text2) {
  prefixLength_ = 0;
  if (text1.length() == 0 || text2.length() == 0) return 0;

  // S is the shorter text (text 1 when the lengths are equal), T the longer.
  const bool firstIsShorter = text1.length() <= text2.length();
  const JaroText& s = firstIsShorter ? text1 : text2;
  const JaroText& t = firstIsShorter ? text2 : text1;
  const uint64_t n = s.length();
  const uint64_t m = t.length();

  if (n <= kJaroComparedBytes) {
    const Matching found = match(s, n, t, m);
    prefixLength_ = found.prefix;
    // Identical texts: every byte in place.
    if (found.prefix == n && n == m) return 1000;
    const uint64_t c = found.matches;
    if (c == 0) return 0;
    return static_cast<int>(((c - found.transpositions) * kTranspositionWeight / c + c * kShorterWeight / n +
                             c * kLongerWeight / m) /
                            1000);
  }

  // Both texts are long.
  if (s.identity() == t.identity()) {
    prefixLength_ = n;
    return 1000;
  }
  const Matching found = match(s, kJaroComparedBytes, t, kJaroComparedBytes);
  prefixLength_ = found.prefix;
  const uint64_t c = found.matches;
  if (c == 0) return 0;
  const uint64_t shorterShare = c * kShorterWeight / kJaroComparedBytes;
  const uint64_t longerShare =
      static_cast<uint64_t>(static_cast<unsigned __int128>(c * kLongerWeight / kJaroComparedBytes) * n / m);
  // At most 333333 * 3 = 999999, so never 1000.
  return static_cast<int>(((c - found.transpositions) * kTranspositionWeight / c + shorterShare + longerShare) /
                          1000);
}

int JaroWinkler::score(const JaroText& text1, const JaroText& text2) {
  int j = Jaro::score(text1, text2);
  if (j > 0 && prefixLength_ > 0) {
    const int p = static_cast<int>(std::min<std::size_t>(prefixLength_, 4));
    j += (1000 - j) * p / 10;
  }
  return j;
}

}  // namespace nlx::plugin
