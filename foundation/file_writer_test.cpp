/*
 * Tests CFileWriter in a temporary directory. DateTime's clock is driven by the fixture's now_, so
 * rotation timing is exact to the millisecond. The helpers build the writer URI from a file name
 * and query, write one-line records at a chosen time, and read the files back. The tests cover
 * appending in full and bare style, rotation by size and by age, backup numbering, 64-bit sizes,
 * bad query values, and the exceptions for failed opens and writes.
 */
#include "foundation/file_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <filesystem>
#include <map>
#include <string>

#include "foundation/exception.h"
#include "foundation/testing/capture_logger.h"
#include "foundation/testing/temp_dir.h"
#include "foundation/ucstring.h"

namespace nlx {
namespace {

using ::testing::ElementsAre;

class FileWriterTest : public ::testing::Test {
 protected:
  // Every DateTime reading taken during a test returns now_, so the writer's rotation checks see
  // exactly the times that each write sets.
  FileWriterTest() { DateTime::setClock([this] { return now_.load(); }); }
  ~FileWriterTest() override { DateTime::setClock(nullptr); }

  // Initialises `writer` for the file `name` of the test directory with the query `query`.
  void init(CFileWriter& writer, const std::string& name, const std::string& query = "") {
    // The query is appended after '?' only when one is given.
    writer.init(Uri(UCString("file://" + dir_.file(name) + (query.empty() ? "" : "?" + query))));
  }
  // Writes one record of one line at the time `now`.
  static void write(CFileWriter& writer, const std::string& line, int64_t now, const char16_t* module = u"m:1") {
    now_ = now;
    LogRecord record;
    record.set(UnicodeString(), loglevel::NOTE);
    // The text goes in as a %s argument, so a '%' in it is printed as it stands.
    record.addLine(u"%s", line.c_str());
    writer.write(UnicodeString(u"11/14 22:13:20"), UnicodeString(module), UnicodeString(u"NOTE"), record);
  }
  std::string content(const std::string& name) const { return testing::readFile(dir_.file(name)); }
  bool exists(const std::string& name) const { return std::filesystem::exists(dir_.file(name)); }
  int64_t size(const std::string& name) const {
    return static_cast<int64_t>(std::filesystem::file_size(dir_.file(name)));
  }

