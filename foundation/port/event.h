#pragma once
// A flag that threads can wait on. Setting it wakes every waiter; testing it
// never takes it from anyone, so any number of threads can watch one event.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "foundation/port/spin_wait.h"

namespace nlx {

class Event {
 public:
  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void set() {
    {
      std::lock_guard lock(mutex_);
      set_.store(true, std::memory_order_release);
    }
    changed_.notify_all();
  }
  void reset() {
    std::lock_guard lock(mutex_);
    set_.store(false, std::memory_order_release);
  }
  bool isSet() const { return set_.load(std::memory_order_acquire); }
  // Blocks until the event is set.
  void wait() const {
    if (spinUntil([this] { return isSet(); })) return;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return isSet(); });
  }
  // Waits up to `milliseconds`; answers whether the event is set.
  bool waitFor(unsigned milliseconds) const {
    if (milliseconds > 0 && spinUntil([this] { return isSet(); })) return true;
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return isSet(); });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  // Written under the mutex, so that a waiter cannot miss the notification;
  // atomic, so that testing it takes no lock.
  std::atomic<bool> set_{false};
};

}  // namespace nlx
