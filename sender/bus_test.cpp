#include "sender/bus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "foundation/exception.h"

namespace nlx {
namespace {

class TypedBody : public MessageBody {
 public:
  explicit TypedBody(const char16_t* type) : MessageBody(UnicodeString(type)) {}
  void toString(UnicodeString& out) const override { out = type(); }
};

MessagePtr message(const char16_t* type) { return MessagePtr(new MessageImp(std::make_unique<TypedBody>(type))); }

struct Node : BusNode {
  using BusNode::BusNode;
  void run() override {}
};

TEST(BusTest, SubscriptionsIgnoreCaseAndStarReceivesEverything) {
  ZMBBus bus;
  Node source(&bus), typed(&bus), any(&bus);
  bus.subscribe({UnicodeString(u"umf_entity"), UnicodeString(u"UMF_ENTITY"), UnicodeString(u"Umf_Entity")},
                &typed.busInterface().queue());
  bus.subscribe({UnicodeString(u"*")}, &any.busInterface().queue());

  MessagePtr entity = message(u"UMF_ENTITY");
  MessagePtr kept = entity;
  EXPECT_EQ(bus.publish(entity, 1), 2u);
  EXPECT_FALSE(entity.isValid());  // consumed
  EXPECT_EQ(typed.busInterface().queue().entries(), 1u);
  EXPECT_EQ(any.busInterface().queue().entries(), 1u);

  MessagePtr other = message(u"UMF_QUERY");
  EXPECT_EQ(bus.publish(other, 1), 1u);

  // No subscriber at all: finished at once when the publisher lets go.
  ZMBBus quiet;
  Node lone(&quiet);
  MessagePtr unheard = message(u"X");
  MessagePtr holder = unheard;
  EXPECT_EQ(quiet.publish(unheard, 1), 0u);
  EXPECT_TRUE(holder->isComplete());
  EXPECT_EQ(holder->getResult(), result::UNHANDLED);

  MessagePtr empty;
  EXPECT_THROW(bus.publish(empty, 1), InvalidPointerError);
}

TEST(BusTest, PriorityOrder) {
  ZMBBus bus;
  Node source(&bus), reader(&bus);
  bus.subscribe({UnicodeString(u"*")}, &reader.busInterface().queue());
  MessagePtr a = message(u"A"), b = message(u"B"), c = message(u"C");
  bus.publish(a, 1);
  bus.publish(b, 1);
  bus.publish(c, 2);
  EXPECT_EQ(reader.busInterface().read()->body().type(), UnicodeString(u"C"));
  EXPECT_EQ(reader.busInterface().read()->body().type(), UnicodeString(u"A"));
  EXPECT_EQ(reader.busInterface().read()->body().type(), UnicodeString(u"B"));
}

TEST(BusTest, LastEssentialQueueLeavingClosesTheBus) {
  ZMBBus bus;
  auto source = std::make_unique<Node>(&bus);
  Node output(&bus);
  output.subscribeToAllTypes();

  MessagePtr queued = message(u"A");
  MessagePtr pending = queued;
  bus.publish(queued, 1);

  Node extra(&bus);
  extra.busInterface().queue().essential = false;
  bus.unsubscribe(&extra.busInterface().queue());  // an essential queue remains
  EXPECT_TRUE(bus.isRunning());

  // A reader blocked on an empty queue is woken by the close.
  Node waiting(&bus);
  waiting.busInterface().queue().essential = false;
  std::thread blocked([&] {
    try {
      waiting.busInterface().read();
      ADD_FAILURE() << "read returned";
    } catch (const NLX_Exception& e) {
      EXPECT_STREQ(e.what(), "The bus has been shut down");
      EXPECT_EQ(e.getSeverity(), 3);
      EXPECT_EQ(e.getCode(0), 5);
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  source.reset();  // the only essential queue leaves
  blocked.join();

  EXPECT_FALSE(bus.isRunning());
  EXPECT_TRUE(bus.waitForShutdown(0));
  EXPECT_TRUE(bus.waitForShutdown(0));
  EXPECT_EQ(output.busInterface().queue().entries(), 0u);
  // The flush dropped the queue's reference: finished with result 2.
  EXPECT_TRUE(pending->isComplete());

  MessagePtr late = message(u"A");
  try {
    bus.publish(late, 1);
    FAIL() << "publish on a closed bus";
  } catch (const NLX_Exception& e) {
    EXPECT_EQ(e.getSeverity(), 0);
    EXPECT_EQ(e.getCode(0), 5);
  }
}

// Takes what it is handed as the output does, noting the type and thread.
struct RecordingConsumer : DirectConsumer {
  void consume(MessagePtr& message) noexcept override {
    types.push_back(message->body().type());
    threads.push_back(std::this_thread::get_id());
    message->setResult(result::PROCESSED, UnicodeString());
  }
  std::vector<UnicodeString> types;
  std::vector<std::thread::id> threads;
};

// A publish that asks for it hands the message to the consumer of a queue
// whose reader is idle, on the publishing thread, instead of queueing it;
// everything else is queued for the reader, once.
TEST(BusTest, ADirectPublishHandsTheMessageToAnIdleReadersConsumer) {
  ZMBBus bus;
  Node source(&bus), output(&bus);
  output.subscribeToAllTypes();
  MessageQueue& queue = output.busInterface().queue();
  RecordingConsumer consumer;

  // No consumer yet: queued.
  MessagePtr first = message(u"A");
  EXPECT_EQ(bus.publish(first, 1, true), 1u);
  EXPECT_EQ(queue.entries(), 1u);
  EXPECT_EQ(output.busInterface().read()->body().type(), UnicodeString(u"A"));

  queue.setDirectConsumer(&consumer);
  // The reader has not read again since A: it is busy with it.
  MessagePtr busy = message(u"B");
  bus.publish(busy, 1, true);
  EXPECT_EQ(queue.entries(), 1u);
  EXPECT_TRUE(consumer.types.empty());
  EXPECT_EQ(output.busInterface().read()->body().type(), UnicodeString(u"B"));

  // A fresh reader is idle: handed over at once, on this thread.
  ZMBBus idleBus;
  Node idleSource(&idleBus), idleOutput(&idleBus);
  idleOutput.subscribeToAllTypes();
  MessageQueue& idleQueue = idleOutput.busInterface().queue();
  idleQueue.setDirectConsumer(&consumer);
  MessagePtr direct = message(u"C");
  MessagePtr pending = direct;
  EXPECT_EQ(idleBus.publish(direct, 1, true), 1u);
  EXPECT_EQ(idleQueue.entries(), 0u);
  EXPECT_EQ(consumer.types, std::vector<UnicodeString>{UnicodeString(u"C")});
  EXPECT_EQ(consumer.threads, std::vector<std::thread::id>{std::this_thread::get_id()});
  // Finished before publish returned, as the consumer left it.
  EXPECT_TRUE(pending->isComplete());
  EXPECT_EQ(pending->getResult(), result::PROCESSED);

  // Not asked for: queued, and something queued is not overtaken.
  MessagePtr plain = message(u"D"), behind = message(u"E");
  idleBus.publish(plain, 1);
  idleBus.publish(behind, 1, true);
  EXPECT_EQ(idleQueue.entries(), 2u);
  EXPECT_EQ(consumer.types.size(), 1u);

  // A shut-down bus refuses a direct publish as any other.
  idleBus.shutdown();
  MessagePtr late = message(u"F");
  EXPECT_THROW(idleBus.publish(late, 1, true), NLX_Exception);
  EXPECT_EQ(consumer.types.size(), 1u);
}

TEST(BusTest, WaitForShutdownTimesOutWhileRunning) {
  ZMBBus bus;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(bus.waitForShutdown(50));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
  bus.shutdown();
  EXPECT_TRUE(bus.waitForShutdown(50));
  EXPECT_FALSE(bus.isRunning());
}

}  // namespace
}  // namespace nlx
