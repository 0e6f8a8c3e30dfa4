#include "sender/line_reader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace nlx {

LineReader::LineReader(BlockSource source, size_t blockSize)
    : source_(std::move(source)), block_(blockSize > 0 ? blockSize : 1) {}

LineReader::Status LineReader::readLine(std::string& line) {
  size_t searchFrom = start_;
  for (;;) {
    const size_t end = buffer_.find('\n', searchFrom);
    if (end != std::string::npos) {
      line.assign(buffer_, start_, end - start_);
      start_ = end + 1;
      return Status::Line;
    }
    searchFrom = buffer_.size();
    if (ended_) {
      if (start_ == buffer_.size()) return Status::EndOfInput;
      line.assign(buffer_, start_, std::string::npos);
      start_ = buffer_.size();
      return Status::Line;
    }
    // Keep the unread tail only; the consumed head goes before reading more.
    if (start_ > 0) {
      buffer_.erase(0, start_);
      searchFrom -= start_;
      start_ = 0;
    }
    const ssize_t n = source_(block_.data(), block_.size());
    if (n < 0) return Status::Interrupted;
    if (n == 0) {
      ended_ = true;
    } else {
      buffer_.append(block_.data(), static_cast<size_t>(n));
    }
  }
}

bool LineReader::lineWaiting() const {
  return ended_ || buffer_.find('\n', start_) != std::string::npos;
}

LineReader::BlockSource pollingBlockSource(int fd, std::function<bool()> keepWaiting, int pollMillis) {
  return [fd, keepWaiting = std::move(keepWaiting), pollMillis](char* buffer, size_t size) -> ssize_t {
    for (;;) {
      pollfd descriptor{fd, POLLIN, 0};
      const int ready = ::poll(&descriptor, 1, pollMillis);
      if (ready < 0 && errno != EINTR) return 0;
      if (ready <= 0) {
        if (keepWaiting && !keepWaiting()) return -1;
        continue;
      }
      const ssize_t n = ::read(fd, buffer, size);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return 0;
      }
      return n;
    }
  };
}

}  // namespace nlx
