#include "sender/file_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "foundation/exception.h"
#include "foundation/settings.h"
#include "foundation/testing/capture_logger.h"
#include "foundation/testing/temp_dir.h"
#include "foundation/ucstring.h"
#include "foundation/port/file_status.h"
#include "sender/input_identity.h"
#include "sender/xml_message.h"

namespace nlx {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// A directory with an input file; the module name points the count file
// into it ("<dir>/run.cnt"), and the sources use a handler of their own.
class FileSourceTest : public ::testing::Test {
 protected:
  FileSourceTest() { CSettings::instance().set(UnicodeString(settingkey::kModule), UCString(dir_.file("run"))); }
  ~FileSourceTest() override { CSettings::instance().remove(UnicodeString(settingkey::kModule)); }

  std::string input() const { return dir_.file("in.txt"); }
  std::string countFile() const { return dir_.file("run.cnt"); }
  // The name under which the input is listed in the count file.
  std::string listedName() const {
    std::string name = input();
    for (char& c : name) {
      if (c == '/') c = '\\';
    }
    return name;
  }
  // The count line a file source writes for the first `count` lines of the input.
  std::string countLine(size_t count) const {
    const std::optional<FileStatus> status = fileStatus(input());
    const std::string content = readFile(input());
    uint64_t hash = 0;
    size_t start = 0;
    for (size_t line = 0; line < count; ++line) {
      const size_t end = content.find('\n', start);
      hash = chainLineHash(hash, std::string_view(content).substr(start, end - start));
      start = end + 1;
    }
    return std::to_string(count) + " " + formatIdentity({status->device, status->inode, hash});
  }
  std::unique_ptr<FileSource> source(const std::string& options = "", size_t readSize = FileSource::kReadSize) {
    return std::make_unique<FileSource>(&bus_, Uri(UCString("file://" + input() + options)), readSize, &handler_);
  }

