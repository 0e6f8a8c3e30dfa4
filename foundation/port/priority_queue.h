#pragma once
// An unbounded blocking queue between threads whose elements carry a
// priority: a write goes after the last element of equal or higher priority,
// a read takes the first element. Closing makes writes fail and lets reads
// drain what is left; flushing drops every element.
//
// A queue has one reader, which is taken to be busy with what read()
// returned until it calls read() again. While it is idle, a writer may take
// its turn instead of writing (writeOrTakeTurn) and handle the element on
// its own thread: the element then reaches its handler without a wake-up of
// the reader, and no read returns anything until the turn ends. What others
// write meanwhile waits for the holder of the turn to take it, or for the
// reader once the turn ends; only then is the reader woken.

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
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      if (closed_) throw QueueClosedError();
      insertLocked(std::move(value), priority);
      // A turn in progress wakes the reader when it ends.
      wake = !turnTaken_;
    }
    if (wake) available_.notify_one();
  }

  // Takes the reader's turn when the queue is open and empty, the reader is
  // idle and no other writer holds the turn: true, and the caller must
  // handle `value` itself as the reader would and then call endTurn().
  // Otherwise writes a copy of `value` as write() does and answers false.
  // Throws QueueClosedError when the queue is closed.
  bool writeOrTakeTurn(const T& value, int priority) {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      if (closed_) throw QueueClosedError();
      if (elements_.empty() && !turnTaken_ && !readerBusy_.load(std::memory_order_acquire)) {
        turnTaken_ = true;
        ready_.store(false, std::memory_order_release);
        return true;
      }
      insertLocked(T(value), priority);
      wake = !turnTaken_;
    }
    if (wake) available_.notify_one();
    return false;
  }

  // For the holder of the turn: takes the first element written while it
  // holds the turn, which it then handles as the reader would; false when
  // there is none.
  bool takeInTurn(T& value) {
    std::lock_guard lock(mutex_);
    if (elements_.empty()) return false;
    value = std::move(elements_.front().value);
    elements_.pop_front();
    return true;
  }

  // Ends the turn taken by writeOrTakeTurn and lets the reader have what was
  // written meanwhile and not taken (and learn of a close).
  void endTurn() {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      turnTaken_ = false;
      updateReadyLocked();
      wake = closed_ || !elements_.empty();
    }
    if (wake) available_.notify_one();
  }

  // Blocks while the queue is open and empty, and while a writer holds the
  // reader's turn. Throws QueueClosedError when the queue is closed and
  // empty (once no turn is held).
  T read() {
    // What the reader took last is done with: a writer may take its turn,
    // and sees what the reader did with it.
    readerBusy_.store(false, std::memory_order_release);
    // A writer usually follows soon: watch for it a moment before blocking.
    spinUntil([this] { return ready_.load(std::memory_order_acquire); });
    std::unique_lock lock(mutex_);
    available_.wait(lock, [this] { return readableLocked(); });
    if (elements_.empty()) throw QueueClosedError();
    T value = std::move(elements_.front().value);
    elements_.pop_front();
    readerBusy_.store(true, std::memory_order_relaxed);
    updateReadyLocked();
    return value;
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      updateReadyLocked();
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
      updateReadyLocked();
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

  void insertLocked(T value, int priority) {
    auto position = elements_.end();
    // Most writes carry one priority: scan from the back.
    while (position != elements_.begin() && std::prev(position)->priority < priority) --position;
    elements_.insert(position, Element{priority, std::move(value)});
    updateReadyLocked();
  }
  bool readableLocked() const { return !turnTaken_ && (closed_ || !elements_.empty()); }
  void updateReadyLocked() { ready_.store(readableLocked(), std::memory_order_release); }

  mutable std::mutex mutex_;
  std::condition_variable available_;
  std::deque<Element> elements_;
  bool closed_ = false;
  // A writer handles an element in the reader's stead.
  bool turnTaken_ = false;
  // The reader handles what read() returned last. Set under the mutex, so
  // that a writer taking the turn sees it; cleared without, at the next read.
  std::atomic<bool> readerBusy_{false};
  // Whether a read would return at once (an element, or the queue closed).
  std::atomic<bool> ready_{false};
};

}  // namespace nlx
