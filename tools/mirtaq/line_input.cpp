#include "tools/mirtaq/line_input.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
    const void* found = scanned < filled_ ? std::memchr(buffer_.data() + scanned, '\n', filled_ - scanned) : nullptr;
    if (found != nullptr) {
      const size_t end = static_cast<size_t>(static_cast<const char*>(found) - buffer_.data());
      const size_t length = end + 1 - start_;
      tooLong = tooLong || length > kMaxLineBytes;
      if (!tooLong) line.assign(buffer_, start_, length);
      start_ = end + 1;
      return tooLong ? Read::TooLong : Read::Line;
    }
    if (filled_ - start_ > kMaxLineBytes) {
      // Past the bound: the rest of this line is read through and dropped.
      tooLong = true;
      filled_ = start_ = 0;
    }
    if (ended_) {
      if (start_ == filled_ && !tooLong) return Read::End;
      if (!tooLong) line.assign(buffer_, start_, filled_ - start_);
      filled_ = start_ = 0;
      return tooLong ? Read::TooLong : Read::Line;
    }
    if (start_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + start_, filled_ - start_);
      filled_ -= start_;
      start_ = 0;
    }
    scanned = filled_;
    readSome();
  }
}

void LineInput::readSome() {
  // The buffer only grows (up to a longest line and a block): a read of a
  // few bytes costs no clearing of a whole block.
  if (buffer_.size() < filled_ + kBlock) buffer_.resize(filled_ + kBlock);
  for (;;) {
    pollfd watched[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    if (::poll(watched, stopFd_ >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      ended_ = true;
      return;
    }
    if (stopFd_ >= 0 && watched[1].revents != 0) {
      ended_ = true;
      return;
    }
    const ssize_t got = ::read(fd_, buffer_.data() + filled_, kBlock);
    if (got > 0) {
      filled_ += static_cast<size_t>(got);
      return;
    }
    if (got == 0) {
      ended_ = true;
      return;
    }
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    error_ = errno;
    ended_ = true;
    return;
  }
}

}  // namespace nlx::mirtaq
