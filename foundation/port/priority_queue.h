#pragma once
// An unbounded blocking queue between threads whose elements carry a
// priority: a write goes after the last element of equal or higher priority,
// a read takes the first element. Closing makes writes fail and lets reads
// drain what is left; flushing drops every element.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "foundation/port/spin_wait.h"
#include "foundation/port/vendor_error.h"

namespace nlx {

template <class T>
class BlockingPriorityQueue {
 public:
  BlockingPriorityQueue() = default;
  BlockingPriorityQueue(const BlockingPriorityQueue&) = delete;
  BlockingPriorityQueue& operator=(const BlockingPriorityQueue&) = delete;

  // Throws QueueClosedError when the queue is closed.
  void write(T value, int priority) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) throw QueueClosedError();
      auto position = elements_.end();
      // Most writes carry one priority: scan from the back.
      while (position != elements_.begin() && std::prev(position)->priority < priority) --position;
      elements_.insert(position, Element{priority, std::move(value)});
      ready_.store(true, std::memory_order_release);
    }
    available_.notify_one();
  }

  // Blocks while the queue is open and empty. Throws QueueClosedError when
  // the queue is closed and empty.
  T read() {
    // A writer usually follows soon: watch for it a moment before blocking.
    spinUntil([this] { return ready_.load(std::memory_order_acquire); });
    std::unique_lock lock(mutex_);
    available_.wait(lock, [this] { return closed_ || !elements_.empty(); });
    if (elements_.empty()) throw QueueClosedError();
    T value = std::move(elements_.front().value);
    elements_.pop_front();
    ready_.store(closed_ || !elements_.empty(), std::memory_order_release);
    return value;
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      ready_.store(true, std::memory_order_release);
    }
    available_.notify_all();
  }

  bool isOpen() const {
    std::lock_guard lock(mutex_);
    return !closed_;
  }

  // Drops every element. The elements are destroyed outside the lock, so
  // their destructors may do what they like.
  void flush() {
    std::deque<Element> dropped;
    {
      std::lock_guard lock(mutex_);
      dropped.swap(elements_);
      ready_.store(closed_, std::memory_order_release);
    }
  }

  size_t entries() const {
    std::lock_guard lock(mutex_);
    return elements_.size();
  }

 private:
  struct Element {
    int priority;
    T value;
  };
  mutable std::mutex mutex_;
  std::condition_variable available_;
  std::deque<Element> elements_;
  bool closed_ = false;
  // Whether a read would return at once (an element, or the queue closed).
  std::atomic<bool> ready_{false};
};

}  // namespace nlx
