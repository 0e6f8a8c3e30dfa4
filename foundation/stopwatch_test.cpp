/*
 * Drives CStopwatch with a hand-moved fake clock to check interval sums, counts and unit
 * formatting, and once with the steady clock; the fixture restores the steady clock after each
 * test because the clock is shared by all stopwatches.
 */
#include "foundation/stopwatch.h"

#include <gtest/gtest.h>

#include <limits>

namespace nlx {
namespace {

// A clock that the test moves by hand, in milliseconds.
int64_t gFakeMillis = 0;
int64_t fakeClock() { return gFakeMillis; }

class StopwatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gFakeMillis = 1000000;
    CStopwatch::setClock(&fakeClock);
  }
  void TearDown() override { CStopwatch::setClock(nullptr); }
};

TEST_F(StopwatchTest, StartsEmpty) {
  CStopwatch watch;
  EXPECT_EQ(watch.total(), 0);
  EXPECT_EQ(watch.count(), 0u);
  EXPECT_EQ(watch.totalString('u'), "0");
}

TEST_F(StopwatchTest, TwoMillisecondRunInEachUnit) {
  CStopwatch watch;
  watch.start();
  gFakeMillis += 2;
  EXPECT_EQ(watch.stop(), 2000);
  EXPECT_EQ(watch.total(), 2000);
  EXPECT_EQ(watch.count(), 1u);
  EXPECT_EQ(watch.totalString('u'), "2000");
  EXPECT_EQ(watch.totalString('m'), "2");
  EXPECT_EQ(watch.totalString('n'), "2000000");
  EXPECT_EQ(watch.totalText('u'), UnicodeString(u"2000"));
}

TEST_F(StopwatchTest, RunWithinOneClockStepIsZero) {
  CStopwatch watch;
  watch.start();
  // The fake clock did not move, so the interval is 0 yet still counted.
  EXPECT_EQ(watch.stop(), 0);
  EXPECT_EQ(watch.total(), 0);
  EXPECT_EQ(watch.count(), 1u);
}

TEST_F(StopwatchTest, IntervalsAddUp) {
  CStopwatch watch;
  for (int i = 1; i <= 3; ++i) {
    watch.start();
    gFakeMillis += i;
    watch.stop();
    gFakeMillis += 100;  // not measured
  }
  // Only the measured steps count: 1 + 2 + 3 ms is 6000 µs; the 100 ms gaps fall outside start and
  // stop.
  EXPECT_EQ(watch.total(), 6000);
  EXPECT_EQ(watch.count(), 3u);
}

TEST(StopwatchFormatTest, Units) {
  struct Case {
    int64_t micros;
    char unit;
    const char* text;
  };
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // kMax / 1000 is the largest value that 'n' still multiplies instead of clamping; one more would
  // be held at the limit.
  const Case cases[] = {
      {1999, 'm', "1"},
      {-1999, 'm', "-1"},
      {999, 'm', "0"},
      {1234, 'u', "1234"},
      {1234, 'x', "1234"},
      {1234, 'n', "1234000"},
      {kMax, 'u', "9223372036854775807"},
      {kMax, 'n', "9223372036854775807"},
      {kMin, 'n', "-9223372036854775808"},
      {kMax / 1000, 'n', "9223372036854775000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CStopwatch::formatDuration(c.micros, c.unit), c.text) << c.micros << c.unit;
  }
}

TEST(StopwatchSteadyClockTest, MeasuresWholeMilliseconds) {
  CStopwatch watch;
  watch.start();
  const int64_t elapsed = watch.stop();
  EXPECT_GE(elapsed, 0);
  // The real clock is read in whole milliseconds, so any interval is a multiple of 1000 µs.
  EXPECT_EQ(elapsed % 1000, 0);
}

}  // namespace
}  // namespace nlx
