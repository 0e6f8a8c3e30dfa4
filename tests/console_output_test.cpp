// vornel writing its messages to standard output. A message counts as sent
// only once its line has been handed to the system: a write that fails
// (standard output closed, full, or a pipe nobody reads) is a failed send
// that leaves the message at its input for the next run, and a run killed
// outright has written every message its input gave up.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/databases/testing/database_dir.h"
#include "platform/queuestore/testing/store_dir.h"
#include "tests/process.h"
#include "tests/vornel_output.h"

namespace nlx::testing {
namespace {

const std::string kVornel = VORNEL_PATH;
const std::string kMirtaq = MIRTAQ_PATH;
const std::string kSqlite = SQLITE_PROGRAM;

const std::vector<std::string> kQueue = {"-q", "mq", "-m", "QM1"};

// An input holding the same messages in each case, as vornel reads them.
struct Input {
  const char* name;
  std::string uri;
  std::function<void(const std::vector<std::string>& lines)> fill;
  // How many of the messages are still at the input, not settled.
  std::function<int()> left;
  bool endsByItself;
  // How many of the first messages an earlier run settled.
  int settledBefore = 0;
};

class ConsoleOutputTest : public ::testing::Test {
 protected:
  const std::string& dir() const { return store_.parent().path(); }

  // Runs mirtaq on the queue CS with `operation` ("-C", "-f", "-s", "-p").
  ProcessResult mirtaq(const std::string& operation, const std::string& input = "") {
    std::vector<std::string> arguments = kQueue;
    arguments.insert(arguments.end(), {operation, "CS"});
    return runProcess(kMirtaq, arguments, dir(), input);
  }
  int queueDepth() {
    const std::string status = mirtaq("-s").out;
    const size_t at = status.find("Current Depth       = ");
    return at == std::string::npos ? -1 : std::stoi(status.substr(at + 22));
  }
  // The first column of the answer to `sql` on the database "orders", one
  // row a line; it waits for a lock vornel holds, as any client would.
  std::string sql(const std::string& text) {
    ::mkdir(databases_.path().c_str(), 0700);
    return runProcess(kSqlite, {"-cmd", ".timeout 10000", databases_.file("orders"), text}, dir(), "").out;
  }
  int rowCount() {
    const std::string count = sql("SELECT COUNT(*) FROM T_IN");
    return count.empty() ? -1 : std::stoi(count);
  }
  // The lines of the file input not yet settled by the count file: all
  // after its count, none once the count file is gone (the file finished).
  int linesLeft(int lines) {
    const std::vector<std::string> count = splitLines(readFile(store_.parent().file(".cnt")));
    if (count.size() < 2) return 0;
    return lines - std::stoi(count[1]);
  }

  // The inputs that keep what they have not settled, each made (the queue
  // CS, the table T_IN) and empty: a queue, a table and a file of `count`
  // lines whose restart count says `planted` were settled before.
  std::vector<Input> inputs(int count, int planted);