  TempDir dir_;
  ZMBBus bus_;
  CountFileHandler handler_;
};

std::vector<std::string> allLines(FileSource& source) {
  std::vector<std::string> lines;
  std::string line;
  while (source.splitLine(line) == LineReader::Status::Line) lines.push_back(line);
  EXPECT_EQ(source.splitLine(line), LineReader::Status::EndOfInput);  // stays at the end
  return lines;
}

TEST_F(FileSourceTest, SplitsLinesWhateverTheyHold) {
  struct Case {
    const char* what;
    std::string content;
    std::vector<std::string> lines;
  };
  const std::string a4095(4095, 'a'), b4096(4096, 'b'), c9000(9000, 'c');
  const std::string nulAtBoundary = std::string(4095, 'd') + std::string(1, '\0') + "e\n";
  const Case cases[] = {
      {"line feed as the block's last byte", a4095 + "\nx\n", {a4095 + "\n", "x\n"}},
      {"line feed as the next block's first byte", b4096 + "\ny\n", {b4096 + "\n", "y\n"}},
      {"line over three blocks", "z\n" + c9000 + "\n", {"z\n", c9000 + "\n"}},
      {"missing final line feed", "<A/>\n<B/>", {"<A/>\n", "<B/>\n"}},
      {"missing final line feed at a block's end", a4095 + "\n" + b4096, {a4095 + "\n", b4096 + "\n"}},
      {"carriage-return lines", "\r\n<A/>\r\n\r\n", {"\r\n", "<A/>\r\n", "\r\n"}},
      {"empty lines", "\n\n<A/>\n\n", {"", "", "<A/>\n", ""}},
      {"NUL bytes", std::string("<A/>\0<B/>\n\0\n\0", 13), {std::string("<A/>\0<B/>\n", 10), std::string("\0\n", 2),
                                                            std::string("\0\n", 2)}},
      {"NUL byte at the block boundary", nulAtBoundary, {nulAtBoundary}},
      {"empty file", "", {}},
  };
  for (const size_t readSize : {FileSource::kReadSize, size_t{3}}) {
    for (const Case& c : cases) {
      writeFile(input(), c.content);
      // A bus of its own: a source leaving the bus as the last one shuts it down.
      ZMBBus bus;
      CountFileHandler handler;
      FileSource source(&bus, Uri(UCString("file://" + input())), readSize, &handler);
      source.statisticsPrinted = true;
      EXPECT_EQ(allLines(source), c.lines) << c.what << ", read size " << readSize;
    }
  }
}

TEST_F(FileSourceTest, RestartSkipsSettledLinesAndCheckpointsFromTheTop) {
  std::string content;
  for (int i = 1; i <= 40; ++i) content += "<L" + std::to_string(i) + "/>\n";
  writeFile(input(), content);
  writeFile(countFile(), listedName() + "\n5\n");
  auto file = source("?concurrency=10");
  ASSERT_EQ(file->open(), 0);
  EXPECT_EQ(file->carriedCount, 5u);
  std::string record;
  ASSERT_EQ(file->readRecord(record), readcode::RECORD);
  EXPECT_EQ(record, "<L6/>\n");

  MessagePtr message(new MessageImp(std::make_unique<CXMLMessage>()));
  // Settled lines 6 to 25: checkpoints at 10 and 20, counted from the top,
  // each with the identity of the lines it counts.
  const std::pair<int, std::string> expected[] = {
      {9, "5"}, {10, countLine(10)}, {19, countLine(10)}, {20, countLine(20)}, {25, countLine(20)}};
  int settled = 5;
  for (const auto& [upTo, count] : expected) {
    while (settled < upTo) {
      EXPECT_EQ(file->acknowledge(message), 1);
      ++settled;
      ASSERT_EQ(file->readRecord(record), readcode::RECORD);  // lines are settled after they are read
    }
    handler_.flush();
    EXPECT_EQ(readFile(countFile()), listedName() + "\n" + count + "\n") << "after line " << upTo;
  }
  // Stopped before the end: the count settled so far is stored.
  file->detach();
  EXPECT_EQ(readFile(countFile()), listedName() + "\n" + countLine(25) + "\n");
}

TEST_F(FileSourceTest, FinishedFileIsNotReadAgain) {
  writeFile(input(), "<A/>\n");
  writeFile(countFile(), listedName() + "\nFINISHED\n");
  auto file = source();
  EXPECT_EQ(file->open(), 1);
  EXPECT_FALSE(std::filesystem::exists(countFile()));
  file->detach();
  EXPECT_FALSE(std::filesystem::exists(countFile()));
  file->statisticsPrinted = true;
}

TEST_F(FileSourceTest, EndOfFileWithEverythingSettledFinishesIt) {
  writeFile(input(), "<A/>\n<B/>");
  auto file = source();
  ASSERT_EQ(file->open(), 0);
  EXPECT_EQ(readFile(countFile()), "");  // created by loading
  std::string record;
  MessagePtr message(new MessageImp(std::make_unique<CXMLMessage>()));
  while (file->readRecord(record) == readcode::RECORD) file->acknowledge(message);
  file->detach();
  EXPECT_FALSE(std::filesystem::exists(countFile()));
  EXPECT_EQ(file->settledLineCount(), 2u);
  file->statisticsPrinted = true;
}

// A failed open must not store a count of its own: the stored one stays, and
// the failure that ended the open is not followed by another from detach.
TEST_F(FileSourceTest, FailedOpenLeavesTheStoredCount) {
  struct Case {
    const char* what;
    std::string countFile;
    std::string error;
  };
  writeFile(input(), "<A/>\n<B/>\n<C/>\n");
  const Case cases[] = {
      {"more lines stored than the file has", listedName() + "\n50\n", "Reached end of file unexpectedly"},
      {"unfinished file left out", listedName() + "\n2\nother\n7\n",
       "Unfinished file other was listed in the count file, but omitted during restart. Please check that all "
       "unfinished files are handled by a transport."},
  };
  for (const Case& c : cases) {
    writeFile(countFile(), c.countFile);
    CountFileHandler handler;
    FileSource file(&bus_, Uri(UCString("file://" + input())), FileSource::kReadSize, &handler);
    file.statisticsPrinted = true;
    try {
      file.open();
      ADD_FAILURE() << c.what << ": no exception";
    } catch (const NLX_Exception& e) {
      EXPECT_EQ(e.what(), c.error) << c.what;
    }
    EXPECT_NO_THROW(file.detach()) << c.what;
    EXPECT_EQ(readFile(countFile()), c.countFile) << c.what;
  }
}

// An input that is missing or a directory is refused when the source is made.
TEST_F(FileSourceTest, InputThatDoesNotOpen) {
  testing::CaptureLogger logger;
  std::filesystem::create_directory(dir_.file("folder"));
  for (const std::string& path : {input(), dir_.file("folder")}) {
    std::string shown = path;
    std::replace(shown.begin(), shown.end(), '/', '\\');
    try {
      FileSource made(&bus_, Uri(UCString("file://" + path)), FileSource::kReadSize, &handler_);
      ADD_FAILURE() << path << ": no exception";
    } catch (const NLX_Exception& e) {
      EXPECT_EQ(e.what(), "Failed to open [" + shown + "]");
      EXPECT_EQ(e.entries()[0].message().id, UnicodeString(u"7312E"));
      EXPECT_EQ(e.getCode(0), 2);
      EXPECT_EQ(e.getSeverity(), 4);
    }
  }
  EXPECT_TRUE(logger.lines().empty());  // no statistics for a source that never was
  EXPECT_FALSE(std::filesystem::exists(countFile()));
}

// A read error is no end of the file: the run fails, and the file keeps the
// count settled so far instead of being taken as finished.
TEST_F(FileSourceTest, ReadErrorFailsTheRunWithoutFinishingTheFile) {
  // Reading a process's memory at offset 0 fails with an I/O error.
  const Uri uri(UnicodeString(u"file:///proc/self/mem"));
  if (std::FILE* probe = std::fopen("/proc/self/mem", "rb")) {
    std::fclose(probe);
  } else {
    GTEST_SKIP() << "/proc/self/mem cannot be opened here";
  }
  FileSource file(&bus_, uri, FileSource::kReadSize, &handler_);
  file.statisticsPrinted = true;
  ASSERT_EQ(file.open(), 0);
  std::string record;
  ::testing::internal::CaptureStderr();
  try {
    file.readRecord(record);
    ADD_FAILURE() << "no exception";
  } catch (const NLX_Exception& e) {
    EXPECT_EQ(e.what(), std::string("Failed to read [\\proc\\self\\mem]: Input/output error"));
    EXPECT_EQ(e.getSeverity(), 4);
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error on input stream: \n");
  file.detach();
  EXPECT_EQ(handler_.getCount(uri.path), 0);  // not FINISHED: a rerun reads it again
}

// When the count file cannot take a run's outcome, the end of the run says
// so; when it can, it does not, whatever the checkpoints met before. (The
// temporary file cannot be made where a directory of its name stands, and
// the finished file needs none: its count file is deleted.)
TEST_F(FileSourceTest, CountFileThatCannotTakeTheOutcomeFailsTheEnd) {
  writeFile(input(), "<A/>\n<B/>\n<C/>\n");
  for (const bool toTheEnd : {false, true}) {
    ZMBBus bus;
    CountFileHandler handler;
    std::filesystem::create_directory(CountFileHandler::temporaryPath(countFile()));
    FileSource file(&bus, Uri(UCString("file://" + input() + "?concurrency=1")), FileSource::kReadSize, &handler);
    file.statisticsPrinted = true;
    ASSERT_EQ(file.open(), 0);
    std::string record;
    MessagePtr message(new MessageImp(std::make_unique<CXMLMessage>()));
    while (file.readRecord(record) == readcode::RECORD) {
      file.acknowledge(message);  // a checkpoint each line, each failing
      if (!toTheEnd) break;
    }
    if (toTheEnd) {
      EXPECT_NO_THROW(file.detach());
      EXPECT_FALSE(std::filesystem::exists(countFile()));
    } else {
      try {
        file.detach();
        ADD_FAILURE() << "no exception";
      } catch (const NLX_Exception& e) {
        EXPECT_EQ(e.what(), "Count file " + countFile() + " could not be written: a rerun of [" + listedName() +
                                "] may send messages again.");
      }
      EXPECT_EQ(readFile(countFile()), "");  // as loading left it
      EXPECT_NO_THROW(file.detach());         // recorded once
    }
    std::filesystem::remove_all(CountFileHandler::temporaryPath(countFile()));
    std::filesystem::remove(countFile());
  }
}

// A stop while a line goes on and on is seen between blocks: the source
// answers "nothing now" instead of reading to the line's end, and the file
// is not taken as finished.
TEST_F(FileSourceTest, StopIsSeenInsideALineWithoutEnd) {
  writeFile(input(), "<A/>\n" + std::string(64 * 1024, 'x'));
  auto file = source();
  file->statisticsPrinted = true;
  ASSERT_EQ(file->open(), 0);
  std::string record;
  ASSERT_EQ(file->readRecord(record), readcode::RECORD);
  bus_.shutdown();
  EXPECT_EQ(file->readRecord(record), readcode::NOTHING_NOW);
  MessagePtr message(new MessageImp(std::make_unique<CXMLMessage>()));
  file->acknowledge(message);
  file->detach();
  EXPECT_EQ(readFile(countFile()), listedName() + "\n" + countLine(1) + "\n");
}

// A record with a NUL byte is one bad-XML message, not the valid text before
// the NUL: run through the source loop against an output that processes
// every message it gets.
TEST_F(FileSourceTest, NulBytesMakeBadXmlAndEveryLineCounts) {
  writeFile(input(), std::string("<A/>\n<B/>\0<C/>\n\n<D/>", 20));
  testing::CaptureLogger logger;
  auto file = source();
  file->idleInterval = 1;
  struct Output : BusNode {
    explicit Output(ZMBBus* bus) : BusNode(bus) {
      subscribeToAllTypes();
    }
    void run() override {
      try {
        for (;;) {
          MessagePtr message = busInterface().read();
          UnicodeString text;
          message->body().toString(text);
          sent.push_back(toUtf8String(text));
          message->setResult(result::PROCESSED, UnicodeString());
        }
      } catch (const NLX_Exception&) {
      }
    }
    std::vector<std::string> sent;
  } output(&bus_);
  std::thread consumer([&output] { output.run(); });
  file->run();
  consumer.join();
  // The bad and the empty line travel with empty bodies; "<B/>" alone never does.
  EXPECT_EQ(output.sent, (std::vector<std::string>{"<A/>", "", "", "<D/>"}));
  const auto lines = logger.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "<B/>\\0<C/>"), lines.end());
  EXPECT_EQ(file->settledLineCount(), 4u);
  EXPECT_EQ(file->processedCount, 2u);
  EXPECT_EQ(file->badXmlCount, 1u);
  EXPECT_EQ(file->emptyLineCount, 1u);
  EXPECT_FALSE(std::filesystem::exists(countFile()));
  file->statisticsPrinted = true;
}

}  // namespace
}  // namespace nlx
