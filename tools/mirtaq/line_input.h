#pragma once
// Standard input as whole lines, each with its line end as it came. A line is
// bounded: a longer one is refused rather than held or split into pieces.

#include <cstddef>
#include <cstdio>
#include <string>

namespace nlx::mirtaq {

class LineInput {
 public:
  // The longest line taken, line end included.
  static constexpr size_t kMaxLineBytes = 16 * 1024 * 1024;

  enum class Read { Line, End, TooLong };

  explicit LineInput(std::FILE* input) : input_(input) {}

  // The next line into `line`. TooLong leaves the stream at the line's end
  // with `line` emptied.
  Read next(std::string& line);

 private:
  std::FILE* input_;
  std::string buffer_;
  size_t start_ = 0;
  bool ended_ = false;
};

}  // namespace nlx::mirtaq
