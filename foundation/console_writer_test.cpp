/*
 * Checks the console writer in three ways. A table of URIs decides which stream a two-line record
 * lands on and whether it prints full or bare. The process logger's default configuration prints
 * to standard output and can switch to the bare style. Eight threads writing through two writers
 * to one stream leave every three-line record whole. Standard output and standard error are
 * captured around each write so both streams can be compared.
 */
#include "foundation/console_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "foundation/logger.h"
#include "foundation/testing/stream_capture.h"
#include "foundation/ucstring.h"

namespace nlx {
namespace {

using testing::StreamCapture;

// The second line goes through %S, so its own percent signs are printed literally, which the
// expected output checks as d%s%n.
LogRecord twoLines() {
  LogRecord record;
  record.set(UnicodeString(u"m"), loglevel::ERR);
  record.addLine(u"abc").addLine(u"%S", u"d%s%n");
  return record;
}

TEST(ConsoleWriterTest, StreamAndStyleTable) {
  const std::string full = "11/14 22:13:20 [m:7] ERR: abc\n11/14 22:13:20 [m:7] ERR: d%s%n\n";
  const std::string bare = "abc\nd%s%n\n";
  struct Case {
    const char* uri;
    bool toStdout;
    const std::string& expected;
  };
  // Host and style values match exactly and with case: STDOUT goes to standard error, and BARE
  // keeps the full style.
  const Case cases[] = {
      {"console://stdout", true, full},
      {"console://stdout/?style=bare", true, bare},
      {"console://stderr", false, full},
      {"console://STDOUT", false, full},
      {"console://other/?style=bare", false, bare},
      // Without a path there are no parameters: the host is "stdout?style=bare".
      {"console://stdout?style=bare", false, full},
      {"console://stdout/?style=BARE", true, full},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    CConsoleWriter writer;
    writer.init(Uri(UCString(c.uri)));
    StreamCapture out(stdout);
    StreamCapture err(stderr);
    writer.write(UnicodeString(u"11/14 22:13:20"), UnicodeString(u"m:7"), UnicodeString(u"ERR"), twoLines());
    const std::string printedOut = out.take();
    const std::string printedErr = err.take();
    EXPECT_EQ(printedOut, c.toStdout ? c.expected : "");
    EXPECT_EQ(printedErr, c.toStdout ? "" : c.expected);
  }
}

TEST(ConsoleWriterTest, DefaultLoggerPrintsToStandardOutput) {
  // The clock is pinned so the logger's printed timestamp can be computed beforehand; it is
  // restored once the logger's scope has ended.
  DateTime::setClock([] { return DateTime::Millis{1700000000123}; });
  const std::string time = DateTime(1700000000123).asString("%m/%d %H:%M:%S");
  const std::string thread = std::to_string(currentThreadId().value());
  std::string printed;
  {
    CLogger logger(u"vornel");
    setLogger(&logger);
    StreamCapture out(stdout);
    logMessage(loglevel::NOTE, u"hello %d", 5);
    // This line is absent from the expected output: the default configuration does not print DBUG
    // records.
    logMessage(loglevel::DBUG, u"hidden");
    logMessage(UnicodeString(u"mq"), loglevel::USER, u"user");
    EXPECT_TRUE(logger.loadConfig(UnicodeString(u"console://stdout/?style=bare *.!DBUG")));
    logMessage(loglevel::ERR, u"bare");
    printed = out.take();
  }
  DateTime::setClock(nullptr);
  EXPECT_EQ(printed, time + " [vornel:" + thread + "] NOTE: hello 5\n" + time + " [mq:" + thread +
                         "] USER: user\nbare\n");
}

// Records of several threads never interleave on the console.
TEST(ConsoleWriterTest, RecordsStayWhole) {
  constexpr int kThreads = 8;
  constexpr int kRecords = 1000;
  CConsoleWriter first;
  CConsoleWriter second;
  first.init(Uri(UnicodeString(u"console://stdout/?style=bare")));
  second.init(Uri(UnicodeString(u"console://stdout/?style=bare")));
  StreamCapture out(stdout);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      CConsoleWriter& writer = t % 2 == 0 ? first : second;
      for (int r = 0; r < kRecords; ++r) {
        LogRecord record;
        for (int l = 0; l < 3; ++l) record.addLine(u"%d %d %d", t, r, l);
        writer.write(UnicodeString(), UnicodeString(), UnicodeString(), record);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const std::string printed = out.take();
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = printed.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(printed.substr(start, end - start));
  }
  ASSERT_EQ(lines.size(), size_t{kThreads * kRecords * 3});
  // Each record gives three lines that differ only in their last digit. Dropping that digit from
  // the first line gives the prefix the next two must share, so a line from another record breaks
  // the match.
  for (size_t i = 0; i < lines.size(); i += 3) {
    const std::string record = lines[i].substr(0, lines[i].size() - 1);
    ASSERT_EQ(lines[i], record + "0");
    ASSERT_EQ(lines[i + 1], record + "1");
    ASSERT_EQ(lines[i + 2], record + "2");
  }
}

}  // namespace
}  // namespace nlx
