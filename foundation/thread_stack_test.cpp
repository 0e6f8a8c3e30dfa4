#include "foundation/thread_stack.h"

#include <gtest/gtest.h>

#include "foundation/testing/capture_logger.h"

namespace nlx {
namespace {

// A thread that has not started (or has, when the reserve cannot be set).
class FakeThread {
 public:
  explicit FakeThread(ThreadAttribute attribute) : attribute_(attribute) {}
  ThreadAttribute getAttribute() const { return attribute_; }
  void setAttribute(const ThreadAttribute& attribute) {
    attribute_ = attribute;
    ++writes_;
  }
  size_t reserve() const { return attribute_.getStackReserveSize(); }
  int writes() const { return writes_; }

 private:
  ThreadAttribute attribute_;
  int writes_ = 0;
};

TEST(EnsureThreadStackTest, RaisesSmallReserveAndKeepsLargeOne) {
  struct Case {
    size_t reserve;
    size_t expected;
    const char* logged;
  };
  const Case cases[] = {
      {1048576, 2097152, "Thread Stack Size [2097152]"},
      {2097151, 2097152, "Thread Stack Size [2097152]"},
      {2097152, 2097152, "Thread Stack Size [2097152]"},
      {4194304, 4194304, "Thread Stack Size [4194304]"},
      {0, 2097152, "Thread Stack Size [2097152]"},
  };
  for (const Case& c : cases) {
    testing::CaptureLogger logger;
    FakeThread thread(ThreadAttribute(c.reserve, true));
    ensureThreadStack(thread);
    EXPECT_EQ(thread.reserve(), c.expected) << c.reserve;
    EXPECT_EQ(thread.writes(), 1) << c.reserve;
    ASSERT_EQ(logger.records.size(), 1u) << c.reserve;
    EXPECT_EQ(logger.records[0].level, loglevel::DBUG);
    EXPECT_TRUE(logger.records[0].module.isEmpty());
    EXPECT_EQ(logger.lines(), std::vector<std::string>{c.logged});
  }
}

TEST(EnsureThreadStackTest, FixedReserveIsLeftAloneSilently) {
  testing::CaptureLogger logger;
  FakeThread thread(ThreadAttribute(1048576, false));
  ensureThreadStack(thread);
  EXPECT_EQ(thread.reserve(), 1048576u);
  EXPECT_EQ(thread.writes(), 0);
  EXPECT_TRUE(logger.records.empty());
}

TEST(EnsureThreadStackTest, WorksWithoutLogger) {
  ASSERT_EQ(getLogger(), nullptr);
  FakeThread thread(ThreadAttribute(1024, true));
  ensureThreadStack(thread);
  EXPECT_EQ(thread.reserve(), kMinThreadStackReserve);
}

}  // namespace
}  // namespace nlx
