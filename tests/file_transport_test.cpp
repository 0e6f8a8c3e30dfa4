// End-to-end runs of the built vornel program from a file to a file, each in
// a temporary directory of its own, where vornel keeps its count file ".cnt".

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "sender/record_limit.h"
#include "tests/process.h"
#include "tests/vornel_output.h"

namespace nlx::testing {
namespace {

const std::string kVornel = VORNEL_PATH;
const std::string kInputUri = "file://./in.txt";
const std::string kOutputUri = "file://./out.txt";
// The input's name in the count file: the URI path as the URI parser gives it.
const std::string kListedName = ".\\in.txt";

std::vector<std::string> logLines(const std::string& out) { return splitVornelOutput(out).log; }

bool exists(const TempDir& dir, const std::string& name) { return std::filesystem::exists(dir.file(name)); }

ProcessResult runFileToFile(const TempDir& dir, double seconds = 60) {
  return runProcess(kVornel, {kInputUri, kOutputUri}, dir.path(), "", seconds);
}

TEST(FileTransportTest, FileToFile) {
  TempDir dir;
  writeFile(dir.file("in.txt"),
            "<umf_entity id='a1'><name>smith</name></umf_entity>\n"
            "\n"
            "not xml\n"
            "<b x='1'/>\r\n"
            "<UMF_QUERY/>");  // no line feed at the end
  writeFile(dir.file("out.txt"), "earlier\n");
  const ProcessResult run = runFileToFile(dir);
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(splitLines(readFile(dir.file("out.txt"))),
            (std::vector<std::string>{"earlier", "<UMF_ENTITY ID=\"A1\"><NAME>smith</NAME></UMF_ENTITY>",
                                      "<B X=\"1\"/>", "<UMF_QUERY/>"}));
  std::vector<std::string> expected = {"ERR: not xml"};
  for (const std::string& line : finishedStatistics(kInputUri, {.processed = 3, .empty = 1, .bad = 1})) expected.push_back(line);
  EXPECT_EQ(logLines(run.out), expected);
  EXPECT_EQ(run.err, "");
  EXPECT_FALSE(exists(dir, ".cnt"));
  EXPECT_FALSE(exists(dir, ".cnt.tmp"));
}

TEST(FileTransportTest, RestartFromAPlantedCountFile) {
  TempDir dir;
  std::string input;
  for (int i = 1; i <= 10; ++i) input += "<L" + std::to_string(i) + "/>\n";
  writeFile(dir.file("in.txt"), input);
  writeFile(dir.file(".cnt"), kListedName + "\r\n4\r\n");
  const ProcessResult run = runFileToFile(dir);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(splitLines(readFile(dir.file("out.txt"))),
            (std::vector<std::string>{"<L5/>", "<L6/>", "<L7/>", "<L8/>", "<L9/>", "<L10/>"}));
  std::vector<std::string> expected = {"NOTE: Count: " + kListedName + " 4"};
  for (const std::string& line : finishedStatistics(kInputUri, {.processed = 6, .carried = 4})) expected.push_back(line);
  EXPECT_EQ(logLines(run.out), expected);
  EXPECT_FALSE(exists(dir, ".cnt"));
}

TEST(FileTransportTest, FinishedFileIsNotReadAgain) {
  TempDir dir;
  writeFile(dir.file("in.txt"), "<A/>\n");
  writeFile(dir.file(".cnt"), kListedName + "\nFINISHED\n");
  const ProcessResult run = runFileToFile(dir);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(readFile(dir.file("out.txt")), "");
  EXPECT_EQ(logLines(run.out), std::vector<std::string>{"NOTE: Count: " + kListedName + " FINISHED"});
  EXPECT_FALSE(exists(dir, ".cnt"));
}

// Lines over the record limit are cut, logged short and counted as bad XML,
// even when the part shown would parse; each still counts as one line of the
// file, so that a restart from a count past one goes on at the right line.
TEST(FileTransportTest, OverlongLinesAreCutAndKeepTheLineNumbers) {
  const size_t kLength = recordlimit::MAX_RECORD_BYTES + 1;
  const std::string cut = "... [line of " + std::to_string(kLength) + " bytes cut, the limit is " +
                          std::to_string(recordlimit::MAX_RECORD_BYTES) + "]";
  const std::string input = "<A/>\n<B/>" + std::string(kLength - 4, ' ') + "\n<C/>\n" + std::string(kLength, 'x');
  const std::string firstCut = "ERR: <B/>" + std::string(196, ' ') + cut;
  const std::string lastCut = "ERR: " + std::string(200, 'x') + cut;
  struct Case {
    const char* what;
    std::string countFile;  // planted before the run; empty: none
    std::vector<std::string> output;
    std::vector<std::string> log;
  };
  std::vector<std::string> fromTheTop = {firstCut, lastCut};
  for (const std::string& line : finishedStatistics(kInputUri, {.processed = 2, .bad = 2})) fromTheTop.push_back(line);
  std::vector<std::string> fromLineThree = {"NOTE: Count: " + kListedName + " 2", lastCut};
  for (const std::string& line : finishedStatistics(kInputUri, {.processed = 1, .bad = 1, .carried = 2})) {
    fromLineThree.push_back(line);
  }
  const Case cases[] = {
      {"from the top", "", {"<A/>", "<C/>"}, fromTheTop},
      {"restart after the first cut line", kListedName + "\n2\n", {"<C/>"}, fromLineThree},
  };
  for (const Case& c : cases) {
    TempDir dir;
    writeFile(dir.file("in.txt"), input);
    if (!c.countFile.empty()) writeFile(dir.file(".cnt"), c.countFile);
    const ProcessResult run = runProcess(kVornel, {kInputUri, kOutputUri}, dir.path(), "", 120);
    ASSERT_FALSE(run.timedOut) << c.what;
    EXPECT_EQ(run.exitCode, 0) << c.what << ": " << run.err;
    EXPECT_EQ(splitLines(readFile(dir.file("out.txt"))), c.output) << c.what;
    EXPECT_EQ(logLines(run.out), c.log) << c.what;
    EXPECT_FALSE(exists(dir, ".cnt")) << c.what;
  }
}

// Runs that fail before the first message: the count file is left as it was.
TEST(FileTransportTest, FailuresKeepTheCountFile) {
  struct Case {
    const char* what;
    std::string inputUri;
    std::string countFile;
    std::string err;         // standard error
    std::string lastLog;     // the last log line
  };
  const Case cases[] = {
      {"more lines stored than the file has", kInputUri, kListedName + "\n20\n",
       "RW Exception: Reached end of file unexpectedly\n", "NOTE:    (retries)                  [0]"},
      {"unfinished file left out", kInputUri, "other\n3\n",
       "RW Exception: Unfinished file other was listed in the count file, but omitted during restart. Please check "
       "that all unfinished files are handled by a transport.\n",
       "NOTE:    (retries)                  [0]"},
      {"missing input file", "file://./missing.txt", "other\n3\n", "",
       "CRIT: CRITICAL ERROR[QTA-00002]: Failed to open [.\\missing.txt]"},
      // A directory opens for reading, but no line can be read from it.
      {"directory as input", "file://./sub", "other\n3\n", "", "CRIT: CRITICAL ERROR[QTA-00002]: Failed to open [.\\sub]"},
      {"URI without a path", "file://", "other\n3\n", "", "CRIT: CRITICAL ERROR[QTA-00002]: Failed to open [\\]"},
      {"URI of the scheme alone", "file:", "other\n3\n", "", "CRIT: CRITICAL ERROR[QTA-00002]: Failed to open [\\]"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    writeFile(dir.file("in.txt"), "<A/>\n<B/>\n");
    std::filesystem::create_directory(dir.file("sub"));
    writeFile(dir.file(".cnt"), c.countFile);
    const ProcessResult run = runProcess(kVornel, {c.inputUri, kOutputUri}, dir.path(), "", 60);
    EXPECT_EQ(run.exitCode, 255) << c.what;
    EXPECT_EQ(run.err, c.err) << c.what;
    const std::vector<std::string> log = logLines(run.out);
    ASSERT_FALSE(log.empty()) << c.what;
    EXPECT_EQ(log.back(), c.lastLog) << c.what;
    EXPECT_EQ(readFile(dir.file(".cnt")), c.countFile) << c.what;
    EXPECT_EQ(readFile(dir.file("out.txt")), "") << c.what;
  }
}

// A large input of distinct lines that vornel writes back unchanged.
std::vector<std::string> numberedLines(int count) {
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) lines.push_back("<M><N>" + std::to_string(i) + "</N></M>");
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The count stored for the input, or 0 when the count file lists none.
uint64_t storedCount(const TempDir& dir) {
  const std::vector<std::string> lines = splitLines(readFile(dir.file(".cnt")));
  for (size_t i = 0; i + 1 < lines.size(); i += 2) {
    if (lines[i] == kListedName) return std::stoull(lines[i + 1]);
  }
  return 0;
}

// Runs vornel on the input in `dir` and sends it `signal` once it has
// written a good part of its output (the input must be large enough).
ProcessResult stopPartWay(const TempDir& dir, int signal) {
  Process run(kVornel, {kInputUri, kOutputUri}, dir.path());
  // Wait until the run is well under way, at most 30 seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::filesystem::exists(dir.file("out.txt")) == false ||
         std::filesystem::file_size(dir.file("out.txt")) < 50000) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "vornel wrote nothing";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.signal(signal);
  return run.wait(30);
}

// Stops vornel part-way through a large file with `signal`, then runs it
// again: the first run wrote a prefix of the input, the count file points
// into it (after a kill, up to the last checkpoint written), and the rerun
// writes the rest from there. Every line is written; only the unsettled tail
// twice.
void stopAndRestart(int signal) {
  const int kLines = 60000;
  const uint64_t kInterval = 100;  // the default concurrency
  TempDir dir;
  const std::vector<std::string> input = numberedLines(kLines);
  writeFile(dir.file("in.txt"), joined(input));

  const ProcessResult stopped = stopPartWay(dir, signal);
  ASSERT_FALSE(stopped.timedOut);
  const std::vector<std::string> firstOut = splitLines(readFile(dir.file("out.txt")));
  const uint64_t settled = storedCount(dir);
  ASSERT_LT(firstOut.size(), input.size()) << "the run ended before it was stopped";
  ASSERT_TRUE(std::equal(firstOut.begin(), firstOut.end(), input.begin())) << "not a prefix of the input";
  // The count never runs ahead of what was written.
  ASSERT_LE(settled, firstOut.size());
  if (signal == SIGKILL) {
    EXPECT_EQ(stopped.exitCode, 128 + SIGKILL);
    EXPECT_EQ(settled % kInterval, 0u);
  } else {
    // An orderly stop stores exactly what was settled and says so; what was
    // written beyond it was in flight.
    EXPECT_LE(firstOut.size() - settled, kInterval);
    EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
    const std::vector<std::string> log = logLines(stopped.out);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 9], "NOTE: Transport Stopping [" + kInputUri + "] :");
    EXPECT_EQ(log[log.size() - 8], "NOTE:  SubTotal Records Processed   [" + std::to_string(settled) + "]");
  }

