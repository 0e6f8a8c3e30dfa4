#include "sender/publish_gate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "foundation/exception.h"
#include "foundation/text.h"

namespace nlx {
namespace {

class NamedBody : public MessageBody {
 public:
  explicit NamedBody(const std::string& name) : MessageBody(UnicodeString::fromUTF8(name)) {}
  void toString(UnicodeString& out) const override { out = type(); }
};

MessagePtr named(const std::string& name) { return MessagePtr(new MessageImp(std::make_unique<NamedBody>(name))); }

struct Output : BusNode {
  explicit Output(ZMBBus* bus) : BusNode(bus) { subscribeToAllTypes(); }
  void run() override {}
  size_t queued() { return busInterface().queue().entries(); }
  // Reads the next message and lets go of it, as the output thread does
  // once it has sent it; answers its name.
  std::string finishNext() {
    MessagePtr message = busInterface().read();
    return toUtf8String(message->body().type());
  }
};

struct Source : BusNode {
  explicit Source(ZMBBus* bus) : BusNode(bus) {}
  void run() override {}
};

// A bus with a source's essential queue and an output, and the source's gate.
struct GateTest : ::testing::Test {
  ZMBBus bus;
  Source source{&bus};
  Output output{&bus};
  PublishGate gate{&bus, 1};
  std::vector<MessagePtr> pending;

  // Submits messages named `prefix` 0, 1, ..., keeping them pending.
  void submit(int count, const std::string& prefix = "m") {
    for (int i = 0; i < count; ++i) {
      pending.push_back(named(prefix + std::to_string(i)));
      gate.submit(pending.back());
    }
  }
};

// At most the limit of messages is out at once; the one that finishes lets
// the oldest staged message through, in order, without the source.
TEST_F(GateTest, KeepsToTheLimitAndPublishesStagedMessagesInOrder) {
  gate.setLimits(2, 3, UINT64_MAX);
  submit(5);
  EXPECT_EQ(output.queued(), 2u);
  EXPECT_EQ(gate.unfinishedCount(), 2u);
  EXPECT_EQ(gate.stagedCount(), 3u);
  EXPECT_FALSE(gate.hasRoom());

  std::vector<std::string> order;
  for (int i = 0; i < 5; ++i) {
    order.push_back(output.finishNext());
    EXPECT_LE(gate.unfinishedCount(), 2u);
    EXPECT_TRUE(pending[i]->isComplete()) << i;
  }
  EXPECT_EQ(order, (std::vector<std::string>{"m0", "m1", "m2", "m3", "m4"}));
  EXPECT_EQ(gate.unfinishedCount(), 0u);
  EXPECT_TRUE(gate.hasRoom());

  // A message published again counts as unfinished whatever the limit.
  gate.publishNow(pending[0]);
  EXPECT_EQ(gate.unfinishedCount(), 1u);
  EXPECT_EQ(output.finishNext(), "m0");
  EXPECT_EQ(gate.unfinishedCount(), 0u);
}

// Once the bus is shut down nothing staged is published; dropped, a staged
// message is left to its source, finished but never sent.
TEST_F(GateTest, NothingStagedIsPublishedAfterAShutdown) {
  gate.setLimits(1, 4, UINT64_MAX);
  submit(2);
  const MessagePtr& first = pending[0];
  const MessagePtr& second = pending[1];
  bus.shutdown();
  EXPECT_TRUE(first->isComplete());  // the flush let go of it
  EXPECT_EQ(gate.stagedCount(), 1u);
  EXPECT_FALSE(second->isComplete());
  gate.dropStaged();
  EXPECT_TRUE(second->isComplete());
  EXPECT_EQ(second->getResult(), result::UNHANDLED);
  EXPECT_THROW(gate.submit(named("late")), NLX_Exception);
  EXPECT_EQ(gate.unfinishedCount(), 0u);
}

// Staged messages are bounded by the bytes of their records too; one
// message is always let in, however large.
TEST_F(GateTest, StagedBytesAreBounded) {
  gate.setLimits(1, 10, 100);
  const uint64_t sizes[] = {1000, 80, 50, 500};
  for (size_t i = 0; i < 4; ++i) {
    pending.push_back(named("m" + std::to_string(i)));
    EXPECT_EQ(gate.hasRoom(), i != 3) << i;
    gate.submit(pending.back(), sizes[i]);
  }
  EXPECT_EQ(gate.stagedCount(), 3u);
  EXPECT_FALSE(gate.hasRoom());
  output.finishNext();  // m0 finishes and m1 goes out: 50 + 500 staged
  EXPECT_FALSE(gate.hasRoom());
  output.finishNext();  // m2 goes out: m3 alone is staged, over the bytes
  EXPECT_FALSE(gate.hasRoom());
  output.finishNext();
  EXPECT_TRUE(gate.hasRoom());
  EXPECT_EQ(output.finishNext(), "m3");
}

// A source waiting for room is woken when the stage has drained to half.
TEST_F(GateTest, WaitForRoom) {
  gate.setLimits(1, 2, UINT64_MAX);
  submit(3);
  EXPECT_FALSE(gate.waitForRoom(1));
  std::thread finisher([&] { output.finishNext(); });
  EXPECT_TRUE(gate.waitForRoom(10000));
  finisher.join();
  EXPECT_EQ(gate.stagedCount(), 1u);
}

}  // namespace
}  // namespace nlx
