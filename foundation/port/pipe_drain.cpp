#include "foundation/port/pipe_drain.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

namespace nlx {

namespace {

using std::chrono::microseconds;

constexpr microseconds kFirstPause{100};
constexpr microseconds kLongestPause{20000};

// Bytes written into `fd` that its reader has not taken: a pipe's unread
// bytes, or a socket's unsent and unread ones (for a unix socket the memory
// they hold, never less than the bytes). False when the system does not say.
bool unreadBytes(int fd, bool socket, uint64_t& unread) {
  int count = 0;
  if (::ioctl(fd, socket ? SIOCOUTQ : FIONREAD, &count) != 0) return false;
  unread = count > 0 ? static_cast<uint64_t>(count) : 0;
  return true;
}

// Whether the reader of `fd` has gone: poll reports it without any event
// being asked for.
bool readerGone(int fd) {
  pollfd descriptor{fd, 0, 0};
  return ::poll(&descriptor, 1, 0) > 0 && (descriptor.revents & (POLLERR | POLLHUP)) != 0;
}

// Sleeps `pause`, or less when the reader of `fd` leaves meanwhile, or,
// with a `readWatch` (-1 for none), reads.
void pauseWatching(int fd, int readWatch, microseconds pause) {
  pollfd descriptors[2] = {{fd, 0, 0}, {readWatch, POLLIN, 0}};
  const timespec wait{static_cast<time_t>(pause.count() / 1000000), static_cast<long>(pause.count() % 1000000) * 1000};
  ::ppoll(descriptors, readWatch >= 0 ? 2 : 1, &wait, nullptr);
}

// A watch that becomes readable each time the reader of the pipe `fd`
// reads from it or closes it; -1 where the system offers none (the watch
// goes through /proc). Waits then end as the reader reads, not after a
// pause.
int watchReads(int fd) {
  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0) return -1;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (::inotify_add_watch(watch, path.c_str(), IN_ACCESS | IN_CLOSE_NOWRITE) < 0) {
    ::close(watch);
    return -1;
  }
  return watch;
}

// Lets go of the reads the watch has seen so far.
void forgetReads(int readWatch) {
  if (readWatch < 0) return;
  char events[4096];
  while (::read(readWatch, events, sizeof events) > 0) {
  }
}

microseconds nextPause(microseconds pause) { return std::min(pause * 2, kLongestPause); }

}  // namespace

bool waitUntilPipeDrained(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode)) return true;
  for (microseconds pause = kFirstPause;; pause = nextPause(pause)) {
    // Looked at before the count: a reader that took everything and then
    // left has not lost anything.
    const bool gone = readerGone(fd);
    uint64_t unread = 0;
    if (!unreadBytes(fd, false, unread) || unread == 0) return true;
    if (gone) return false;
    pauseWatching(fd, -1, pause);
  }
}

ReaderProgress::Kind ReaderProgress::kindOf(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return Kind::Final;
  if (S_ISFIFO(status.st_mode)) return Kind::Pipe;
  return S_ISSOCK(status.st_mode) ? Kind::Socket : Kind::Final;
}

ReaderProgress::ReaderProgress(int fd)
    : fd_(fd), kind_(kindOf(fd)), readWatch_(kind_ == Kind::Pipe ? watchReads(fd) : -1) {}

ReaderProgress::~ReaderProgress() {
  if (readWatch_ >= 0) ::close(readWatch_);
}

bool ReaderProgress::takenSoFar(uint64_t& taken) const {
  // The count written is read before the unread bytes: a write that returns
  // between the two can only make the answer lower.
  const uint64_t written = written_.load(std::memory_order_acquire);
  uint64_t unread = 0;
  if (!unreadBytes(fd_, kind_ == Kind::Socket, unread)) return false;
  taken = written > unread ? written - unread : 0;
  return true;
}

ReaderProgress::Delivery ReaderProgress::settle(uint64_t mark, uint64_t taken) {
  uint64_t known = taken_.load(std::memory_order_acquire);
  while (known < taken && !taken_.compare_exchange_weak(known, taken, std::memory_order_acq_rel)) {
  }
  return mark <= taken ? Delivery::Taken : Delivery::Unread;
}

ReaderProgress::Delivery ReaderProgress::lose() {
  lost_.store(true, std::memory_order_release);
  return Delivery::Lost;
}

ReaderProgress::Delivery ReaderProgress::delivery(uint64_t mark) {
  if (kind_ == Kind::Final || mark <= taken_.load(std::memory_order_acquire)) return Delivery::Taken;
  // A descriptor the system tells nothing about has nothing to wait for.
  uint64_t taken = 0;
  if (kind_ == Kind::Pipe) {
    // A pipe keeps what its reader left unread: a count made once the
    // reader was seen gone is final.
    if (!takenSoFar(taken)) return Delivery::Taken;
    if (mark > taken && readerGone(fd_)) {
      if (!takenSoFar(taken)) return Delivery::Taken;
      if (mark > taken) return lose();
    }
    return settle(mark, taken);
  }
  // A unix socket throws away what its reader left unread when the reader
  // goes: a count holds only between two looks that both find the reader
  // still there.
  if (readerGone(fd_)) return lose();
  if (!takenSoFar(taken)) return Delivery::Taken;
  if (readerGone(fd_)) return lose();
  return settle(mark, taken);
}

ReaderProgress::Delivery ReaderProgress::waitForDelivery(uint64_t mark, uint32_t milliseconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (microseconds pause = kFirstPause;; pause = nextPause(pause)) {
    // A read after this look ends the pause below.
    forgetReads(readWatch_);
    const Delivery now = delivery(mark);
    if (now != Delivery::Unread) return now;
    const auto left = std::chrono::duration_cast<microseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Delivery::Unread;
    pauseWatching(fd_, readWatch_, std::min(pause, left));
  }
}

}  // namespace nlx