  static constexpr int64_t kT0 = 1000000000000;
  // Static, so every test of the fixture shares it; each write, or the test itself, sets it before
  // the writer reads the clock.
  static inline std::atomic<int64_t> now_{kT0};
  testing::TempDir dir_;
};

TEST_F(FileWriterTest, AppendsFullAndBareLines) {
  testing::writeFile(dir_.file("log"), "old\n");
  CFileWriter full;
  init(full, "log");
  LogRecord record;
  record.addLine(u"a").addLine(u"%s", "b%s%n");
  full.write(UnicodeString(u"11/14 22:13:20"), UnicodeString(u"m:7"), UnicodeString(u"ERR"), record);
  CFileWriter bare;
  init(bare, "log", "style=bare");
  bare.write(UnicodeString(u"t"), UnicodeString(u"m:7"), UnicodeString(u"ERR"), record);
  // Both writers append to the one existing file in the order written. The full style prefixes
  // every line with time, [module] and level, the bare style prints the line alone, and "b%s%n"
  // from an argument stays literal.
  EXPECT_EQ(content("log"), "old\n11/14 22:13:20 [m:7] ERR: a\n11/14 22:13:20 [m:7] ERR: b%s%n\na\nb%s%n\n");
  full.close();
  bare.close();

  // What file writers log about themselves never reaches a file writer.
  CFileWriter own;
  init(own, "own");
  write(own, "x", kT0, u"filewriter:3");
  // A skipped record does not open the file, so the file is never created.
  EXPECT_FALSE(exists("own"));
}

TEST_F(FileWriterTest, RotatesBySizeAtTheMinuteCheck) {
  CFileWriter writer;
  init(writer, "log", "rotateSize=1&style=bare");
  write(writer, std::string(1023, 'a'), kT0);  // exactly 1024 bytes: not beyond the limit
  EXPECT_EQ(size("log"), 1024);
  write(writer, "b", kT0 + 1000);      // beyond, but checked at most once a minute
  // The minute counts from the check made with the first record at kT0. At +60000 that minute has
  // not yet passed, so nothing rotates.
  write(writer, "c", kT0 + 60000);
  EXPECT_FALSE(exists("log.0"));
  // The check at +60001 runs after d is appended: 1024 bytes plus three two-byte lines gives 1030
  // bytes moved to log.0. No log exists until the next record opens a new one.
  write(writer, "d", kT0 + 60001);
  EXPECT_FALSE(exists("log"));
  EXPECT_EQ(size("log.0"), 1030);
  write(writer, "e", kT0 + 60002);
  EXPECT_EQ(content("log"), "e\n");
  writer.close();
}

TEST_F(FileWriterTest, RotatesByAgeSinceTheFileWasOpened) {
  constexpr int64_t kHour = 3600000;
  CFileWriter writer;
  init(writer, "log", "rotateAge=1&style=bare");
  write(writer, "a", kT0);
  write(writer, "b", kT0 + kHour);  // checked: exactly one hour old
  EXPECT_FALSE(exists("log.0"));
  // This record is 60001 ms after the previous check, and the file, now one hour and 60001 ms old,
  // rotates after c is written.
  write(writer, "c", kT0 + kHour + 60001);
  EXPECT_EQ(content("log.0"), "a\nb\nc\n");
  EXPECT_FALSE(exists("log"));
  // The new file's age counts from when it was opened.
  write(writer, "d", kT0 + 2 * kHour);
  // This record is checked, being 61000 ms after d's check. Counted from d's opening at 2 h the
  // file is 61 s old. Counted from the rotation at kT0 + kHour + 60001 it would be 1 h 999 ms old
  // and would rotate.
  write(writer, "e", kT0 + 2 * kHour + 61000);
  EXPECT_EQ(content("log"), "d\ne\n");
  EXPECT_FALSE(exists("log.1"));
  writer.close();
}

TEST_F(FileWriterTest, RotateKeepTable) {
  struct Case {
    int32_t keep;
    std::map<std::string, std::string> after;  // every file of the directory
  };
  const std::map<std::string, std::string> unlimited = {{"log.0", "L"}, {"log.1", "0"}, {"log.2", "1"},
                                                        {"log.3", "2"}, {"log.4", "3"}, {"log.5", "4"}};
  // Each negative keep, and keep 6, shift the whole chain up one: the first gap is log.5, and 6 -
  // 1 = 5 does not lower that. Keep 0 deletes log. Keep 1 moves no backup, so log replaces the "0"
  // of log.0. Keep 3 shifts only up to log.2, overwriting its "2".
  const Case cases[] = {
      {-1, unlimited},
      {-7, unlimited},
      {INT_MIN, unlimited},
      {6, unlimited},
      {0, {{"log.0", "0"}, {"log.1", "1"}, {"log.2", "2"}, {"log.3", "3"}, {"log.4", "4"}}},
      {1, {{"log.0", "L"}, {"log.1", "1"}, {"log.2", "2"}, {"log.3", "3"}, {"log.4", "4"}}},
      {3, {{"log.0", "L"}, {"log.1", "0"}, {"log.2", "1"}, {"log.3", "3"}, {"log.4", "4"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keep);
    // Each case gets a fresh directory, so no case sees another's files.
    testing::TempDir dir;
    testing::writeFile(dir.file("log"), "L");
    // Every backup holds its own number and log holds "L", so each file's content shows where it
    // came from.
    for (int i = 0; i < 5; ++i) testing::writeFile(dir.file("log." + std::to_string(i)), std::to_string(i));
    CFileWriter writer;
    writer.init(Uri(UCString("file://" + dir.file("log"))));
    // The writer never opened the file; rotate works on the paths alone.
    writer.rotate(c.keep);
    std::map<std::string, std::string> after;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      after[entry.path().filename().string()] = testing::readFile(entry.path().string());
    }
    EXPECT_EQ(after, c.after);
  }
}

TEST_F(FileWriterTest, RotationStopsAtTheFirstGap) {
  testing::writeFile(dir_.file("log"), "L");
  testing::writeFile(dir_.file("log.0"), "0");
  testing::writeFile(dir_.file("log.2"), "2");
  CFileWriter writer;
  init(writer, "log");
  // The first gap is log.1, so only log.0 moves up; log.2, above the gap, keeps its content, and
  // nothing reaches log.3.
  writer.rotate(-1);
  EXPECT_EQ(content("log.0"), "L");
  EXPECT_EQ(content("log.1"), "0");
  EXPECT_EQ(content("log.2"), "2");
  EXPECT_FALSE(exists("log.3"));
}

TEST_F(FileWriterTest, KeepFromTheUri) {
  CFileWriter writer;
  init(writer, "log", "rotateSize=1&keep=1&style=bare");
  for (int round = 0; round < 3; ++round) {
    // Each round writes 1101 bytes, beyond 1024, and is 61000 ms after the last, so every round is
    // checked and rotates. With keep=1 each rotation replaces log.0 and never makes log.1.
    write(writer, std::string(1100, static_cast<char>('a' + round)), kT0 + round * 61000);
  }
  EXPECT_EQ(content("log.0"), std::string(1100, 'c') + "\n");
  EXPECT_FALSE(exists("log.1"));
  writer.close();
}

// Log files and limits beyond 2 and 4 GiB (sparse files take no room).
TEST_F(FileWriterTest, SizesAreSixtyFourBit) {
  // truncate fails on a path that does not exist, which shows that huge is absent before it is
  // made.
  ASSERT_EQ(::truncate(dir_.file("huge").c_str(), 0), -1);  // absent so far
  testing::writeFile(dir_.file("huge"), "");
  // The sparse file is 4 GiB + 100 bytes. With the 29-byte full-style line it becomes 4 GiB + 129,
  // which read as 32 bits would be only 129, below the 1024-byte limit.
  ASSERT_EQ(::truncate(dir_.file("huge").c_str(), (int64_t{4} << 30) + 100), 0);
  CFileWriter beyond4GiB;
  init(beyond4GiB, "huge", "rotateSize=1");
  // The first record is checked at once, and the file rotates.
  write(beyond4GiB, "x", kT0);
  EXPECT_TRUE(exists("huge.0"));
  EXPECT_FALSE(exists("huge"));

  testing::writeFile(dir_.file("big"), "");
  ASSERT_EQ(::truncate(dir_.file("big").c_str(), int64_t{1} << 30), 0);
  CFileWriter limitAbove2GiB;
  // 2097153 KiB is 2147484672 bytes, beyond the largest 32-bit signed value, so the 1 GiB file
  // must stay under the limit.
  init(limitAbove2GiB, "big", "rotateSize=2097153");
  write(limitAbove2GiB, "x", kT0);
  EXPECT_FALSE(exists("big.0"));
  beyond4GiB.close();
  limitAbove2GiB.close();
}

TEST_F(FileWriterTest, HostileParameters) {
  // None of these values turns on bare style or causes a rotation. Two records 61000 ms apart, the
  // second of them checked, leave one full-style file and no backup.
  const char* queries[] = {"rotateSize=99999999999", "rotateAge=99999999999&keep=-2147483648",
                           "rotateSize=abc&rotateAge=%00&keep=", "rotateSize=1%n%s&rotateAge=-", "rotateAge=-1", "style=%ff%fe"};
  for (const char* query : queries) {
    SCOPED_TRACE(query);
    testing::TempDir dir;
    CFileWriter writer;
    writer.init(Uri(UCString("file://" + dir.file("log") + "?" + query)));
    for (int i = 0; i < 2; ++i) {
      LogRecord record;
      // The record's module is left empty; the writer prints the module text it is handed, "m:1".
      record.addLine(u"line");
      now_ = kT0 + i * 61000;
      writer.write(UnicodeString(u"t"), UnicodeString(u"m:1"), UnicodeString(u"NOTE"), record);
    }
    writer.close();
    EXPECT_EQ(testing::readFile(dir.file("log")), "t [m:1] NOTE: line\nt [m:1] NOTE: line\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("log.0")));
  }
}

TEST_F(FileWriterTest, OpenFailureThrowsForEveryRecordUntilTheFileCanBeMade) {
  CFileWriter writer;
  // The directory missing does not exist yet, so opening the file fails.
  init(writer, "missing/log");
  std::string windowsPath = dir_.file("missing/log");
  // The message quotes the path with every slash shown as a backslash.
  for (char& c : windowsPath) c = c == '/' ? '\\' : c;
  // A failed open is retried at every record, and each attempt throws again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      write(writer, "x", kT0);
      ADD_FAILURE() << "no exception";
    } catch (const NLXLog_Exception& e) {
      EXPECT_EQ(e.component(), "LOG");
      EXPECT_EQ(e.getSeverity(), 4);
      ASSERT_EQ(e.entryCount(), 1);
      EXPECT_EQ(e.entries()[0].message().id, UnicodeString(u"    E"));
      EXPECT_EQ(e.entries()[0].severity(), 4);
      EXPECT_EQ(e.getCode(0), 1);
      EXPECT_EQ(std::string(e.what()), "Failed to open log file: " + windowsPath);
    }
  }
  // Once the directory exists, the next record opens the file and is written.
  std::filesystem::create_directory(dir_.file("missing"));
  write(writer, "x", kT0);
  EXPECT_EQ(content("missing/log"), "11/14 22:13:20 [m:1] NOTE: x\n");
  writer.close();
}

TEST_F(FileWriterTest, WriteFailureIsLoggedThenThrown) {
  // The capture logger installs itself, so the writer's own report of the failure reaches it.
  testing::CaptureLogger logger;
  CFileWriter writer;
  // Opening /dev/full succeeds, but writing to it fails for lack of space.
  writer.init(Uri(UnicodeString(u"file:///dev/full")));
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      write(writer, "x", kT0);
      ADD_FAILURE() << "no exception";
    } catch (const NLXLog_Exception& e) {
      EXPECT_EQ(std::string(e.what()), "Failed to write to log file: \\dev\\full");
      EXPECT_EQ(e.getCode(0), 1);
    }
  }
  writer.close();
  // Each failed record is logged once under module filewriter at CRIT, so two attempts give two
  // lines.
  EXPECT_THAT(logger.lines(),
              ElementsAre("Failed to write to log file: \\dev\\full", "Failed to write to log file: \\dev\\full"));
  EXPECT_EQ(logger.records[0].module, UnicodeString(u"filewriter"));
  EXPECT_EQ(logger.records[0].level, loglevel::CRIT);
}

}  // namespace
}  // namespace nlx