  const ProcessResult second = runFileToFile(dir);
  ASSERT_FALSE(second.timedOut);
  EXPECT_EQ(second.exitCode, 0) << second.err;
  const std::vector<std::string> log = logLines(second.out);
  ASSERT_GE(log.size(), 9u);
  EXPECT_EQ(std::vector<std::string>(log.end() - 9, log.end()),
            finishedStatistics(kInputUri, {.processed = kLines - static_cast<int>(settled), .carried = static_cast<int>(settled)}));
  std::vector<std::string> expected = firstOut;
  expected.insert(expected.end(), input.begin() + static_cast<std::ptrdiff_t>(settled), input.end());
  const std::vector<std::string> output = splitLines(readFile(dir.file("out.txt")));
  EXPECT_EQ(output.size(), expected.size());
  EXPECT_TRUE(output == expected) << "the output is not the first run's followed by the input from the count on";
  EXPECT_FALSE(exists(dir, ".cnt"));
  EXPECT_FALSE(exists(dir, ".cnt.tmp"));
}

TEST(FileTransportTest, KilledInTheMiddleLosesNothing) { stopAndRestart(SIGKILL); }

TEST(FileTransportTest, StoppedInTheMiddleGoesOnWhereItStopped) { stopAndRestart(SIGTERM); }

