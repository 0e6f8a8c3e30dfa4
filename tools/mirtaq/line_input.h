#pragma once
// Standard input as whole lines, each with its line end as it came. A line is
// bounded: a longer one is refused rather than held or split into pieces.
// Each line is handed on as soon as its line end has arrived: a producer
// that writes a line and stays open sees it taken at once.

#include <cstddef>
#include <cstdio>
#include <string>

namespace nlx::mirtaq {

class LineInput {
 public:
  // The longest line taken, line end included.
  static constexpr size_t kMaxLineBytes = 16 * 1024 * 1024;

  enum class Read { Line, End, TooLong };

  // Reads the descriptor of `input` directly, so nothing may have been read
  // from `input` through stdio. Once `stopFd` (when not -1) is readable, no
  // more is read: the lines already taken are handed on, then the piece of
  // a line not yet ended as a last line, then End.
  explicit LineInput(std::FILE* input, int stopFd = -1) : fd_(::fileno(input)), stopFd_(stopFd) {}

  // The next line into `line`. TooLong leaves the stream at the line's end
  // with `line` emptied.
  Read next(std::string& line);

  // The errno of a read that failed and so ended the input; 0 when none did.
  int error() const { return error_; }

 private:
  // One read of what the input has, appended to buffer_; waits only until
  // some bytes, the end or a stop have come. Sets ended_ at the end.
  void readSome();

  int fd_;
  int stopFd_;
  // Bytes [start_, filled_) of buffer_ are read and not yet handed on.
  std::string buffer_;
  size_t start_ = 0;
  size_t filled_ = 0;
  bool ended_ = false;
  int error_ = 0;
};

}  // namespace nlx::mirtaq
