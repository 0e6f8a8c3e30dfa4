#include "sender/bus.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "foundation/exception.h"

namespace nlx {

namespace {

// The most messages of others that a publish which took a queue's turn
// hands to its consumer besides its own: each one delays its own publisher.
constexpr int32_t kMostTakenInTurn = 8;

const UnicodeString& anyType() {
  static const UnicodeString star(u"*");
  return star;
}

// 0006E, raised for a write into or a read from a closed bus.
NLX_Exception busShutDown(int32_t severity) {
  return makeException(u"0006E", u"The bus has been shut down", {}, 5, severity);
}

template <class T>
void addOnce(std::vector<T>& list, const T& value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

}  // namespace

void ZMBBus::subscribe(const std::vector<UnicodeString>& types, MessageQueue* queue) {
  std::unique_lock guard(lock_);
  for (const UnicodeString& type : types) addOnce(subscriptions_[type], queue);
  addOnce(queues_, queue);
}

void ZMBBus::unsubscribe(MessageQueue* queue) {
  bool essentialLeft = false;
  {
    std::unique_lock guard(lock_);
    for (auto& [type, list] : subscriptions_) std::erase(list, queue);
    std::erase(queues_, queue);
    essentialLeft = std::any_of(queues_.begin(), queues_.end(), [](MessageQueue* q) { return q->essential; });
  }
  if (essentialLeft) return;
  std::unique_lock guard(lock_);
  closeAllLocked();
}

void ZMBBus::shutdown() {
  std::unique_lock guard(lock_);
  closeAllLocked();
}

void ZMBBus::closeAllLocked() {
  // Marked shut down first: a reader woken by the close must already see it.
  stopped_.set();
  for (MessageQueue* queue : queues_) {
    queue->close();
    queue->flush();
  }
}

uint32_t ZMBBus::publish(MessagePtr& message, int32_t priority, bool direct) {
  MessagePtr held = std::move(message);
  const UnicodeString& type = held->body().type();
  Turn taken;
  uint32_t written = 0;
  try {
    std::shared_lock guard(lock_);
    Turn* turn = direct ? &taken : nullptr;
    written = deliver(held, type, priority, turn) + deliver(held, anyType(), priority, turn);
  } catch (...) {
    // A later queue was closed: the turn taken is given back unused, and the
    // message goes as every message the bus lets go of.
    if (taken.queue != nullptr) taken.queue->endTurn();
    throw;
  }
  if (taken.queue != nullptr) {
    // Outside the bus's lock: the consumer may shut the bus down, or send
    // for as long as the bus runs. Messages that others published to the
    // queue meanwhile are handed over too, a few of them, rather than
    // waking the reader for them.
    taken.consumer->consume(held);
    MessagePtr next;
    for (int32_t count = 0; count < kMostTakenInTurn && taken.queue->takeInTurn(next); ++count) {
      taken.consumer->consume(next);
      next.release();
    }
    taken.queue->endTurn();
  }
  return written;
}

uint32_t ZMBBus::deliver(const MessagePtr& message, const UnicodeString& type, int32_t priority, Turn* turn) {
  auto entry = subscriptions_.find(type);
  if (entry == subscriptions_.end()) return 0;
  uint32_t written = 0;
  for (MessageQueue* queue : entry->second) {
    try {
      DirectConsumer* consumer = turn != nullptr && turn->queue == nullptr ? queue->directConsumer() : nullptr;
      if (consumer != nullptr) {
        if (queue->writeOrTakeTurn(message, priority)) *turn = Turn{queue, consumer};
      } else {
        queue->write(message, priority);
      }
    } catch (const QueueClosedError&) {
      throw busShutDown(0);
    }
    ++written;
  }
  return written;
}

ZMBBusInterface::~ZMBBusInterface() { bus_->unsubscribe(&queue_); }

MessagePtr ZMBBusInterface::read() {
  try {
    return queue_.read();
  } catch (const QueueClosedError&) {
    throw busShutDown(3);
  }
}

BusNode::BusNode(ZMBBus* bus) : interface_(std::make_unique<ZMBBusInterface>(bus)) { bus->subscribe({}, &interface_->queue()); }

BusNode::~BusNode() = default;

void BusNode::subscribeToAllTypes() {
  interface_->queue().essential = false;
  bus()->subscribe({anyType()}, &interface_->queue());
}

}  // namespace nlx
