#include "sender/publish_gate.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace nlx {

PublishGate::PublishGate(ZMBBus* bus, int32_t priority) : bus_(bus), priority_(priority) {}

PublishGate::~PublishGate() { dropStaged(); }

void PublishGate::setLimits(uint64_t unfinished, uint64_t staged, uint64_t stagedBytes) {
  std::lock_guard guard(mutex_);
  maxUnfinished_ = std::max<uint64_t>(unfinished, 1);
  maxStaged_ = std::max<uint64_t>(staged, 1);
  maxStagedBytes_ = stagedBytes;
}

void PublishGate::submit(MessagePtr message, uint64_t bytes, bool direct) {
  {
    std::lock_guard guard(mutex_);
    // Staged messages go first: a newer one never overtakes them.
    if (unfinished_ >= maxUnfinished_ || !staged_.empty()) {
      staged_.push_back({std::move(message), bytes});
      stagedBytes_ += bytes;
      return;
    }
    ++unfinished_;
  }
  publishCounted(message, direct);
}

void PublishGate::publishNow(MessagePtr message) {
  {
    std::lock_guard guard(mutex_);
    ++unfinished_;
  }
  publishCounted(message);
}

void PublishGate::publishCounted(MessagePtr& message, bool direct) {
  // The listener is in place before the output can see the message. Should
  // the publish fail, dropping the bus's reference finishes the message and
  // the listener takes it off the unfinished count again.
  message->setFinishedListener(this);
  bus_->publish(message, priority_, direct);
}

bool PublishGate::roomLocked() const {
  return staged_.empty() || (staged_.size() < maxStaged_ && stagedBytes_ < maxStagedBytes_);
}

bool PublishGate::hasRoom() const {
  std::lock_guard guard(mutex_);
  return roomLocked();
}

bool PublishGate::waitForRoom(uint32_t milliseconds) {
  std::unique_lock lock(mutex_);
  if (roomLocked()) return true;
  if (milliseconds == 0) return false;
  sourceWaiting_ = true;
  room_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return roomLocked(); });
  sourceWaiting_ = false;
  return roomLocked();
}

void PublishGate::dropStaged() {
  std::deque<Staged> dropped;
  {
    std::lock_guard guard(mutex_);
    dropped.swap(staged_);
    stagedBytes_ = 0;
  }
  // Released here, outside the lock: a staged message has no listener.
}

uint64_t PublishGate::unfinishedCount() const {
  std::lock_guard guard(mutex_);
  return unfinished_;
}

uint64_t PublishGate::stagedCount() const {
  std::lock_guard guard(mutex_);
  return staged_.size();
}

void PublishGate::messageFinished() noexcept {
  MessagePtr next;
  bool wake = false;
  {
    std::lock_guard guard(mutex_);
    if (unfinished_ > 0) --unfinished_;
    // Once the bus is shut down nothing more is published; its queues are
    // being flushed, possibly on this very thread, under the bus's lock.
    if (!staged_.empty() && unfinished_ < maxUnfinished_ && bus_->isRunning()) {
      next = std::move(staged_.front().message);
      stagedBytes_ -= staged_.front().bytes;
      staged_.pop_front();
      ++unfinished_;
    }
    wake = sourceWaiting_ && staged_.size() <= maxStaged_ / 2 && stagedBytes_ <= maxStagedBytes_ / 2;
  }
  if (wake) room_.notify_one();
  if (!next) return;
  try {
    publishCounted(next);
  } catch (...) {
    // The bus shut down meanwhile: the message stays with its source,
    // unsettled, as every message the bus let go of.
  }
}

}  // namespace nlx
