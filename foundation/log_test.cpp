#include "foundation/log.h"

#include <gtest/gtest.h>

#include <thread>

#include "foundation/testing/capture_logger.h"

namespace nlx {
namespace {

TEST(LogTest, NothingHappensWithoutALogger) {
  ASSERT_EQ(getLogger(), nullptr);
  // "%s" with a pointer that must never be read: no formatting takes place.
  const char* poison = reinterpret_cast<const char*>(uintptr_t{1});
  logMessage(loglevel::ERR, u"%s", poison);
  logMessage(UnicodeString(u"mod"), loglevel::ERR, u"%s", poison);
  LogRecord record;
  record.set(UnicodeString(u"m"), loglevel::ERR);
  record.addLine(u"line");
  logRecord(record);
  EXPECT_FALSE(record.time.isValid());
}

TEST(LogTest, MessagesReachTheInstalledLogger) {
  {
    testing::CaptureLogger logger;
    logMessage(loglevel::NOTE, u"%d items from %S", 3, u"queue");
    logMessage(UnicodeString(u"mq"), loglevel::DBUG, u"plain");
    ASSERT_EQ(logger.records.size(), 2u);
    EXPECT_EQ(logger.records[0].level, loglevel::NOTE);
    EXPECT_TRUE(logger.records[0].module.isEmpty());
    EXPECT_EQ(logger.lines(), (std::vector<std::string>{"3 items from queue", "plain"}));
    EXPECT_EQ(logger.records[1].module, UnicodeString(u"mq"));
    EXPECT_FALSE(logger.records[0].time.isValid());
  }
  // The destructor of the installed logger uninstalls it.
  EXPECT_EQ(getLogger(), nullptr);
}

TEST(LogTest, DestroyingAnotherLoggerLeavesTheInstalledOne) {
  testing::CaptureLogger installed;
  {
    testing::CaptureLogger other;  // installs itself
    setLogger(&installed);
  }
  EXPECT_EQ(getLogger(), &installed);
}

// A line is one line: the line end a format ends with is where it ends, and
// a line end that an argument brings is the argument's (the logger shows it
// escaped).
TEST(LogRecordTest, ALineEndsWhereItsFormatEnds) {
  LogRecord record;
  record.addLine(u"can't find it.  Error code: %lx\n", 0xC00E0001u)
      .addLine(u"%s", "data\n")
      .addLine(u"%s\n", "data\n")
      .addLine(u"\n")
      .addLine(u"a\nb");
  std::vector<std::string> lines;
  for (const UnicodeString& line : record.lines) lines.push_back(toUtf8String(line));
  EXPECT_EQ(lines, (std::vector<std::string>{"can't find it.  Error code: c00e0001", "data\n", "data\n", "", "a\nb"}));
}

TEST(LogRecordTest, SetRemovesLinesAndKeepsTime) {
  LogRecord record;
  record.time = DateTime(1000);
  record.addLine(u"a").addLine(u"%d", 2).addLine(u"c");
  EXPECT_EQ(record.lines.size(), 3u);
  record.set(UnicodeString(u"x"), loglevel::USER);
  EXPECT_TRUE(record.lines.empty());
  EXPECT_EQ(record.level, 0x10000);
  EXPECT_EQ(record.time, DateTime(1000));
}

TEST(ThreadIdTest, DiffersBetweenThreads) {
  const ThreadId main = currentThreadId();
  EXPECT_TRUE(main.isValid());
  EXPECT_EQ(main, currentThreadId());
  ThreadId other;
  std::thread([&] { other = currentThreadId(); }).join();
  EXPECT_TRUE(other.isValid());
  EXPECT_NE(main.value(), other.value());
  EXPECT_FALSE(ThreadId().isValid());
}

}  // namespace
}  // namespace nlx
