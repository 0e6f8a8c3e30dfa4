#pragma once
// The in-process message bus. Every participant is a node owning one queue;
// a queue subscribes to message types (compared without case) or to "*".
// The bus closes when the last essential queue leaves, and offers a shutdown
// event on which any number of threads can wait.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "foundation/text.h"
#include "foundation/port/event.h"
#include "foundation/port/priority_queue.h"
#include "foundation/port/rw_lock.h"
#include "sender/message.h"

namespace nlx {

// What handles a queue's messages on the publishing thread while the
// queue's reader is idle, sparing the wake-ups of handing them over.
class DirectConsumer {
 public:
  virtual ~DirectConsumer() = default;
  // Handles `message` as the queue's reader would, on the calling thread,
  // while no other thread handles a message of the queue.
  virtual void consume(MessagePtr& message) noexcept = 0;
};

class MessageQueue : public BlockingPriorityQueue<MessagePtr> {
 public:
  bool essential = true;

  // Lets a publish that asks for it hand a message to `consumer` (null:
  // none) on its own thread while the reader is idle. The consumer must
  // outlive the reader's last read.
  void setDirectConsumer(DirectConsumer* consumer) { direct_.store(consumer, std::memory_order_release); }
  DirectConsumer* directConsumer() const { return direct_.load(std::memory_order_acquire); }

 private:
  std::atomic<DirectConsumer*> direct_{nullptr};
};

class ZMBBus {
 public:
  ZMBBus() = default;
  virtual ~ZMBBus() = default;
  ZMBBus(const ZMBBus&) = delete;
  ZMBBus& operator=(const ZMBBus&) = delete;

  // Subscribes `queue` to each type (once per type) and registers it.
  void subscribe(const std::vector<UnicodeString>& types, MessageQueue* queue);
  // Removes `queue`; when no essential queue remains, closes and flushes the
  // others and shuts the bus down.
  void unsubscribe(MessageQueue* queue);
  // Writes a reference into each queue of the message's type, then of "*";
  // answers the number written. Consumes `message`. Throws InvalidPointerError
  // for an empty pointer and NLX_Exception 0006E when the bus is shut down.
  // With `direct`, the first of those queues that has a direct consumer and
  // an idle reader gets the message handed to its consumer on this thread
  // instead, before publish returns (counted as written).
  uint32_t publish(MessagePtr& message, int32_t priority, bool direct = false);
  // A queue whose reader's turn a publish took, with the consumer to hand
  // the message to.
  struct Turn {
    MessageQueue* queue = nullptr;
    DirectConsumer* consumer = nullptr;
  };
  // Writes a reference into each queue of `type`; with `turn`, while it is
  // empty, the first queue whose reader's turn can be taken for the message
  // (see publish) is put there instead.
  uint32_t deliver(const MessagePtr& message, const UnicodeString& type, int32_t priority, Turn* turn = nullptr);
  // Closes and flushes every queue and marks the bus shut down.
  void shutdown();
  bool isRunning() const { return !stopped_.isSet(); }
  // Waits up to `milliseconds` for the shutdown; answers whether it happened.
  bool waitForShutdown(uint32_t milliseconds) const { return stopped_.waitFor(milliseconds); }

 private:
  void closeAllLocked();

  ReadersWriterLock lock_;
  Event stopped_;
  std::map<UnicodeString, std::vector<MessageQueue*>, TypeKeyLess> subscriptions_;
  std::vector<MessageQueue*> queues_;
};

// A node's connection to the bus: its queue, unsubscribed when it goes.
class ZMBBusInterface {
 public:
  explicit ZMBBusInterface(ZMBBus* bus) : bus_(bus) {}
  virtual ~ZMBBusInterface();
  ZMBBusInterface(const ZMBBusInterface&) = delete;
  ZMBBusInterface& operator=(const ZMBBusInterface&) = delete;

  // The next message; blocks while the queue is open and empty. Throws
  // NLX_Exception 0006E when the queue is closed and empty.
  MessagePtr read();

  MessageQueue& queue() { return queue_; }
  ZMBBus* bus() const { return bus_; }

 private:
  MessageQueue queue_;
  ZMBBus* bus_;
};

// A participant of the bus with an essential queue subscribed to nothing.
class BusNode {
 public:
  explicit BusNode(ZMBBus* bus);
  virtual ~BusNode();
  BusNode(const BusNode&) = delete;
  BusNode& operator=(const BusNode&) = delete;

  // The body of the node's thread.
  virtual void run() = 0;

  // Makes the node's queue non-essential and subscribes it to every type
  // ("*"), as the output node does.
  void subscribeToAllTypes();

  ZMBBusInterface& busInterface() { return *interface_; }
  ZMBBus* bus() const { return interface_->bus(); }

 private:
  std::unique_ptr<ZMBBusInterface> interface_;
};

}  // namespace nlx