// A full disk ends the run as a failed send, "-raw" or not: nothing was
// written, so the message is neither settled nor reported as processed.
TEST(FileTransportTest, FailedWritesToTheOutputFile) {
  TempDir dir;
  const ProcessResult normal = runProcess(kVornel, {"file:///dev/full"}, dir.path(), "<A/>\n<B/>\n", 20);
  ASSERT_FALSE(normal.timedOut);
  EXPECT_EQ(normal.exitCode, 255);
  EXPECT_EQ(logLines(normal.out).back(), "CRIT: CRITICAL ERROR[QTA-00003]: Failed to send \\dev\\full.");
  EXPECT_EQ(normal.err, "");

  const ProcessResult raw =
      runProcess(kVornel, {"-raw", "console://stdin", "file:///dev/full"}, dir.path(), "<A/>\n<B/>\n", 20);
  ASSERT_FALSE(raw.timedOut);
  EXPECT_EQ(raw.exitCode, 255);
  EXPECT_EQ(logLines(raw.out).back(), "CRIT: CRITICAL ERROR[QTA-00003]: Failed to send \\dev\\full.");
  EXPECT_EQ(raw.err.find("Message Processing was successful"), std::string::npos) << raw.err;
}

// A file that fails to read is no finished file: the run fails, says why,
// and its statistics say it stopped.
TEST(FileTransportTest, ReadErrorFailsTheRun) {
  // Reading a process's memory at offset 0 fails with an I/O error.
  if (std::FILE* probe = std::fopen("/proc/self/mem", "rb")) {
    std::fclose(probe);
  } else {
    GTEST_SKIP() << "/proc/self/mem cannot be opened here";
  }
  TempDir dir;
  const std::string uri = "file:///proc/self/mem";
  const ProcessResult run = runProcess(kVornel, {uri, kOutputUri}, dir.path(), "", 60);
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_EQ(run.err, "Error on input stream: \nRW Exception: Failed to read [\\proc\\self\\mem]: Input/output error\n");
  const VornelOutput out = splitVornelOutput(run.out);
  EXPECT_TRUE(out.messages.empty());
  EXPECT_EQ(out.log, stoppingStatistics(uri, {}));
  EXPECT_FALSE(exists(dir, ".cnt"));
}

