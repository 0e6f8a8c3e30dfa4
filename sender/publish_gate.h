#pragma once
// Keeps a source to its limit of unfinished messages without making the
// source thread wait for each one. A message that arrives while the limit is
// reached is staged, and the thread that finishes a message (usually the
// output thread) publishes the oldest staged one at once: it reaches the
// output without a wake-up of the source in between, and parsing the next
// messages overlaps with writing this one even with one message in flight.
// The source waits only when its stage is full, and is woken when the stage
// has drained to half, not once per message.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "sender/bus.h"
#include "sender/message.h"

namespace nlx {

class PublishGate : public FinishedListener {
 public:
  PublishGate(ZMBBus* bus, int32_t priority);
  PublishGate(const PublishGate&) = delete;
  PublishGate& operator=(const PublishGate&) = delete;
  ~PublishGate() override;

  // At most `unfinished` published messages not yet finished, and at most
  // `staged` waiting behind them (each at least 1), whose records hold at
  // most `stagedBytes` between them (one message is always let in).
  void setLimits(uint64_t unfinished, uint64_t staged, uint64_t stagedBytes);

  // Publishes `message` now when the limit allows, else stages it, weighing
  // `bytes`. The caller keeps a reference of its own (the pending one).
  // With `direct`, a message published now may be handled on the calling
  // thread before submit returns (ZMBBus::publish). Throws what the bus's
  // publish throws (0006E when it is shut down).
  void submit(MessagePtr message, uint64_t bytes = 0, bool direct = false);
  // Publishes `message` now whatever the limit: a message published again.
  void publishNow(MessagePtr message);

  // Whether another message may be staged.
  bool hasRoom() const;
  // Waits up to `milliseconds` for room; answers whether there is.
  bool waitForRoom(uint32_t milliseconds);
  // Lets go of the staged messages; they are never published.
  void dropStaged();

  uint64_t unfinishedCount() const;
  uint64_t stagedCount() const;

  // A published message finished: publishes the oldest staged message when
  // the bus runs, and wakes a source waiting for room once the stage is half
  // empty.
  void messageFinished() noexcept override;

 private:
  // Publishes a message already counted as unfinished.
  void publishCounted(MessagePtr& message, bool direct = false);
  bool roomLocked() const;

  struct Staged {
    MessagePtr message;
    uint64_t bytes;
  };

  ZMBBus* bus_;
  const int32_t priority_;
  mutable std::mutex mutex_;
  std::condition_variable room_;
  std::deque<Staged> staged_;
  uint64_t stagedBytes_ = 0;
  uint64_t unfinished_ = 0;
  uint64_t maxUnfinished_ = 1;
  uint64_t maxStaged_ = 1;
  uint64_t maxStagedBytes_ = UINT64_MAX;
  bool sourceWaiting_ = false;
};

}  // namespace nlx