  queuestore::testing::StoreDir store_;
  dbstandin::testing::DatabaseDir databases_;
};

// The messages carried, as put in and as written out.
std::vector<std::string> numbered(int count, const std::string& padding, bool written) {
  std::vector<std::string> lines;
  for (int i = 1; i <= count; ++i) {
    lines.push_back(written ? "<M N=\"" + std::to_string(i) + "\">" + padding + "</M>"
                            : "<m n=\"" + std::to_string(i) + "\">" + padding + "</m>");
  }
  return lines;
}

std::string joined(const std::vector<std::string>& lines, size_t from = 0) {
  std::string text;
  for (size_t i = from; i < lines.size(); ++i) text += lines[i] + "\n";
  return text;
}

std::vector<Input> ConsoleOutputTest::inputs(int count, int planted) {
  EXPECT_EQ(mirtaq("-C").exitCode, 0);
  sql("CREATE TABLE T_IN (MSG VARCHAR(4000), LOAD_SEQ INTEGER)");
  return {
      {"queue", "mq://localhost/CS?manager=QM1",
       [this](const std::vector<std::string>& lines) { ASSERT_EQ(mirtaq("-f", joined(lines)).exitCode, 0); },
       [this] { return queueDepth(); }, false},
      {"table", "mssql://u:p@orders/?table=T_IN",
       [this](const std::vector<std::string>& lines) {
         std::string values;
         for (const std::string& line : lines) values += std::string(values.empty() ? "" : ",") + "('" + line + "', 0)";
         sql("INSERT INTO T_IN VALUES " + values);
       },
       [this] { return rowCount(); }, false},
      {"file", "file://./in.umf",
       [this, planted](const std::vector<std::string>& lines) {
         writeFile(store_.parent().file("in.umf"), joined(lines));
         writeFile(store_.parent().file(".cnt"), ".\\in.umf\n" + std::to_string(planted) + "\n");
       },
       [this, count] { return linesLeft(count); }, true, planted},
  };
}

// A standard output that takes no write: closed, full, or a pipe whose
// reader has gone. Answers the streams to start vornel with; the descriptor
// it opened, if any, in `opened`, for the test to close once vornel has it.
using FailingOutput = std::pair<const char*, std::function<ClosedStreams(int& opened)>>;

const FailingOutput kFailingOutputs[] = {
    {"closed", [](int&) { return ClosedStreams{.output = true}; }},
    {"full",
     [](int& opened) {
       opened = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
       if (opened < 0) throw std::runtime_error("/dev/full");
       return ClosedStreams{.outputTo = opened};
     }},
    {"broken pipe",
     [](int& opened) {
       int ends[2] = {-1, -1};
       if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
       ::close(ends[0]);
       opened = ends[1];
       return ClosedStreams{.outputTo = opened};
     }},
};

// A write to standard output that fails ends the run as a failed send
// (exit 255, the failure reported on standard error), "-raw" or not: the
// message is not settled, neither are those after it, and the next run
// delivers them all once, in order. The file input has a restart count of 2
// planted: it stays.
TEST_F(ConsoleOutputTest, AFailedWriteLeavesTheMessageAtItsInput) {
  constexpr int kCount = 7, kPlanted = 2;
  const std::vector<std::string> written = numbered(kCount, "x", true);
  for (const Input& input : inputs(kCount, kPlanted)) {
    for (const auto& [outputName, makeOutput] : kFailingOutputs) {
      for (const bool raw : {false, true}) {
        SCOPED_TRACE(std::string(raw ? "-raw, " : "") + input.name + " to a standard output " + outputName);
        input.fill(numbered(kCount, "x", false));
        const int waiting = input.left();
        ASSERT_EQ(waiting, input.endsByItself ? kCount - kPlanted : kCount);

        int opened = -1;
        const ClosedStreams streams = makeOutput(opened);
        std::vector<std::string> arguments = {input.uri, "console://stdout"};
        if (raw) arguments.insert(arguments.begin(), "-raw");
        Process failing(kVornel, arguments, dir(), streams);
        if (opened >= 0) ::close(opened);
        const ProcessResult failed = failing.wait(20);
        ASSERT_FALSE(failed.timedOut) << "the failed writes went unnoticed";
        EXPECT_EQ(failed.exitCode, 255);
        const std::vector<std::string> log = splitVornelOutput(failed.err).log;
        EXPECT_EQ(log.empty() ? "" : log.back(), "CRIT: CRITICAL ERROR[QTA-00003]: Failed to send stdout.") << failed.err;
        EXPECT_EQ(input.left(), waiting) << "messages were settled that were never written";

        Process rerun(kVornel, {input.uri, "console://stdout"}, dir());
        const std::string delivered = joined(written, static_cast<size_t>(kCount - waiting));
        EXPECT_TRUE(rerun.readUntil([&](const ProcessResult& r) { return r.out.size() >= delivered.size(); }));
        if (!input.endsByItself) {
          EXPECT_TRUE(waitUntil([&] { return input.left() == 0; }));
          rerun.signal(SIGTERM);
        }
        const ProcessResult again = rerun.wait(20);
        ASSERT_FALSE(again.timedOut);
        EXPECT_EQ(again.exitCode, 0) << again.err;
        EXPECT_EQ(again.out, delivered);
        EXPECT_EQ(input.left(), 0);
      }
    }
  }
}

// Standard output is a file and the run is killed while it drains a queue:
// every message gone from the queue is in the file, none was left behind in
// the dead process's buffer.
TEST_F(ConsoleOutputTest, AKilledRunHasWrittenEveryMessageItsInputGaveUp) {
  constexpr int kCount = 3000;
  const std::string padding(24, 'x');
  ASSERT_EQ(mirtaq("-C").exitCode, 0);
  ASSERT_EQ(mirtaq("-f", joined(numbered(kCount, padding, false))).exitCode, 0);
  const std::string output = store_.parent().file("out.umf");
  const int outputFile = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(outputFile, 0);
  Process run(kVornel, {"mq://localhost/CS?manager=QM1", "console://stdout"}, dir(), {.outputTo = outputFile});
  ::close(outputFile);
  // Killed once it has taken a good part of the queue, or all of it: a
  // queue reader waits for more and never ends by itself.
  ASSERT_TRUE(waitUntil([&] { return queueDepth() <= kCount - 500; }));
  run.signal(SIGKILL);
  ASSERT_FALSE(run.wait(20).timedOut);

  // The queue's connection backs out the dead run's work first.
  const std::vector<std::string> left = splitLines(mirtaq("-p").out);
  ASSERT_LT(left.size(), static_cast<size_t>(kCount)) << "nothing was taken";
  const std::set<std::string> inQueue(left.begin(), left.end());
  const std::vector<std::string> lines = splitLines(readFile(output));
  const std::set<std::string> inFile(lines.begin(), lines.end());
  const std::vector<std::string> queued = numbered(kCount, padding, false);
  const std::vector<std::string> written = numbered(kCount, padding, true);
  int lost = 0;
  for (int i = 0; i < kCount; ++i) lost += inQueue.count(queued[i]) == 0 && inFile.count(written[i]) == 0;
  EXPECT_EQ(lost, 0) << "of " << kCount << " messages, neither in the queue nor in the file";
}

// The two ends of a pipe or of a unix socket: vornel writes into `writer`,
// the test reads `reader`.
struct Channel {
  int reader = -1;
  int writer = -1;
};

Channel openChannel(bool socket) {
  int ends[2] = {-1, -1};
  if (socket ? ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0 : ::pipe2(ends, O_CLOEXEC) != 0) {
    throw std::runtime_error("no pipe or socket");
  }
  return Channel{ends[0], ends[1]};
}

// Reads `readEnd` a block at a time, as `head` does, until what was read
// holds `lines` lines; at most 20 s between blocks.
std::string readLines(int readEnd, int lines) {
  std::string text;
  char buffer[65536];
  while (std::count(text.begin(), text.end(), '\n') < lines) {
    pollfd ready{readEnd, POLLIN, 0};
    if (::poll(&ready, 1, 20000) <= 0) break;
    const ssize_t n = ::read(readEnd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

// A reader that reads a few lines and leaves (`vornel ... | head -20`)
// takes with it only what it read: a message counts as sent once its line
// was read, not once it was handed to the pipe or socket, whose unread bytes
// the system throws away. The reader leaves with lines unread, so the run
// fails as a failed send, and every message is either in what the reader
// read or still at its input; the console input reports success only for
// messages read.
TEST_F(ConsoleOutputTest, AReaderThatLeavesTakesOnlyWhatItRead) {
  constexpr int kCount = 600, kWanted = 20;
  const std::vector<std::string> queued = numbered(kCount, "x", false);
  const std::vector<std::string> written = numbered(kCount, "x", true);
  // The file's count file says one line was settled before: with none, a
  // run that settled none removes it, as it does for a finished file.
  std::vector<Input> sources = inputs(kCount, 1);
  // Standard input keeps nothing: a message is settled there when its
  // success is reported.
  int reportedSuccesses = 0;
  sources.push_back({"console", "console://stdin", [](const std::vector<std::string>&) {},
                     [&] { return kCount - reportedSuccesses; }, true});
  for (const Input& input : sources) {
    for (const bool socket : {false, true}) {
      SCOPED_TRACE(std::string(input.name) + " into a " + (socket ? "socket" : "pipe"));
      input.fill(queued);
      const Channel channel = openChannel(socket);
      Process run(kVornel, {input.uri, "console://stdout"}, dir(), {.outputTo = channel.writer});
      ::close(channel.writer);
      if (input.uri == "console://stdin") run.write(joined(queued));
      run.closeInput();

      const std::string read = readLines(channel.reader, kWanted);
      // Leaves once more lines wait unread.
      EXPECT_TRUE(waitUntil([&] {
        int unread = 0;
        return ::ioctl(channel.reader, FIONREAD, &unread) == 0 && unread > 0;
      }));
      ::close(channel.reader);
      const ProcessResult ended = run.wait(20);
      ASSERT_FALSE(ended.timedOut);
      EXPECT_EQ(ended.exitCode, 255);
      const std::vector<std::string> log = splitVornelOutput(ended.err).log;
      EXPECT_EQ(log.empty() ? "" : log.back(), "CRIT: CRITICAL ERROR[QTA-00003]: Failed to send stdout.") << ended.err;

      // Whole lines only: the part of a line read is not the message.
      const std::vector<std::string> lines = splitLines(read.substr(0, read.rfind('\n') + 1));
      ASSERT_GE(lines.size(), static_cast<size_t>(kWanted));
      EXPECT_TRUE(std::equal(lines.begin(), lines.end(), written.begin() + input.settledBefore))
          << "not the messages in order";
      const std::string success = "Message Processing was successful\n";
      reportedSuccesses = 0;
      for (size_t at = ended.err.find(success); at != std::string::npos; at = ended.err.find(success, at + 1)) {
        ++reportedSuccesses;
      }
      const int left = input.left();
      EXPECT_GE(static_cast<int>(lines.size()) + left, kCount - input.settledBefore)
          << "read " << lines.size() << ", left at the input " << left << ": the others were lost";

      // Start again from an empty input.
      if (std::string(input.name) == "queue") mirtaq("-k");
      if (std::string(input.name) == "table") sql("DELETE FROM T_IN");
      ::unlink(store_.parent().file(".cnt").c_str());
    }
  }
}

// Standard output and standard error into one pipe or one file (`2>&1`): a
// log record written while a long message line is on its way (a line of
// 150 KB reaches the system in pieces) never lands inside the line.
TEST_F(ConsoleOutputTest, LogRecordsNeverTearMessageLinesOnASharedStream) {
  constexpr int kCount = 60, kBadLines = 5;
  const std::string padding(150 * 1024, 'x');
  const std::vector<std::string> written = numbered(kCount, padding, true);
  std::string input;
  for (const std::string& line : numbered(kCount, padding, false)) {
    input += line + "\n";
    for (int i = 0; i < kBadLines; ++i) input += "not xml " + std::to_string(i) + "\n";
  }
  writeFile(store_.parent().file("in.umf"), input);
  for (const bool intoFile : {false, true}) {
    SCOPED_TRACE(intoFile ? "a file" : "a pipe");
    const std::string both = store_.parent().file("both.txt");
    const std::string command =
        "exec '" + kVornel + "' console://stdout < in.umf " + (intoFile ? "> both.txt 2>&1" : "2>&1");
    Process run("/bin/sh", {"-c", command}, dir());
    const ProcessResult ended = run.wait(60);
    ASSERT_FALSE(ended.timedOut);
    EXPECT_EQ(ended.exitCode, 0);
    // Each line is a message, a log record or a message's outcome, whole.
    int messages = 0, records = 0, outcomes = 0, torn = 0;
    for (const std::string& line : splitLines(intoFile ? readFile(both) : ended.out)) {
      std::string text;
      if (line.rfind("<M", 0) == 0) {
        torn += line != written[static_cast<size_t>(std::min(messages, kCount - 1))];
        ++messages;
      } else if (logText(line, text) && line.find("<M") == std::string::npos) {
        ++records;
      } else if (line == "Message Processing was successful") {
        ++outcomes;
      } else {
        ++torn;
      }
    }
    EXPECT_EQ(torn, 0) << "lines holding pieces of others";
    EXPECT_EQ(messages, kCount);
    EXPECT_EQ(outcomes, kCount);
    // The bad lines, and the nine lines of the statistics.
    EXPECT_EQ(records, kCount * kBadLines + 9);
  }
}

}  // namespace
}  // namespace nlx::testing
