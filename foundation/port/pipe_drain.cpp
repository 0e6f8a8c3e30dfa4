#include "foundation/port/pipe_drain.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>

namespace nlx {

namespace {
constexpr int kFirstWaitMs = 1;
constexpr int kLongestWaitMs = 20;
}  // namespace

bool waitUntilPipeDrained(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode)) return true;
  int waitMs = kFirstWaitMs;
  bool readerGone = false;
  for (;;) {
    int unread = 0;
    if (::ioctl(fd, FIONREAD, &unread) != 0 || unread <= 0) return true;
    // Looked at after the count: a reader that took everything and then
    // left has not lost anything.
    if (readerGone) return false;
    // With no events asked for, poll still reports a reader that has gone.
    pollfd descriptor{fd, 0, 0};
    readerGone = ::poll(&descriptor, 1, waitMs) > 0 && (descriptor.revents & (POLLERR | POLLHUP)) != 0;
    waitMs = std::min(waitMs * 2, kLongestWaitMs);
  }
}

}  // namespace nlx
