#include "foundation/port/rw_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <thread>

namespace nlx {
namespace {

// A thread holding the read side takes it again while a writer waits: with a
// lock that prefers writers this would deadlock.
TEST(ReadersWriterLockTest, NestedReadWhileAWriterWaits) {
  ReadersWriterLock lock;
  std::atomic<bool> writerDone{false};
  std::shared_lock outer(lock);
  std::thread writer([&] {
    std::unique_lock exclusive(lock);
    writerDone = true;
  });
  // Give the writer time to queue on the lock.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  {
    std::shared_lock inner(lock);
    EXPECT_FALSE(writerDone.load());
  }
  outer.unlock();
  writer.join();
  EXPECT_TRUE(writerDone.load());
}

TEST(ReadersWriterLockTest, WriterExcludesReaders) {
  ReadersWriterLock lock;
  int shared = 0;
  std::thread writers[4];
  for (auto& t : writers) {
    t = std::thread([&] {
      for (int i = 0; i < 1000; ++i) {
        std::unique_lock exclusive(lock);
        ++shared;
      }
    });
  }
  for (auto& t : writers) t.join();
  std::shared_lock reader(lock);
  EXPECT_EQ(shared, 4000);
}

}  // namespace
}  // namespace nlx
