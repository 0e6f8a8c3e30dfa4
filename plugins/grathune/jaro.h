#pragma once
// Jaro and Jaro-Winkler similarity of two byte texts, in thousandths (0 to
// 1000), with the integer arithmetic the name scores are defined by: every
// quotient truncates. Texts are compared byte by byte, so a UTF-8 letter of
// several bytes counts as several positions.

#include <cstddef>

namespace nlx::plugin {

class Jaro {
 public:
  Jaro() = default;
  Jaro(const Jaro&) = delete;
  Jaro& operator=(const Jaro&) = delete;
  virtual ~Jaro() = default;

  // The Jaro similarity: 0 when either text is missing or empty, 1000 for
  // identical texts and at most 999 for different ones. Exact whenever the
  // shorter text is at most 256 bytes long, however long the other. When
  // both are longer, equal bytes at equal positions are matched over the
  // whole length, but a byte out of place is looked for among the first 256
  // bytes of each text only, which bounds the work of a call. One call at a
  // time per object.
  virtual int score(const char* text1, std::size_t length1, const char* text2, std::size_t length2);

  // The number of leading positions, among the compared bytes, at which the
  // last call's texts hold the same byte (all of them for identical texts).
  std::size_t prefixLength() const { return prefixLength_; }

 protected:
  std::size_t prefixLength_ = 0;
};

class JaroWinkler : public Jaro {
 public:
  // The Jaro similarity j raised by a common prefix of p bytes (at most 4):
  // j + (1000 - j) * p / 10 when j > 0.
  int score(const char* text1, std::size_t length1, const char* text2, std::size_t length2) override;
};

}  // namespace nlx::plugin
