#pragma once
// A flag that threads can wait on. Setting it wakes every waiter; testing it
// never takes it from anyone, so any number of threads can watch one event.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace nlx {

class Event {
 public:
  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void set() {
    {
      std::lock_guard lock(mutex_);
      set_ = true;
    }
    changed_.notify_all();
  }
  void reset() {
    std::lock_guard lock(mutex_);
    set_ = false;
  }
  bool isSet() const {
    std::lock_guard lock(mutex_);
    return set_;
  }
  // Blocks until the event is set.
  void wait() const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return set_; });
  }
  // Waits up to `milliseconds`; answers whether the event is set.
  bool waitFor(unsigned milliseconds) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return set_; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool set_ = false;
};

}  // namespace nlx