// A count file that is not a regular file is refused before anything is
// sent: a FIFO would block the start for ever, a directory is no record.
TEST(FileTransportTest, CountFileThatIsNotARegularFile) {
  // The source made before the count file was looked at writes its statistics.
  std::vector<std::string> refused = stoppingStatistics(kInputUri, {});
  refused.push_back(
      "CRIT: CRITICAL ERROR: Can't open existing count file .cnt for write.  Please check the permissions of this file "
      "and ensure it can be written to by this user.");
  const std::pair<const char*, std::function<void(const std::string&)>> cases[] = {
      {"FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
      {"directory", [](const std::string& path) { std::filesystem::create_directory(path); }},
  };
  for (const auto& [what, make] : cases) {
    TempDir dir;
    writeFile(dir.file("in.txt"), "<A/>\n");
    make(dir.file(".cnt"));
    const ProcessResult run = runFileToFile(dir, 20);
    ASSERT_FALSE(run.timedOut) << what;
    EXPECT_EQ(run.exitCode, 255) << what;
    EXPECT_EQ(logLines(run.out), refused) << what;
    EXPECT_FALSE(exists(dir, "out.txt") && readFile(dir.file("out.txt")) != "") << what;
  }
}

// A FIFO left under the temporary name does not hold the rewrites up.
TEST(FileTransportTest, LeftOverTemporaryFifoIsReplaced) {
  TempDir dir;
  const std::vector<std::string> input = numberedLines(250);
  writeFile(dir.file("in.txt"), joined(input));
  ASSERT_EQ(::mkfifo(dir.file(".cnt.tmp").c_str(), 0600), 0);
  const ProcessResult run = runFileToFile(dir, 20);
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(splitLines(readFile(dir.file("out.txt"))), input);
  EXPECT_FALSE(exists(dir, ".cnt"));
  EXPECT_FALSE(exists(dir, ".cnt.tmp"));
}

// When the count file cannot take where a run stopped, a rerun would send
// again what was sent: the run must not end as if all were well. (The
// temporary file cannot be made where a directory of its name stands.)
TEST(FileTransportTest, CountFileThatCannotBeWrittenFailsTheRun) {
  TempDir dir;
  writeFile(dir.file("in.txt"), joined(numberedLines(60000)));
  std::filesystem::create_directory(dir.file(".cnt.tmp"));
  const ProcessResult stopped = stopPartWay(dir, SIGTERM);
  ASSERT_FALSE(stopped.timedOut);
  EXPECT_EQ(stopped.exitCode, 255);
  EXPECT_EQ(stopped.err,
            "RW Exception: Count file .cnt could not be written: a rerun of [" + kListedName +
                "] may send messages again.\n");
  const std::vector<std::string> log = logLines(stopped.out);
  ASSERT_GE(log.size(), 10u);
  EXPECT_EQ(log[log.size() - 10], "ERR: Failed to rewrite count file .cnt: Is a directory");
  EXPECT_EQ(log[log.size() - 9], "NOTE: Transport Stopping [" + kInputUri + "] :");
  EXPECT_EQ(readFile(dir.file(".cnt")), "");  // as loading left it
}

// The count file says which file its count counts. A run is stopped
// part-way, the input is changed, and the rerun goes on at the count only
// when the file is the one counted, grown or not; any other file is read
// from its first line, and the log says so: lines may go twice, never unread.
TEST(FileTransportTest, ChangedInputIsReadFromItsFirstLine) {
  const std::vector<std::string> original = numberedLines(60000);
  std::vector<std::string> other;
  for (int i = 0; i < 60000; ++i) other.push_back("<O><N>" + std::to_string(i) + "</N></O>");
  struct Case {
    const char* what;
    // Changes the input of `dir`; answers the lines the input then has.
    std::function<std::vector<std::string>(const TempDir& dir, size_t settled)> change;
    bool sameFile;  // the rerun goes on at the count
  };
  const Case cases[] = {
      {"another file put in its place",
       [&](const TempDir& dir, size_t) {
         writeFile(dir.file("new.txt"), joined(other));
         std::filesystem::rename(dir.file("new.txt"), dir.file("in.txt"));
         return other;
       },
       false},
      {"a copy of the same lines put in its place",
       [&](const TempDir& dir, size_t) {
         writeFile(dir.file("new.txt"), joined(original));
         std::filesystem::rename(dir.file("new.txt"), dir.file("in.txt"));
         return original;
       },
       false},
      {"rewritten in place with other lines",
       [&](const TempDir& dir, size_t) {
         writeFile(dir.file("in.txt"), joined(other));
         return other;
       },
       false},
      {"cut short in place",
       [&](const TempDir& dir, size_t settled) {
         const std::vector<std::string> shorter(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(settled / 2));
         writeFile(dir.file("in.txt"), joined(shorter));
         return shorter;
       },
       false},
      {"grown in place",
       [&](const TempDir& dir, size_t) {
         std::vector<std::string> grown = original;
         grown.push_back("<GROWN/>");
         std::ofstream(dir.file("in.txt"), std::ios::app) << "<GROWN/>\n";
         return grown;
       },
       true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    writeFile(dir.file("in.txt"), joined(original));
    const ProcessResult stopped = stopPartWay(dir, SIGTERM);
    ASSERT_FALSE(stopped.timedOut) << c.what;
    const size_t settled = storedCount(dir);
    ASSERT_GT(settled, 0u) << c.what;
    ASSERT_LT(settled, original.size()) << c.what;
    std::filesystem::remove(dir.file("out.txt"));
    const std::vector<std::string> input = c.change(dir, settled);

    const ProcessResult rerun = runFileToFile(dir);
    ASSERT_FALSE(rerun.timedOut) << c.what;
    EXPECT_EQ(rerun.exitCode, 0) << c.what << ": " << rerun.err;
    const size_t from = c.sameFile ? settled : 0;
    const std::vector<std::string> sent(input.begin() + static_cast<std::ptrdiff_t>(from), input.end());
    const std::vector<std::string> output = splitLines(readFile(dir.file("out.txt")));
    EXPECT_EQ(output.size(), sent.size()) << c.what;
    EXPECT_TRUE(output == sent) << c.what;
    std::vector<std::string> log = logLines(rerun.out);
    ASSERT_GE(log.size(), 10u) << c.what;
    EXPECT_EQ(log[0].rfind("NOTE: Count: " + kListedName + " " + std::to_string(settled) + " ", 0), 0u) << c.what;
    std::vector<std::string> expected;
    if (!c.sameFile) {
      expected.push_back("ERR: Input [" + kListedName + "] is not the file whose first " + std::to_string(settled) +
                         " lines count file .cnt records (it was replaced or rewritten since): it is read again "
                         "from its first line.");
    }
    for (const std::string& line :
         finishedStatistics(kInputUri, {.processed = static_cast<int>(sent.size()), .carried = static_cast<int>(from)})) {
      expected.push_back(line);
    }
    EXPECT_EQ(std::vector<std::string>(log.begin() + 1, log.end()), expected) << c.what;
    EXPECT_FALSE(exists(dir, ".cnt")) << c.what;
  }
}

// A FIFO whose writer keeps it open: its lines go on as they come, not once
// a block is full, and a stop ends the run while the writer stays.
TEST(FileTransportTest, FifoInputThatStaysOpen) {
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.file("in.txt").c_str(), 0600), 0);
  // Opened for reading and writing, it does not wait for a reader.
  const int writer = ::open(dir.file("in.txt").c_str(), O_RDWR);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::write(writer, "<A/>\n", 5), 5);
  Process run(kVornel, {kInputUri, kOutputUri}, dir.path());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (readFile(dir.file("out.txt")) != "<A/>\n" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(readFile(dir.file("out.txt")), "<A/>\n") << "the line was held back";
  run.signal(SIGTERM);
  const ProcessResult stopped = run.wait(20);
  ::close(writer);
  ASSERT_FALSE(stopped.timedOut) << "the stop was not seen";
  EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
  EXPECT_EQ(logLines(stopped.out), stoppingStatistics(kInputUri, {.processed = 1}));
}

}  // namespace
}  // namespace nlx::testing
