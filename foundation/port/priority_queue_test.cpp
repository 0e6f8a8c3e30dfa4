#include "foundation/port/priority_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace nlx {
namespace {

using Queue = BlockingPriorityQueue<int>;

// Takes the turn for `value` as a writer does, handing `value` and at most
// one element written meanwhile to `handle`, and leaving the rest to the
// reader; false when `value` was written instead.
template <class Handle>
bool handleInTurn(Queue& queue, int value, Handle handle) {
  if (!queue.writeOrTakeTurn(value, 1)) return false;
  handle(value);
  int next = 0;
  if (queue.takeInTurn(next)) handle(next);
  queue.endTurn();
  return true;
}

// Waits up to 10 s for `count` to reach `expected`; answers whether it did.
bool waitForCount(const std::atomic<int>& count, int expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (count < expected && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  return count == expected;
}

// The turn is the reader's while the queue holds something or the reader
// handles what it read; a writer takes it only when neither is so.
TEST(PriorityQueueTest, AWriterTakesTheTurnOnlyFromAnIdleReader) {
  Queue queue;
  // Nothing read yet, nothing queued: the turn is free.
  EXPECT_TRUE(queue.writeOrTakeTurn(1, 1));
  // Held: other writers' elements wait, for the holder to take.
  EXPECT_FALSE(queue.writeOrTakeTurn(2, 1));
  queue.write(3, 1);
  int taken = 0;
  ASSERT_TRUE(queue.takeInTurn(taken));
  EXPECT_EQ(taken, 2);
  ASSERT_TRUE(queue.takeInTurn(taken));
  EXPECT_EQ(taken, 3);
  EXPECT_FALSE(queue.takeInTurn(taken));
  queue.endTurn();
  EXPECT_EQ(queue.entries(), 0u);

  // Something queued: a writer queues behind it rather than overtake it.
  queue.write(4, 1);
  ASSERT_FALSE(queue.writeOrTakeTurn(5, 1));
  EXPECT_EQ(queue.read(), 4);
  EXPECT_EQ(queue.read(), 5);
  // The queue is empty, but the reader handles 5 until it reads again.
  ASSERT_FALSE(queue.writeOrTakeTurn(6, 1));
  EXPECT_EQ(queue.read(), 6);
}

// While a writer holds the turn the reader returns nothing, not even what
// others write meanwhile; once the turn ends it is woken for what the
// holder left.
TEST(PriorityQueueTest, TheReaderWaitsForTheTurnAndIsWokenAfterIt) {
  Queue queue;
  std::atomic<int> returned{0};
  ASSERT_TRUE(queue.writeOrTakeTurn(1, 1));
  std::thread reader([&] {
    try {
      for (;;) {
        queue.read();
        ++returned;
      }
    } catch (const QueueClosedError&) {
    }
  });
  queue.write(2, 1);
  // A reader that took the element during the turn would have done so by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(returned, 0);
  queue.endTurn();
  EXPECT_TRUE(waitForCount(returned, 1));
  queue.close();
  reader.join();
  EXPECT_EQ(returned, 1);
}

// A close during a turn ends the reads only once the turn ends, so that the
// reader's thread outlasts every writer that handles elements in its stead.
TEST(PriorityQueueTest, ACloseEndsTheReadsOnlyAfterTheTurn) {
  Queue queue;
  std::atomic<bool> closedSeen{false};
  ASSERT_TRUE(queue.writeOrTakeTurn(1, 1));
  std::thread reader([&] {
    try {
      queue.read();
      ADD_FAILURE() << "read returned an element";
    } catch (const QueueClosedError&) {
      closedSeen = true;
    }
  });
  queue.close();
  EXPECT_THROW(queue.writeOrTakeTurn(2, 1), QueueClosedError);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(closedSeen);
  queue.endTurn();
  reader.join();
  EXPECT_TRUE(closedSeen);
}

// Writers on several threads take the turn or queue while the reader reads:
// every element is handled once, never two at the same time, and none is
// left waiting without a reader woken for it.
TEST(PriorityQueueTest, EveryElementIsHandledOnceAndOneAtATime) {
  constexpr int kWriters = 4;
  constexpr int kPerWriter = 20000;
  Queue queue;
  std::vector<std::atomic<int>> handled(kWriters * kPerWriter);
  std::atomic<int> handling{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> total{0};
  std::atomic<int> inTurns{0};
  auto handle = [&](int value) {
    if (handling.fetch_add(1) != 0) ++overlaps;
    ++handled[value];
    // Handling takes a moment, as a send does.
    for (volatile int spin = 0; spin < 200;) spin = spin + 1;
    handling.fetch_sub(1);
    ++total;
  };

  // The reader handles a first element before any writer starts, so that it
  // is reading when they do. How the elements then divide between it and the
  // writers taking turns is the scheduler's: writers may handle them all.
  std::atomic<bool> readerStarted{false};
  std::thread reader([&] {
    try {
      queue.read();
      readerStarted = true;
      for (;;) handle(queue.read());
    } catch (const QueueClosedError&) {
    }
  });
  queue.write(-1, 1);
  while (!readerStarted) std::this_thread::yield();
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kPerWriter; ++i) {
        const int value = w * kPerWriter + i;
        if (handleInTurn(queue, value, handle)) ++inTurns;
        // Each writer waits for its element to be handled before the next,
        // as the sender's HTTP handlers do: the reader is now busy, now idle.
        if (!waitForCount(handled[value], 1)) return;
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  // Every element reaches a handler without the close: a reader left asleep
  // with elements queued would never get there.
  EXPECT_TRUE(waitForCount(total, kWriters * kPerWriter));
  queue.close();
  reader.join();

  EXPECT_EQ(overlaps, 0);
  EXPECT_GT(inTurns, 0);
  for (size_t i = 0; i < handled.size(); ++i) ASSERT_EQ(handled[i], 1) << "element " << i;
}

}  // namespace
}  // namespace nlx
