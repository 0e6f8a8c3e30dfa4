#include "foundation/port/connection_pool.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace nlx {

namespace {

// The keys of the two descriptors that are not connections.
constexpr uint64_t kWakeKey = std::numeric_limits<uint64_t>::max();
constexpr uint64_t kListenerKey = kWakeKey - 1;

// How long new connections wait in the listener's queue after accepting failed.
constexpr std::chrono::milliseconds kAcceptPause{100};

constexpr uint32_t kConnectionEvents = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;

std::string systemText(const char* call, int error) { return std::string(call) + ": " + std::strerror(error); }

}  // namespace

ConnectionPool::ConnectionPool(SocketListener& listener, uint32_t idleLimitMs)
    : listener_(listener), idleLimit_(idleLimitMs == 0 ? 1 : idleLimitMs) {
  poll_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (poll_ < 0) throw SocketError(systemText("epoll_create1", errno));
  wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = kWakeKey;
  if (wake_ < 0 || ::epoll_ctl(poll_, EPOLL_CTL_ADD, wake_, &event) != 0) {
    const int error = errno;
    if (wake_ >= 0) ::close(wake_);
    ::close(poll_);
    throw SocketError(systemText("eventfd", error));
  }
  try {
    armListener(EPOLL_CTL_ADD);
  } catch (...) {
    ::close(wake_);
    ::close(poll_);
    throw;
  }
}

ConnectionPool::~ConnectionPool() {
  stop();
  ::close(wake_);
  ::close(poll_);
}

void ConnectionPool::armListener(int operation) const {
  // One-shot: the one thread that is told of new connections accepts them
  // all and then watches the listener again, so that the others sleep on.
  epoll_event event{};
  event.events = EPOLLIN | EPOLLONESHOT;
  event.data.u64 = kListenerKey;
  if (::epoll_ctl(poll_, operation, listener_.fd(), &event) != 0) throw SocketError(systemText("epoll_ctl", errno));
}

void ConnectionPool::wakeOne() const {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
}

