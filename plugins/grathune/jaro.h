#pragma once
// Jaro and Jaro-Winkler similarity of two byte texts, in thousandths (0 to
// 1000), with the integer arithmetic the name scores are defined by: every
// quotient truncates. Texts are compared byte by byte, so a UTF-8 letter of
// several bytes counts as several positions.
//
// A shorter text of up to kJaroComparedBytes bytes is compared exactly,
// however long the other. Two longer texts are compared by their first
// kJaroComparedBytes bytes and their lengths, so that one comparison costs
// the same whatever their length: the prefixes are matched as two texts of
// that length, the shorter text's share is taken from them, and the longer
// text's share is the shorter's times the ratio of the lengths (as if the
// rest of the shorter text matched as its prefix does, and the surplus of
// the longer text matched nothing). Whether two long texts are identical is
// not found from their prefixes but from an identity the caller gives with
// each text, so that it is decided once per text and not once per pair:
// identical long texts score 1000, and two different ones at most 999 even
// when their prefixes and lengths agree.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace nlx::plugin {

// The most bytes of a text compared exactly; see above.
inline constexpr std::size_t kJaroComparedBytes = 256;

// A text prepared for comparison: where each byte value occurs among its
// first bytes, found once so that comparing the text with many others costs
// no preparation per pair. It refers to the bytes, which must outlive it.
class JaroText {
 public:
  // `identity` matters for texts longer than kJaroComparedBytes only: two
  // such texts are identical when their identities are equal, so the caller
  // must give equal identities to identical texts and different ones to
  // different texts.
  JaroText(const char* text, std::size_t length, uint32_t identity);
  JaroText(JaroText&&) noexcept;
  JaroText& operator=(JaroText&&) noexcept;
  ~JaroText();

  const unsigned char* bytes() const { return bytes_; }
  std::size_t length() const { return length_; }
  uint32_t identity() const { return identity_; }

  // What Jaro reads of a text's bytes; none for a short text.
  struct Index;
  const Index* index() const { return index_.get(); }

 private:
  const unsigned char* bytes_;
  std::size_t length_;
  uint32_t identity_;
  std::unique_ptr<Index> index_;
};

class Jaro {
 public:
  Jaro() = default;
  Jaro(const Jaro&) = delete;
  Jaro& operator=(const Jaro&) = delete;
  virtual ~Jaro() = default;

  // The Jaro similarity: 0 when either text is missing or empty, 1000 for
  // identical texts and at most 999 for different ones (see above for texts
  // longer than kJaroComparedBytes; these are compared whole once, to tell
  // whether they are identical). One call at a time per object.
  virtual int score(const char* text1, std::size_t length1, const char* text2, std::size_t length2);
  // The same for prepared texts; two texts longer than kJaroComparedBytes
  // are identical when their identities are equal. Empty texts score 0.
  virtual int score(const JaroText& text1, const JaroText& text2);

  // The number of leading positions, among the compared bytes, at which the
  // last call's texts hold the same byte (all of them for identical texts).
  std::size_t prefixLength() const { return prefixLength_; }

 protected:
  std::size_t prefixLength_ = 0;
};

class JaroWinkler : public Jaro {
 public:
  using Jaro::score;
  // The Jaro similarity j raised by a common prefix of p bytes (at most 4):
  // j + (1000 - j) * p / 10 when j > 0.
  int score(const JaroText& text1, const JaroText& text2) override;
};

}  // namespace nlx::plugin
