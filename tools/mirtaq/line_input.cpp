#include "tools/mirtaq/line_input.h"

namespace nlx::mirtaq {

namespace {
constexpr size_t kBlock = 64 * 1024;
}  // namespace

LineInput::Read LineInput::next(std::string& line) {
  line.clear();
  bool tooLong = false;
  // Bytes from start_ up to here hold no line feed.
  size_t scanned = start_;
  for (;;) {
    const size_t end = buffer_.find('\n', scanned);
    if (end != std::string::npos) {
      const size_t length = end + 1 - start_;
      tooLong = tooLong || length > kMaxLineBytes;
      if (!tooLong) line.assign(buffer_, start_, length);
      start_ = end + 1;
      return tooLong ? Read::TooLong : Read::Line;
    }
    if (buffer_.size() - start_ > kMaxLineBytes) {
      // Past the bound: the rest of this line is read through and dropped.
      tooLong = true;
      buffer_.clear();
      start_ = 0;
    }
    if (ended_) {
      if (start_ == buffer_.size() && !tooLong) return Read::End;
      if (!tooLong) line.assign(buffer_, start_, std::string::npos);
      buffer_.clear();
      start_ = 0;
      return tooLong ? Read::TooLong : Read::Line;
    }
    if (start_ > 0) {
      buffer_.erase(0, start_);
      start_ = 0;
    }
    scanned = buffer_.size();
    buffer_.resize(scanned + kBlock);
    const size_t got = std::fread(buffer_.data() + scanned, 1, kBlock, input_);
    buffer_.resize(scanned + got);
    if (got == 0) ended_ = true;
  }
}

}  // namespace nlx::mirtaq
