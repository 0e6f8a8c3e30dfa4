/*
 * Runs with TZ set to UTC so that formatted text is the same on every machine, and restores the
 * system clock after each test so that an injected clock cannot leak into other tests.
 */
#include "foundation/port/date_time.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace nlx {
namespace {

class DateTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override { DateTime::setClock(nullptr); }
};

TEST_F(DateTimeTest, InvalidSentinel) {
  const DateTime invalid;
  EXPECT_FALSE(invalid.isValid());
  EXPECT_EQ(invalid.milliseconds(), 0);
  EXPECT_EQ(invalid.asString("%H"), "");
  EXPECT_TRUE(DateTime(0).isValid());
}

TEST_F(DateTimeTest, InjectedClockAndFormatting) {
  DateTime::setClock([] { return DateTime::Millis{1700000000123}; });  // 2023-11-14 22:13:20.123 UTC
  const DateTime now = DateTime::currentTime();
  EXPECT_EQ(now.milliseconds(), 1700000000123);
  EXPECT_EQ(now.asString("%m/%d %H:%M:%S"), "11/14 22:13:20");
  // One millisecond before the epoch formats as the previous second, which checks the floor
  // division in asString.
  EXPECT_EQ(DateTime(-1).asString("%Y-%m-%d %H:%M:%S"), "1969-12-31 23:59:59");

  DateTime::setClock(nullptr);
  EXPECT_GT(DateTime::currentTime().milliseconds(), 1700000000123);
}

}  // namespace
}  // namespace nlx
