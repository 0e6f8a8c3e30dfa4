#include "sender/line_reader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace nlx {

LineReader::LineReader(int fd, size_t blockSize) : fd_(fd), block_(blockSize) {}

LineReader::Status LineReader::readLine(std::string& line, const std::function<bool()>& keepWaiting,
                                        int pollMillis) {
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
    bool interrupted = false;
    if (!fill(keepWaiting, pollMillis, interrupted)) {
      if (interrupted) return Status::Interrupted;
      ended_ = true;
    }
  }
}

bool LineReader::fill(const std::function<bool()>& keepWaiting, int pollMillis, bool& interrupted) {
  for (;;) {
    pollfd descriptor{fd_, POLLIN, 0};
    const int ready = ::poll(&descriptor, 1, pollMillis);
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) {
      if (keepWaiting && !keepWaiting()) {
        interrupted = true;
        return false;
      }
      continue;
    }
    const ssize_t n = ::read(fd_, block_.data(), block_.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    if (n == 0) return false;
    buffer_.append(block_.data(), static_cast<size_t>(n));
    return true;
  }
}

}  // namespace nlx