ConnectionPool::Waited ConnectionPool::waitWith(const SocketConnection& held, uint32_t milliseconds) const {
  // The pool's own descriptor is readable while it has events to hand over.
  pollfd descriptors[2] = {{held.fd(), POLLIN, 0}, {poll_, POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(descriptors, 2, static_cast<int>(milliseconds));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return Waited::Neither;
    if (descriptors[1].revents != 0) return Waited::Pool;
    return Waited::Held;
  }
}

bool ConnectionPool::take(SocketConnection& connection, bool& isNew) { return takeNext(connection, isNew, true); }

bool ConnectionPool::tryTake(SocketConnection& connection, bool& isNew) {
  return takeNext(connection, isNew, false);
}

bool ConnectionPool::takeNext(SocketConnection& connection, bool& isNew, bool wait) {
  for (;;) {
    int timeout = wait ? -1 : 0;
    bool timer = false;
    // A look without waiting leaves the due times to the threads that wait
    // (and learns of a stop through the wake-up), so that it costs no lock
    // when nothing is there.
    if (wait) {
      std::lock_guard guard(lock_);
      if (stopped_) return false;
      const Clock::time_point now = Clock::now();
      settleDueLocked(now);
      const int due = millisUntilDueLocked(now);
      if (due >= 0 && !timerTaken_) {
        timerTaken_ = true;
        timer = true;
        timeout = due;
      }
    }
    epoll_event event{};
    if (wait) waiting_.fetch_add(1, std::memory_order_relaxed);
    const int ready = ::epoll_wait(poll_, &event, 1, timeout);
    const int error = errno;
    if (wait) waiting_.fetch_sub(1, std::memory_order_relaxed);
    if (timer) {
      std::lock_guard guard(lock_);
      timerTaken_ = false;
    }
    if (ready < 0) {
      if (error == EINTR) continue;
      throw SocketError(systemText("epoll_wait", error));
    }
    if (ready == 0) {
      if (!wait) return false;
      continue;
    }

    const uint64_t key = event.data.u64;
    if (key == kWakeKey) {
      std::lock_guard guard(lock_);
      if (stopped_) {
        // Every waiting thread is to return: pass the wake-up on.
        wakeOne();
        return false;
      }
      uint64_t count = 0;
      [[maybe_unused]] const ssize_t read = ::read(wake_, &count, sizeof count);
      continue;
    }
    if (key == kListenerKey) {
      acceptPending();
      continue;
    }
    std::lock_guard guard(lock_);
    const auto found = watched_.find(key);
    // Closed as idle, or at the stop, since the event was reported.
    if (found == watched_.end()) continue;
    byIdleTime_.erase({found->second.idleUntil, key});
    // Unwatched while it is served: the system then does not report each
    // arriving segment to the pool, only to the worker.
    ::epoll_ctl(poll_, EPOLL_CTL_DEL, found->second.connection.fd(), nullptr);
    connection = std::move(found->second.connection);
    isNew = found->second.isNew;
    watched_.erase(found);
    // The time is kept on by the next thread to wait: handing it on at once
    // would cost a second wake-up for nearly every connection handed over.
    return true;
  }
}

void ConnectionPool::giveBack(SocketConnection connection) { watch(std::move(connection), false); }

void ConnectionPool::watch(SocketConnection connection, bool isNew) {
  // The descriptor is registered under the lock, so that it cannot be closed
  // (and its number given to another connection) in between.
  std::lock_guard guard(lock_);
  if (stopped_) {
    connection.closeWithoutWaiting();
    return;
  }
  const int fd = connection.fd();
  const uint64_t key = nextKey_++;
  epoll_event event{};
  event.events = kConnectionEvents;
  event.data.u64 = key;
  const int rc = ::epoll_ctl(poll_, EPOLL_CTL_ADD, fd, &event);
  if (rc != 0) {
    // A connection that cannot be watched cannot be served.
    connection.closeWithoutWaiting();
    return;
  }
  const Clock::time_point idleUntil = Clock::now() + idleLimit_;
  watched_.emplace(key, Watched{std::move(connection), idleUntil, isNew});
  byIdleTime_.emplace(idleUntil, key);
}

void ConnectionPool::acceptPending() {
  for (;;) {
    SocketConnection accepted;
    try {
      accepted = listener_.accept();
    } catch (const SocketError&) {
      std::lock_guard guard(lock_);
      // The listener may have stopped listening with the pool: nothing is
      // left to accept.
      if (stopped_) return;
      // Such as too many open files: accepting again at once would fail
      // again, so the listener is left unwatched for a moment.
      listenerPaused_ = true;
      pausedUntil_ = Clock::now() + kAcceptPause;
      throw;
    }
    if (!accepted.isValid()) break;
    watch(std::move(accepted), true);
  }
  std::lock_guard guard(lock_);
  if (!stopped_) armListener(EPOLL_CTL_MOD);
}

void ConnectionPool::settleDueLocked(Clock::time_point now) {
  while (!byIdleTime_.empty() && byIdleTime_.begin()->first <= now) {
    const uint64_t key = byIdleTime_.begin()->second;
    byIdleTime_.erase(byIdleTime_.begin());
    const auto found = watched_.find(key);
    if (found == watched_.end()) continue;
    // A connection that has sent something is not idle, only waiting for a
    // free worker; its event is still to be handed over.
    if (found->second.connection.waitForInput(0)) continue;
    found->second.connection.closeWithoutWaiting();
    watched_.erase(found);
  }
  if (listenerPaused_ && pausedUntil_ <= now) {
    armListener(EPOLL_CTL_MOD);
    listenerPaused_ = false;
  }
}

int ConnectionPool::millisUntilDueLocked(Clock::time_point now) const {
  bool any = false;
  Clock::time_point due = Clock::time_point::max();
  if (!byIdleTime_.empty()) {
    due = byIdleTime_.begin()->first;
    any = true;
  }
  if (listenerPaused_ && pausedUntil_ < due) {
    due = pausedUntil_;
    any = true;
  }
  if (!any) return -1;
  if (due <= now) return 0;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - now).count();
  return left > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(left);
}

void ConnectionPool::stop() {
  std::lock_guard guard(lock_);
  if (stopped_) return;
  stopped_ = true;
  for (auto& [key, watched] : watched_) watched.connection.closeWithoutWaiting();
  watched_.clear();
  byIdleTime_.clear();
  wakeOne();
}

}  // namespace nlx
