#pragma once
// The connections of one listening socket, shared by a number of worker
// threads without a thread per connection. Connections waiting for their
// next request (new ones and those given back between requests) are watched
// together; a worker takes one only once it has something to read, so that
// a connection that stays silent never holds a worker, and a connection
// silent for longer than the idle limit is closed (one that has sent
// something waits for a worker however long that takes). Workers that wait
// use no CPU: they block until a connection is readable, a connection
// arrives, a time limit falls due or the pool stops.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "foundation/port/socket.h"

namespace nlx {

class ConnectionPool {
 public:
  // Watches `listener` (not owned; it must outlive the pool) for new
  // connections and closes a connection left idle for `idleLimitMs` (at
  // least 1). Throws SocketError when the system cannot watch.
  ConnectionPool(SocketListener& listener, uint32_t idleLimitMs);
  // Closes every connection the pool holds.
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // Blocks until a watched connection has bytes to read (or its end) and
  // hands it to the caller alone: true, with `isNew` telling whether it has
  // not been taken before. False once the pool is stopped. Any number of
  // threads may wait at once; between them they accept new connections and
  // close the idle ones. Throws SocketError when accepting fails for a
  // reason other than an empty queue (such as too many open files); new
  // connections are then left waiting for a moment.
  bool take(SocketConnection& connection, bool& isNew);
  // As take(), but never waits: false at once when no connection has
  // something to read now. New connections are accepted on the way, so that
  // one that has sent something counts.
  bool tryTake(SocketConnection& connection, bool& isNew);
  // Whether some thread waits in take() now, and so will be handed what
  // comes next.
  bool hasWaitingTaker() const { return waiting_.load(std::memory_order_relaxed) > 0; }

  enum class Waited { Held, Pool, Neither };
  // Waits up to `milliseconds` until `held`, a connection the caller serves,
  // has input (Held) or tryTake() may find something (Pool, which wins when
  // both are so); Neither when the time passed first.
  Waited waitWith(const SocketConnection& held, uint32_t milliseconds) const;

  // Watches `connection`, which has nothing buffered unread, for its next
  // request; its idle time starts now. After stop() it is closed instead.
  void giveBack(SocketConnection connection);

  // Ends every take(), now and later, and closes the watched connections
  // without waiting for unsent bytes.
  void stop();

 private:
  using Clock = std::chrono::steady_clock;

  struct Watched {
    SocketConnection connection;
    Clock::time_point idleUntil;
    bool isNew;
  };

  // take() when `wait`, else tryTake().
  bool takeNext(SocketConnection& connection, bool& isNew, bool wait);
  // Watches `connection` under a new key, until its idle time is up.
  void watch(SocketConnection connection, bool isNew);
  // Accepts every pending connection, then watches the listener again.
  void acceptPending();
  // Closes the connections whose idle time is up and watches the listener
  // again when its pause is over. Called with the lock held.
  void settleDueLocked(Clock::time_point now);
  // Milliseconds until the next due time; -1 when nothing is due. Called
  // with the lock held.
  int millisUntilDueLocked(Clock::time_point now) const;
  // Makes one waiting thread return from its wait.
  void wakeOne() const;
  void armListener(int operation) const;

  SocketListener& listener_;
  const std::chrono::milliseconds idleLimit_;
  int poll_ = -1;
  int wake_ = -1;

  std::atomic<int> waiting_{0};
  mutable std::mutex lock_;
  bool stopped_ = false;
  // Whether a thread waits with the next due time as its limit: only one
  // does, so that a due time wakes one thread and not all. The others wait
  // without a limit; a thread that comes to wait while none keeps the time
  // takes it on, so a due time may pass unnoticed while every worker serves.
  bool timerTaken_ = false;
  uint64_t nextKey_ = 0;
  std::map<uint64_t, Watched> watched_;
  std::set<std::pair<Clock::time_point, uint64_t>> byIdleTime_;
  // While set, new connections wait in the listener's queue.
  bool listenerPaused_ = false;
  Clock::time_point pausedUntil_;
};

}  // namespace nlx
