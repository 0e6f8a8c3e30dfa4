// End-to-end runs of the built mirtaq (with ozlent and standinctl beside
// it) against a queue store of each test's own.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/queuestore/queue_store.h"
#include "platform/queuestore/testing/damage.h"
#include "platform/queuestore/testing/store_dir.h"
#include "tests/process.h"

namespace nlx::testing {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const std::string kMirtaq = MIRTAQ_PATH;

class MirtaqTest : public ::testing::Test {
 protected:
  ProcessResult mirtaq(const std::vector<std::string>& arguments, const std::string& input = "") {
    return runProcess(kMirtaq, arguments, dir(), input);
  }
  ProcessResult shell(const std::string& command) {
    return runProcess("/bin/sh", {"-c", command}, dir(), "");
  }
  const std::string& dir() const { return store_.parent().path(); }
  // The records of the queue that `peek` (mirtaq arguments that peek it)
  // shows, once they are `expected` or after a generous deadline.
  std::string peekUntil(const std::vector<std::string>& peek, const std::string& expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string records = mirtaq(peek).out;
    while (records != expected && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      records = mirtaq(peek).out;
    }
    return records;
  }

  queuestore::testing::StoreDir store_;
};

// The queue options of one product.
struct Product {
  const char* name;
  std::vector<std::string> options;
};
const Product kProducts[] = {{"manager", {"-q", "mq", "-m", "QM1"}}, {"message queuing", {"-q", "msmq"}}};

std::vector<std::string> with(const Product& product, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), product.options.begin(), product.options.end());
  return arguments;
}

// The start of the usage text: the banner's line of asterisks and the next
// line's beginning.
const std::string kUsageStart = std::string(79, '*') + "\n**  ";
const std::string kTooFew = "Invalid number of parameters.\n";

// A run refused for its command line: `complaints` and the usage text on
// standard error, nothing on standard output, exit 2.
void expectRefused(const ProcessResult& run, const std::string& complaints) {
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_THAT(run.err, StartsWith(complaints + kUsageStart));
  EXPECT_THAT(run.err, HasSubstr("\nUsage:\n"));
  EXPECT_EQ(run.out, "");
}

TEST_F(MirtaqTest, UsageAndCommandLineErrors) {
  const ProcessResult bare = mirtaq({});
  EXPECT_EQ(bare.exitCode, 0);
  EXPECT_THAT(bare.err, StartsWith(std::string(79, '*') + "\n**  "));
  EXPECT_THAT(bare.err, HasSubstr("\nUsage:\nFor LorquinMQ -m is required.\nFor MSMQ -m is not required. \n"));
  EXPECT_THAT(bare.err, HasSubstr(" -o expire   Number of seconds before a record expires.\n"));

  const ProcessResult noName = mirtaq({"-q", "msmq", "-r"});
  EXPECT_EQ(noName.exitCode, 2);
  EXPECT_THAT(noName.err, StartsWith("Invalid number of parameters.\n***"));
  const ProcessResult flag = mirtaq({"-y"});
  EXPECT_THAT(flag.err, StartsWith("Invalid flag [y]\n***"));
  EXPECT_EQ(flag.exitCode, 2);

  const ProcessResult missing = mirtaq({"-q", "mq", "-m", "QM1", "-r", "NOPE"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.err, "Queue NOPE does not exist. Use -C to create it.\n");
}

// A command line that names nothing mirtaq can run writes its complaint and
// the usage text and fails, having read no input and made no store: in a
// pipeline the lines it was given do not vanish with success. Only a run
// that asked for the usage (no arguments, -h) succeeds with it.
TEST_F(MirtaqTest, CommandLinesItCannotRunFail) {
  const struct {
    std::vector<std::string> arguments;
    std::string complaint;  // what comes before the usage text
  } bad[] = {
      {{"-q", "msmq", "-C"}, kTooFew},
      {{"-q", "msmq", "-X"}, kTooFew},
      {{"-q", "msmq", "-x"}, kTooFew},
      {{"-q", "msmq", "-f"}, kTooFew},
      {{"-q", "msmq", "-r"}, kTooFew},
      {{"-q", "msmq", "-p"}, kTooFew},
      {{"-q", "msmq", "-k"}, kTooFew},
      {{"-q", "msmq", "-s"}, kTooFew},
      {{"-q", "mq", "-m", "QM1", "-r"}, kTooFew},
      {{"-i"}, kTooFew},
      // An empty name is no name.
      {{"-q", "msmq", "-f", ""}, kTooFew},
      // A value attached to the last argument has no argument after it.
      {{"-q", "msmq", "-fDEF"}, kTooFew},
      {{"-fDEF"}, kTooFew},
      {{"-f", "Q", "-c"}, kTooFew},
      {{"-f", "Q", "-m"}, kTooFew},
      {{"-f", "Q", "-q"}, kTooFew},
      {{"-y"}, "Invalid flag [y]\n"},
      {{"-f", "Q", "-y"}, "Invalid flag [y]\n"},
      {{"-"}, "Invalid flag []\n"},
      {{"-h", "-y"}, "Invalid flag [y]\n"},
      // No operation at all: the queue would have been read from a word.
      {{"-q", "msmq", "Q"}, ""},
  };
  for (const auto& c : bad) {
    std::string line;
    for (const std::string& argument : c.arguments) line += "'" + argument + "' ";
    SCOPED_TRACE(line);
    expectRefused(mirtaq(c.arguments, "<A/>\n"), c.complaint);
  }
  EXPECT_FALSE(std::filesystem::exists(store_.path()) && !std::filesystem::is_empty(store_.path()));

  for (const std::vector<std::string>& asked : {std::vector<std::string>{}, {"-h"}, {"-f", "Q", "-h", "x"}}) {
    SCOPED_TRACE(asked.size());
    const ProcessResult run = mirtaq(asked);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_THAT(run.err, StartsWith(kUsageStart));
  }

  // Good lines run as before, an attached value that is not last too.
  ASSERT_EQ(mirtaq({"-C", "Q"}).exitCode, 0);
  const ProcessResult sent = mirtaq({"-fQ", "-c", "0"}, "<A/>\n");
  EXPECT_EQ(sent.exitCode, 0);
  EXPECT_EQ(sent.err, "(1) Records Sent.\n");
  const ProcessResult read = mirtaq({"-q", "msmq", "-r", "Q"});
  EXPECT_EQ(read.exitCode, 0);
  EXPECT_EQ(read.out, "<A/>\n");
}

// A complaint about any argument, before or after the operation, ends the
// run with the usage before anything is done: no queue is read, purged,
// deleted, filled or made by an operation named after an unknown flag.
TEST_F(MirtaqTest, AComplaintAnywhereOnTheLineDoesNothing) {
  const struct {
    std::vector<std::string> arguments;
    std::string complaints;  // what comes before the usage text
  } cases[] = {
      {{"-K", "1", "-r", "Q"}, "Invalid flag [K]\n"},
      {{"-r", "Q", "-K"}, "Invalid flag [K]\n"},
      {{"-y", "-p", "Q"}, "Invalid flag [y]\n"},
      {{"-h", "-y", "-k", "Q"}, "Invalid flag [y]\n"},
      {{"-k", "Q", "-c", "1", "-y"}, "Invalid flag [y]\n"},
      // -d switches the logger while the line is read; nothing more happens.
      {{"-d", "-Z", "-X", "Q"}, "Successfully loaded new config\nInvalid flag [Z]\n"},
      {{"-x", "Q", "-Z"}, "Invalid flag [Z]\n"},
      {{"-Z", "-C", "NEW"}, "Invalid flag [Z]\n"},
      {{"-C", "NEW", "-T", "-Z"}, "Invalid flag [Z]\n"},
      {{"-y", "-f", "Q"}, "Invalid flag [y]\n"},
      {{"-f", "Q", "-c"}, kTooFew},
      {{"-r", "Q", "-m"}, kTooFew},
      {{"-C", "NEW", "-o"}, kTooFew},
      {{"-y", "-k", "Q", "-t"}, "Invalid flag [y]\n" + kTooFew},
  };
  for (const Product& product : kProducts) {
    SCOPED_TRACE(product.name);
    ASSERT_EQ(mirtaq(with(product, {"-C", "Q"})).exitCode, 0);
    ASSERT_EQ(mirtaq(with(product, {"-f", "Q"}), "a\nb\n").exitCode, 0);
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::PrintToString(c.arguments));
      expectRefused(mirtaq(with(product, c.arguments), "c\n"), c.complaints);
    }
    EXPECT_EQ(mirtaq(with(product, {"-p", "Q"})).out, "a\nb\n");
    EXPECT_EQ(mirtaq(with(product, {"-s", "NEW"})).exitCode, 1);
  }
}

// A line about an error or an outcome stays one line whatever the text from
// outside it quotes holds: its control characters show escaped, as in log
// records. Records stay as they are.
TEST_F(MirtaqTest, LinesAboutAQueueShowControlCharactersEscaped) {
  const std::string name = "Q\nX\x01\xc2\x85Y\xc2\x9b";
  const std::string shown = "Q\\nX\\x01\\x85Y\\x9B";
  writeFile(store_.parent().file("mirtaq.ini"), "[Fill]\nQOut0=A\n");
  const struct {
    std::vector<std::string> arguments;
    int exitCode;
    std::string err;
  } steps[] = {
      {{"-r", name}, 1, "Queue " + shown + " does not exist. Use -C to create it.\n"},
      {{"-C", name}, 0, "Queue " + shown + " created.\n"},
      {{"-f", name}, 0, "(1) Records Sent.\n"},
      {{"-X", name}, 0, "Queue " + shown + " deleted.\n"},
      {{"-i", "F\nX"}, 255, "ERROR: Section [F\\nX] of mirtaq.ini names no queue (QOut0 is missing).\n"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(::testing::PrintToString(step.arguments));
    const ProcessResult run = mirtaq(step.arguments, "a\tb\x01\n");
    EXPECT_EQ(run.exitCode, step.exitCode);
    EXPECT_EQ(run.err, step.err);
    EXPECT_EQ(run.out, "");
  }

  expectRefused(mirtaq({"-\x01", "-C", "A"}), "Invalid flag [\\x01]\n");
  expectRefused(mirtaq({"-\xc3\xa9", "-C", "A"}), "Invalid flag [\xc3\xa9]\n");

  // Records are data: a control character in one is written as it is.
  ASSERT_EQ(mirtaq({"-C", "A"}).exitCode, 0);
  ASSERT_EQ(mirtaq({"-f", "A"}, "a\tb\x01\n").exitCode, 0);
  EXPECT_EQ(mirtaq({"-r", "A"}).out, "a\tb\x01\n");

  // A create that fails: the queue product's log record goes first.
  ASSERT_EQ(runProcess(STANDINCTL_PATH, {"--msgq", "fault-add", "MQCreateQueue", "*", "0xC00E0007", "1"}, dir(), "")
                .exitCode,
            0);
  const ProcessResult failed = mirtaq({"-C", name});
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_THAT(failed.err, HasSubstr("\nFaled to create Queue " + shown + ".\n"));
  EXPECT_THAT(failed.err, Not(HasSubstr(name)));

  // The text of an exception: here the ini file's name, which is the program's.
  const std::string program = store_.parent().file("mir\ntaq");
  std::filesystem::create_symlink(kMirtaq, program);
  const ProcessResult renamed = runProcess(program, {"-i", "Fill"}, dir(), "a\n");
  EXPECT_EQ(renamed.exitCode, 255);
  EXPECT_THAT(renamed.err, StartsWith("ERROR: Failed to open ini file for reading [mir\\ntaq.ini]\n"));
}

// An operation that fails on a queue that is not there leaves no store file
// behind, whatever the manager is called; creating the queue makes the store.
TEST_F(MirtaqTest, FailedOperationsCreateNoStore) {
  const std::vector<std::string> products[] = {{"-q", "mq", "-m", "../x"}, {"-q", "mq", "-m", "QM1"}, {"-q", "msmq"}};
  for (const std::vector<std::string>& product : products) {
    SCOPED_TRACE(product.back());
    for (const char* operation : {"-r", "-p", "-k", "-s", "-X", "-f"}) {
      SCOPED_TRACE(operation);
      std::vector<std::string> arguments = product;
      arguments.insert(arguments.end(), {operation, "NOPE"});
      EXPECT_EQ(mirtaq(arguments, "<A/>\n").exitCode, 1);
      EXPECT_FALSE(std::filesystem::exists(store_.path()) && !std::filesystem::is_empty(store_.path()));
    }
  }
  EXPECT_EQ(mirtaq({"-q", "mq", "-m", "../x", "-C", "NOPE"}).exitCode, 0);
  EXPECT_TRUE(std::filesystem::exists(store_.path() + "/qm-..%2Fx.db"));
}

// Records sent with -f come back with -r as the lines they were, without
// CR and LF; -p leaves them; -k with 0 removes nothing; -X deletes.
TEST_F(MirtaqTest, RecordsRoundTripForBothProducts) {
  for (const Product& product : kProducts) {
    SCOPED_TRACE(product.name);
    const ProcessResult created = mirtaq(with(product, {"-C", "ORDERS"}));
    EXPECT_EQ(created.exitCode, 0);
    EXPECT_EQ(created.err, "Queue ORDERS created.\n");
    EXPECT_EQ(mirtaq(with(product, {"-C", "ORDERS"})).err, "Queue already exists.\n");

    const ProcessResult sent = mirtaq(with(product, {"-f", "ORDERS"}), "<A>1</A>\r\n<B>\xc3\xa9</B>\n<C/>");
    EXPECT_EQ(sent.exitCode, 0);
    EXPECT_EQ(sent.err, "(3) Records Sent.\n");

    const ProcessResult peeked = mirtaq(with(product, {"-p", "ORDERS"}));
    EXPECT_EQ(peeked.out, "<A>1</A>\n<B>\xc3\xa9</B>\n<C/>\n");
    EXPECT_EQ(peeked.err, "(3) Records Received.\n");
    EXPECT_EQ(mirtaq(with(product, {"-k", "ORDERS", "-c", "0"})).err, "(0) Records Purged.\n");
    EXPECT_THAT(mirtaq(with(product, {"-s", "ORDERS"})).out, HasSubstr(" = 3\n"));

    const ProcessResult first = mirtaq(with(product, {"-r", "ORDERS", "-c", "1"}));
    EXPECT_EQ(first.out, "<A>1</A>\n");
    const ProcessResult rest = mirtaq(with(product, {"-r", "ORDERS"}));
    EXPECT_EQ(rest.out, "<B>\xc3\xa9</B>\n<C/>\n");
    EXPECT_EQ(rest.err, "(2) Records Received.\n");
    EXPECT_EQ(mirtaq(with(product, {"-r", "ORDERS"})).err, "(0) Records Received.\n");

    const ProcessResult deleted = mirtaq(with(product, {"-X", "ORDERS"}));
    EXPECT_EQ(deleted.err, "Queue ORDERS deleted.\n");
    EXPECT_EQ(deleted.out, "");
    EXPECT_EQ(mirtaq(with(product, {"-X", "ORDERS"})).exitCode, 1);
  }
}

// A NUL byte is a byte of the record like any other: a record holding one,
// sent with -f or put by another producer, is peeked and read whole, and -r
// removes only what it has written whole.
TEST_F(MirtaqTest, RecordsWithNulBytesAreReadWhole) {
  const struct {
    const Product& product;
    queuestore::StoreAddress address;
    std::string storeName;  // the queue's name in the store
  } stores[] = {{kProducts[0], queuestore::StoreAddress::manager("QM1"), "NUL"},
                {kProducts[1], queuestore::StoreAddress::messageQueuing(), ".\\NUL"}};
  const std::string line("a\0b\n", 4);
  // Bodies another producer put, without mirtaq's line ends.
  const std::string put[] = {std::string("\0lead", 5), std::string("mid\0\0dle\r\n", 10), std::string("end\0", 4),
                             std::string("\0", 1)};
  const std::string records = line + std::string("\0lead\nmid\0\0dle\nend\0\n\0\n", 22);
  for (const auto& store : stores) {
    SCOPED_TRACE(store.product.name);
    ASSERT_EQ(mirtaq(with(store.product, {"-C", "NUL"})).exitCode, 0);
    const ProcessResult sent = mirtaq(with(store.product, {"-f", "NUL"}), line);
    EXPECT_EQ(sent.exitCode, 0);
    EXPECT_EQ(sent.err, "(1) Records Sent.\n");
    {
      queuestore::QueueStore producer(store.address, store_.path());
      for (const std::string& body : put) {
        queuestore::OutgoingMessage message;
        message.body = body;
        ASSERT_EQ(producer.put(store.storeName, message, false).result, queuestore::Result::Ok);
      }
    }

    const ProcessResult peeked = mirtaq(with(store.product, {"-p", "NUL"}));
    EXPECT_EQ(peeked.exitCode, 0);
    EXPECT_EQ(peeked.out, records);
    EXPECT_EQ(peeked.err, "(5) Records Received.\n");
    const ProcessResult first = mirtaq(with(store.product, {"-r", "NUL", "-c", "2"}));
    EXPECT_EQ(first.exitCode, 0);
    EXPECT_EQ(first.out, records.substr(0, 10));
    const ProcessResult rest = mirtaq(with(store.product, {"-r", "NUL"}));
    EXPECT_EQ(rest.exitCode, 0);
    EXPECT_EQ(rest.out, records.substr(10));
    EXPECT_EQ(rest.err, "(3) Records Received.\n");
    EXPECT_EQ(queuestore::QueueStore(store.address, store_.path()).queue(store.storeName)->depth, 0);
  }
}

// A reader that goes away after the first record costs no record.
TEST_F(MirtaqTest, ReadingIntoAPipeThatClosesLosesNothing) {
  for (const Product& product : kProducts) {
    SCOPED_TRACE(product.name);
    ASSERT_EQ(mirtaq(with(product, {"-C", "PIPED"})).exitCode, 0);
    ASSERT_EQ(mirtaq(with(product, {"-f", "PIPED"}), "1\n2\n3\n4\n").exitCode, 0);
    std::string options;
    for (const std::string& option : product.options) options += option + " ";
    for (const char* expected : {"1\n", "2\n", "3\n"}) {
      EXPECT_EQ(shell("'" + kMirtaq + "' " + options + "-r PIPED 2>/dev/null | head -1").out, expected);
    }
    EXPECT_EQ(mirtaq(with(product, {"-r", "PIPED"})).out, "4\n");
  }
}

// A read whose unit of work cannot be begun removes no record: the run
// fails before it takes one, and a record it could not write stays queued.
TEST_F(MirtaqTest, AReadWhoseUnitOfWorkCannotBeBegunRemovesNothing) {
  ASSERT_EQ(mirtaq({"-T", "-C", "ORDERS"}).exitCode, 0);
  ASSERT_EQ(mirtaq({"-f", "ORDERS"}, "a\nb\n").exitCode, 0);
  ASSERT_EQ(runProcess(STANDINCTL_PATH, {"--msgq", "fault-add", "MQBeginTransaction", "*", "0xC00E0050", "1"}, dir(), "")
                .exitCode,
            0);
  Process process(kMirtaq, {"-r", "ORDERS"}, dir(), {.output = true});
  const ProcessResult read = process.wait(20);
  ASSERT_FALSE(read.timedOut);
  EXPECT_EQ(read.exitCode, 1);
  EXPECT_EQ(read.err, "ERROR: Failed to begin a unit of work; no record was removed.\n(0) Records Received.\n");
  EXPECT_EQ(mirtaq({"-p", "ORDERS"}).out, "a\nb\n");
}

TEST_F(MirtaqTest, OzlentLinesGoThroughAQueueUnchanged) {
  const std::string documents =
      "<doc>\r\n\t<name>smith</name>\r\n</doc><DOC><b/></DOC>\n<x a='1'>t</x>\n";
  const ProcessResult wide = runProcess(OZLENT_PATH, {"-owide"}, dir(), documents);
  ASSERT_EQ(wide.exitCode, 0) << wide.err;
  ASSERT_FALSE(wide.out.empty());
  for (const Product& product : kProducts) {
    SCOPED_TRACE(product.name);
    ASSERT_EQ(mirtaq(with(product, {"-C", "DOCS"})).exitCode, 0);
    ASSERT_EQ(mirtaq(with(product, {"-f", "DOCS"}), wide.out).exitCode, 0);
    EXPECT_EQ(mirtaq(with(product, {"-r", "DOCS"})).out, wide.out);
  }
}

TEST_F(MirtaqTest, StatusOfAManagerWithoutItsCommandServer) {
  ASSERT_EQ(mirtaq({"-q", "mq", "-m", "QM1", "-C", "S"}).exitCode, 0);
  ASSERT_EQ(runProcess(STANDINCTL_PATH, {"--manager", "QM1", "stop-command-server"}, dir(), "").exitCode, 0);
  const ProcessResult status = mirtaq({"-q", "mq", "-m", "QM1", "-s", "S"});
  EXPECT_EQ(status.exitCode, 1);
  const std::vector<std::string> lines = splitLines(status.out);
  ASSERT_EQ(lines.size(), 2u) << status.out;
  EXPECT_THAT(lines[0], HasSubstr("start-command-server"));
  EXPECT_EQ(lines[1], "Call to get queue attributes failed: Completion Code = 2 : Reason = 2322");
}

// A status report is printed whatever it holds, but one that states a
// failure fails the run, and a value that could not be read is not shown:
// a line that says so stands in its place.
TEST_F(MirtaqTest, AStatusReportThatStatesAFailureFails) {
  ASSERT_EQ(mirtaq({"-q", "mq", "-m", "QM1", "-C", "S"}).exitCode, 0);
  ASSERT_EQ(mirtaq({"-C", "S"}).exitCode, 0);
  const std::string unread = ": Completion Code = 2 : Reason = 2195";
  struct Case {
    std::vector<std::string> fault;   // standinctl's arguments
    std::vector<std::string> status;  // mirtaq's arguments
    int exitCode;
    std::vector<std::string> lines;  // the report's lines; "" stands for any
  };
  const std::vector<std::string> lorquin{"-q", "mq", "-m", "QM1", "-s", "S"};
  const Case cases[] = {
      {{"-m", "QM1", "fault-add", "lqBagExecute", "*", "2195"}, lorquin, 1,
       {"Call to get queue attributes failed" + unread}},
      {{"-m", "QM1", "fault-add", "lqConnect", "*", "2195"}, lorquin, 1,
       {"Connection to the queue manager failed: 2195"}},
      {{"-m", "QM1", "fault-add", "lqBagCountItems", "*", "2195"}, lorquin, 1,
       {"ERROR: Can't read the number of queues in the response" + unread}},
      {{"-m", "QM1", "fault-add", "lqBagInquireBag", "*", "2195"}, lorquin, 1,
       {"ERROR: Can't read the queue attributes in the response" + unread}},
      {{"-m", "QM1", "fault-add", "lqBagInquireInteger", "*", "2195"}, lorquin, 1,
       {"Queue Name          = S", "Cluster Name        = ", "Queue Manager Name  = QM1",
        "ERROR: Can't read Max Depth" + unread, "ERROR: Can't read Current Depth" + unread,
        "ERROR: Can't read Max Message Size" + unread, "ERROR: Can't read Default Persistance" + unread, "", ""}},
      // Without the remote manager's name, the manager named on the command
      // line is not put in its place either.
      {{"-m", "QM1", "fault-add", "lqBagInquireString", "*", "2195"}, lorquin, 1,
       {"ERROR: Can't read Queue Name" + unread, "ERROR: Can't read Cluster Name" + unread,
        "ERROR: Can't read Queue Manager Name" + unread, "Max Depth           = 500000",
        "Current Depth       = 0", "", "Default Persistance = Not Persistent",
        "ERROR: Can't read Create Time" + unread, "ERROR: Can't read Modify Time" + unread}},
      // Names the library cannot trim are shown as read, not as empty.
      {{"-m", "QM1", "fault-add", "lqTrimBlanks", "*", "2195"}, lorquin, 0,
       {"Queue Name          = S" + std::string(47, ' '), "Cluster Name        = " + std::string(48, ' '),
        "Queue Manager Name  = QM1", "", "", "", "", "", ""}},
      // An answer of the command server that cannot be read is not shown
      // as zeros.
      {{"-m", "QM1", "fault-add", "lqBagExecute", "*", "3008"}, lorquin, 1,
       {"Call to get queue attributes failed: Completion Code = 2 : Reason = 3008",
        "ERROR: Can't read the error returned by the command server: Completion Code = 2 : Reason = 2303"}},
      // Message Queuing: a queue that is not active is no failure.
      {{"--msgq", "fault-add", "MQMgmtGetInfo", "*", "0xC00E0001"}, {"-s", "S"}, 0,
       {"", "", "", "", "", "WARNING: Can't find internal queue information. Queue may be inactive."}},
      {{"--msgq", "fault-add", "MQMgmtGetInfo", "*", "0xC00E0005"}, {"-s", "S"}, 1,
       {"", "", "", "", "", "ERROR: Can't find internal queue information"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.fault));
    ASSERT_EQ(runProcess(STANDINCTL_PATH, c.fault, dir(), "").exitCode, 0);
    const ProcessResult status = mirtaq(c.status);
    std::vector<std::string> clear(c.fault.begin(), c.fault.begin() + (c.fault[0] == "--msgq" ? 1 : 2));
    clear.push_back("fault-clear");
    ASSERT_EQ(runProcess(STANDINCTL_PATH, clear, dir(), "").exitCode, 0);

    EXPECT_EQ(status.exitCode, c.exitCode);
    const std::vector<std::string> lines = splitLines(status.out);
    EXPECT_EQ(lines.size(), c.lines.size()) << status.out;
    for (size_t i = 0; i < std::min(lines.size(), c.lines.size()); ++i) {
      if (!c.lines[i].empty()) {
        EXPECT_EQ(lines[i], c.lines[i]);
      }
    }
  }
}

TEST_F(MirtaqTest, StatusOfBothProducts) {
  ASSERT_EQ(mirtaq({"-q", "mq", "-C", "S"}).exitCode, 0);
  const std::vector<std::string> lorquin = splitLines(mirtaq({"-q", "mq", "-s", "S"}).out);
  ASSERT_EQ(lorquin.size(), 9u);
  EXPECT_EQ(lorquin[0], "Queue Name          = S");
  EXPECT_EQ(lorquin[2], "Queue Manager Name  = Default Queue Manager");
  EXPECT_EQ(lorquin[3], "Max Depth           = 500000");
  EXPECT_EQ(lorquin[6], "Default Persistance = Not Persistent");
  EXPECT_THAT(lorquin[7], StartsWith("Create Time         = "));

  ASSERT_EQ(mirtaq({"-C", "S", "-T"}).exitCode, 0);
  const std::vector<std::string> msmq = splitLines(mirtaq({"-s", "S"}).out);
  ASSERT_EQ(msmq.size(), 10u);
  EXPECT_EQ(msmq[0], "Path          = .\\S");
  EXPECT_THAT(msmq[1], StartsWith("GUID          = "));
  EXPECT_EQ(msmq[2], "Transactional = Yes");
  EXPECT_EQ(msmq[8], "Message Count = 0");
}

// Message Queuing labels of up to 80 characters make a queue that works
// end to end; a longer one is refused before anything is made.
TEST_F(MirtaqTest, MessageQueuingLabelLengths) {
  struct Case {
    size_t length;
    bool works;
  };
  const Case cases[] = {{78, true}, {79, true}, {80, true}, {81, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string label(c.length, 'L');
    const ProcessResult created = mirtaq({"-C", label});
    if (!c.works) {
      EXPECT_EQ(created.exitCode, 255);
      // The exception's log record follows.
      EXPECT_THAT(created.err, StartsWith("ERROR: Invalid Queue Label.\n"));
      EXPECT_EQ(mirtaq({"-s", label}).exitCode, 1);
      continue;
    }
    EXPECT_EQ(created.err, "Queue " + label + " created.\n");
    EXPECT_EQ(mirtaq({"-f", label}, "<A/>\n<B/>\n").err, "(2) Records Sent.\n");
    const std::vector<std::string> status = splitLines(mirtaq({"-s", label}).out);
    ASSERT_EQ(status.size(), 10u);
    EXPECT_EQ(status[0], "Path          = .\\" + label);
    EXPECT_EQ(status[8], "Message Count = 2");
    const ProcessResult read = mirtaq({"-r", label});
    EXPECT_EQ(read.out, "<A/>\n<B/>\n");
    EXPECT_EQ(read.exitCode, 0);
  }
}

TEST_F(MirtaqTest, AFailedSendStopsTheRunAndIsNotCounted) {
  ASSERT_EQ(mirtaq({"-C", "F"}).exitCode, 0);
  // An invalid handle is a failure of severity 0: returned, not thrown.
  ASSERT_EQ(runProcess(STANDINCTL_PATH, {"--msgq", "fault-add", "MQSendMessage", "*", "0xC00E0007", "1"}, dir(), "")
                .exitCode,
            0);
  const ProcessResult sent = mirtaq({"-f", "F"}, "a\nb\n");
  EXPECT_EQ(sent.exitCode, 1);
  // After the queue product's log record.
  EXPECT_THAT(sent.err, EndsWith("\nERROR: Record 1 could not be sent; nothing more was sent.\n(0) Records Sent.\n"));
  EXPECT_EQ(sent.out, "");
}

// A record whose commit fails is backed out before it is reported as not
// sent: sending the same lines again puts each of them in the queue once.
TEST_F(MirtaqTest, ARecordWhoseCommitFailsIsNotInTheQueue) {
  struct Case {
    const Product& product;
    std::vector<std::string> fault;  // standinctl's arguments
  };
  const Case cases[] = {{kProducts[0], {"-m", "QM1", "fault-add", "lqCommit", "*", "2003", "1"}},
                        {kProducts[1], {"--msgq", "fault-add", "Commit", "*", "0xC00E0050", "1"}}};
  for (const Case& c : cases) {
    const Product& product = c.product;
    SCOPED_TRACE(product.name);
    ASSERT_EQ(mirtaq(with(product, {"-T", "-C", "ORDERS"})).exitCode, 0);
    ASSERT_EQ(runProcess(STANDINCTL_PATH, c.fault, dir(), "").exitCode, 0);
    const ProcessResult failed = mirtaq(with(product, {"-f", "ORDERS"}), "a\nb\n");
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(failed.err, "ERROR: Record 1 could not be sent; nothing more was sent.\n(0) Records Sent.\n");
    EXPECT_EQ(mirtaq(with(product, {"-p", "ORDERS"})).out, "");

    EXPECT_EQ(mirtaq(with(product, {"-f", "ORDERS"}), "a\nb\n").err, "(2) Records Sent.\n");
    EXPECT_EQ(mirtaq(with(product, {"-p", "ORDERS"})).out, "a\nb\n");
  }
}

// Standard output carries the records and nothing else: the log records of
// a queue product that fails, of -d and of a failed send go to standard
// error with mirtaq's own lines, so that what -r wrote can be sent again
// with -f as it is.
TEST_F(MirtaqTest, StandardOutputCarriesOnlyTheRecords) {
  struct Case {
    const char* name;
    std::vector<std::string> queue;       // mirtaq's options for the queue
    std::vector<std::string> standinctl;  // standinctl's options for its store
    std::string storeName;                // the queue's name in the store
    const char* getEntry;
    const char* putEntry;
    const char* code;
    const char* logged;  // a line of the product's log record for the fault
  };
  // -i sends to the default manager: so does the manager case.
  const Case cases[] = {
      {"manager", {"-q", "mq"}, {}, "R", "lqGet", "lqPut", "2195", "MQ error, reason code: 2195\n"},
      {"message queuing",
       {"-q", "msmq"},
       {"--msgq"},
       ".\\R",
       "MQReceiveMessage",
       "MQSendMessage",
       "0xC00E0001",
       "MSMQ error c00e0001\n"},
  };
  writeFile(store_.parent().file("mirtaq.ini"), "[Fill]\nQOut0=R\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto on = [&](std::vector<std::string> arguments) {
      arguments.insert(arguments.begin(), c.queue.begin(), c.queue.end());
      return arguments;
    };
    auto standinctl = [&](std::vector<std::string> arguments) {
      arguments.insert(arguments.begin(), c.standinctl.begin(), c.standinctl.end());
      return runProcess(STANDINCTL_PATH, arguments, dir(), "");
    };
    // Transactional: a record taken and not yet committed shows in the store.
    ASSERT_EQ(mirtaq(on({"-T", "-C", "R"})).exitCode, 0);
    ASSERT_EQ(mirtaq(on({"-f", "R"}), "a\nb\nc\n").exitCode, 0);

    const ProcessResult debug = mirtaq(on({"-d", "-p", "R"}));
    EXPECT_EQ(debug.exitCode, 0);
    EXPECT_EQ(debug.out, "a\nb\nc\n");
    EXPECT_THAT(debug.err, HasSubstr("(3) Records Received.\n"));

    ASSERT_EQ(standinctl({"fault-add", c.getEntry, "*", c.code, "1"}).exitCode, 0);
    const ProcessResult peeked = mirtaq(on({"-p", "R"}));
    EXPECT_EQ(peeked.exitCode, 255);
    EXPECT_EQ(peeked.out, "");
    EXPECT_THAT(peeked.err, HasSubstr(c.logged));
    EXPECT_THAT(peeked.err, HasSubstr("ERROR: "));

    // The get fails after a record was written: the fault is made while the
    // run waits for its reader to take the first record.
    Process read(kMirtaq, on({"-r", "R"}), dir());
    ASSERT_TRUE(waitUntil([&] {
      return standinctl({"dump", c.storeName}).out.find("got-uncommitted") != std::string::npos;
    }));
    ASSERT_EQ(standinctl({"fault-add", c.getEntry, "*", c.code, "1"}).exitCode, 0);
    const ProcessResult failed = read.wait(30);
    ASSERT_FALSE(failed.timedOut);
    EXPECT_EQ(failed.exitCode, 255);
    EXPECT_EQ(failed.out, "a\n");
    EXPECT_THAT(failed.err, HasSubstr(c.logged));
    const ProcessResult again = mirtaq(on({"-f", "R"}), failed.out);
    EXPECT_EQ(again.err, "(1) Records Sent.\n");

    ASSERT_EQ(standinctl({"fault-add", c.putEntry, "*", c.code, "1"}).exitCode, 0);
    const ProcessResult filled = mirtaq(on({"-i", "Fill"}), "d\n");
    EXPECT_NE(filled.exitCode, 0);
    EXPECT_EQ(filled.out, "");
    EXPECT_THAT(filled.err, HasSubstr(c.logged));

    EXPECT_EQ(mirtaq(on({"-p", "R"})).out, "b\nc\na\n");
  }
}

// A store whose messages cannot be read although the queue counts them:
// reading, peeking and purging fail with the product's error and a non-zero
// exit, standinctl's dump fails too, and every message stays counted.
TEST_F(MirtaqTest, ADamagedStoreIsAnErrorNotAnEmptyQueue) {
  struct Store {
    const Product& product;
    queuestore::StoreAddress address;
    std::vector<std::string> standinctlOptions;
    std::string storeName;  // the queue's name in the store
  };
  const Store stores[] = {
      {kProducts[0], queuestore::StoreAddress::manager("QM1"), {"--manager", "QM1"}, "ORDERS"},
      {kProducts[1], queuestore::StoreAddress::messageQueuing(), {"--msgq"}, ".\\ORDERS"}};
  for (const Store& store : stores) {
    SCOPED_TRACE(store.product.name);
    ASSERT_EQ(mirtaq(with(store.product, {"-C", "ORDERS"})).exitCode, 0);
    std::string lines;
    for (int i = 0; i < 100; ++i) lines += "<M>" + std::to_string(i) + "</M>\n";
    ASSERT_EQ(mirtaq(with(store.product, {"-f", "ORDERS"}), lines).err, "(100) Records Sent.\n");
    queuestore::testing::hideMessages(store_.path() + "/" + store.address.fileName());

    for (const char* operation : {"-r", "-p", "-k"}) {
      SCOPED_TRACE(operation);
      const ProcessResult read = mirtaq(with(store.product, {operation, "ORDERS"}));
      EXPECT_NE(read.exitCode, 0);
      EXPECT_THAT(read.err, HasSubstr("\nERROR: "));
      // No record was read, and the log goes to standard error.
      EXPECT_EQ(read.out, "");
    }
    std::vector<std::string> dump = store.standinctlOptions;
    dump.insert(dump.end(), {"dump", store.storeName});
    const ProcessResult dumped = runProcess(STANDINCTL_PATH, dump, dir(), "");
    EXPECT_EQ(dumped.exitCode, 1);
    EXPECT_THAT(dumped.err, HasSubstr("damaged"));
    EXPECT_EQ(queuestore::QueueStore(store.address, store_.path()).queue(store.storeName)->depth, 100);
  }
}

// A producer that writes a few lines and stays open sees them on the queue
// at once; a stop then ends the run in order, and every byte the run took
// from its input is on the queue, the piece of a line not yet ended too.
TEST_F(MirtaqTest, LinesFromALiveProducerAreSentAtOnceAndAStopLosesNone) {
  const struct {
    const char* name;
    std::vector<std::string> run;
    std::string ini;
    std::string closing;
  } cases[] = {
      {"-f, manager", {"-q", "mq", "-m", "QM1", "-f", "LIVE"}, "", "(4) Records Sent.\n"},
      {"-f, message queuing", {"-f", "LIVE"}, "", "(4) Records Sent.\n"},
      {"-i, message queuing", {"-i", "Fill"}, "[Fill]\nQOut0=LIVE\n", "Final stats.\nSent 4 records to .\\LIVE\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool manager = c.run.front() == "-q";
    const std::vector<std::string> queue =
        manager ? std::vector<std::string>{"-q", "mq", "-m", "QM1"} : std::vector<std::string>{};
    auto on = [&](std::vector<std::string> arguments) {
      arguments.insert(arguments.begin(), queue.begin(), queue.end());
      return arguments;
    };
    ASSERT_EQ(mirtaq(on({"-C", "LIVE"})).exitCode, 0);
    writeFile(store_.parent().file("mirtaq.ini"), c.ini);

    Process run(kMirtaq, c.run, dir());
    ASSERT_TRUE(run.write("a\nb\n"));
    EXPECT_EQ(peekUntil(on({"-p", "LIVE"}), "a\nb\n"), "a\nb\n");
    // One write: the run takes "d" with "c".
    ASSERT_TRUE(run.write("c\nd"));
    EXPECT_EQ(peekUntil(on({"-p", "LIVE"}), "a\nb\nc\n"), "a\nb\nc\n");
    run.signal(SIGTERM);
    const ProcessResult stopped = run.wait(30);
    EXPECT_FALSE(stopped.timedOut);
    EXPECT_EQ(stopped.exitCode, 0);
    EXPECT_EQ(stopped.err, c.closing);
    EXPECT_EQ(mirtaq(on({"-r", "LIVE"})).out, "a\nb\nc\nd\n");
    ASSERT_EQ(mirtaq(on({"-X", "LIVE"})).exitCode, 0);
  }
}

// A stop cuts a long pause of -r short and ends the run in order, after the
// record it has written.
TEST_F(MirtaqTest, AStopEndsAReadInOrder) {
  ASSERT_EQ(mirtaq({"-C", "R"}).exitCode, 0);
  ASSERT_EQ(mirtaq({"-f", "R"}, "1\n2\n").exitCode, 0);
  Process read(kMirtaq, {"-r", "R", "-t", "100000"}, dir());
  // A record is removed once its reader has taken it: the output is
  // collected from the start.
  ProcessResult stopped;
  std::thread collector([&] { stopped = read.wait(30); });
  EXPECT_EQ(peekUntil({"-p", "R"}, "2\n"), "2\n");
  read.signal(SIGTERM);
  collector.join();
  ASSERT_FALSE(stopped.timedOut);
  EXPECT_EQ(stopped.exitCode, 0);
  EXPECT_EQ(stopped.out, "1\n");
  EXPECT_EQ(stopped.err, "(1) Records Received.\n");
}

// The most negative count is no limit (-f, -r, -i) or one record (-k), as
// -1 and -2 are, and is never counted below itself.
TEST_F(MirtaqTest, TheMostNegativeCountIsCountedSafely) {
  const std::string count = "-2147483648";
  writeFile(store_.parent().file("mirtaq.ini"), "[Fill]\nQOut0=N\n");
  ASSERT_EQ(mirtaq({"-C", "N"}).exitCode, 0);

  const ProcessResult sent = mirtaq({"-f", "N", "-c", count}, "1\n2\n3\n");
  EXPECT_EQ(sent.exitCode, 0);
  EXPECT_EQ(sent.err, "(3) Records Sent.\n");
  const ProcessResult filled = mirtaq({"-i", "Fill", "-c", count}, "4\n5\n");
  EXPECT_EQ(filled.exitCode, 0);
  EXPECT_EQ(filled.err, "Final stats.\nSent 2 records to .\\N\n");
  const ProcessResult peeked = mirtaq({"-p", "N", "-c", count});
  EXPECT_EQ(peeked.exitCode, 0);
  EXPECT_EQ(peeked.out, "1\n2\n3\n4\n5\n");
  const ProcessResult purged = mirtaq({"-k", "N", "-c", count});
  EXPECT_EQ(purged.exitCode, 0);
  EXPECT_EQ(purged.err, "(1) Records Purged.\n");
  const ProcessResult read = mirtaq({"-r", "N", "-c", count});
  EXPECT_EQ(read.exitCode, 0);
  EXPECT_EQ(read.out, "2\n3\n4\n5\n");
}

// Input that cannot be read is an error, not an empty input.
TEST_F(MirtaqTest, UnreadableInputIsAnError) {
  ASSERT_EQ(mirtaq({"-C", "U"}).exitCode, 0);
  writeFile(store_.parent().file("mirtaq.ini"), "[Fill]\nQOut0=U\n");
  const struct {
    const char* run;
    const char* closing;
  } cases[] = {
      {"-f U", "(0) Records Sent.\n"},
      {"-i Fill", "Final stats.\nSent 0 records to .\\U\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.run);
    // Standard input is a folder: every read fails.
    const ProcessResult run = shell("'" + kMirtaq + "' " + c.run + " < .");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, std::string("ERROR: Reading standard input failed: Is a directory\n") + c.closing);
  }
}

// A closed standard input reads as an empty one: the run ends at once with
// nothing sent, also with standard output and error closed.
TEST_F(MirtaqTest, AClosedInputIsAnEmptyInput) {
  ASSERT_EQ(mirtaq({"-C", "E"}).exitCode, 0);
  writeFile(store_.parent().file("mirtaq.ini"), "[Fill]\nQOut0=E\n");
  const struct {
    const char* name;
    std::vector<std::string> run;
    ClosedStreams closed;
  } cases[] = {
      {"-f, input closed", {"-f", "E"}, {.input = true}},
      {"-f, all closed", {"-f", "E"}, {.input = true, .output = true, .error = true}},
      {"-i, input closed", {"-i", "Fill"}, {.input = true}},
      {"-i, all closed", {"-i", "Fill"}, {.input = true, .output = true, .error = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult empty = mirtaq(c.run, "");
    Process process(kMirtaq, c.run, dir(), c.closed);
    const ProcessResult closed = process.wait(20);
    ASSERT_FALSE(closed.timedOut) << "a closed standard input kept the run waiting";
    EXPECT_EQ(closed.exitCode, 0);
    EXPECT_EQ(closed.exitCode, empty.exitCode);
    EXPECT_EQ(closed.out, c.closed.output ? "" : empty.out);
    EXPECT_EQ(closed.err, c.closed.error ? "" : empty.err);
  }
  EXPECT_EQ(mirtaq({"-p", "E"}).out, "");
}

class MirtaqSectionTest : public MirtaqTest {
 protected:
  void SetUp() override {
    for (const char* queue : {"A", "B", "C"}) ASSERT_EQ(mirtaq({"-C", queue}).exitCode, 0);
  }
  void writeIni(const std::string& text) { writeFile(store_.parent().file("mirtaq.ini"), text); }
  std::string records(const char* queue) { return mirtaq({"-r", queue}).out; }
};

TEST_F(MirtaqSectionTest, AlternatesOverTheQueuesOfTheSection) {
  writeIni("[Fill]\nQOut0 = A\nQOut1=B\nQOut3=C\nSkipCount=1\n[Other]\nQOut0=C\n");
  const ProcessResult run = mirtaq({"-i", "Fill"}, "0\n1\n2\n3\n4\n");
  EXPECT_EQ(run.exitCode, 0);
  // Message Queuing names a queue by its path.
  EXPECT_EQ(run.err, "Skipped 1 records of 1\nFinal stats.\nSent 2 records to .\\A\nSent 2 records to .\\B\n");
  // The gap after QOut1 ends the list: C gets nothing.
  EXPECT_EQ(records("A"), "1\n3\n");
  EXPECT_EQ(records("B"), "2\n4\n");
  EXPECT_EQ(records("C"), "");
}

// A depth inquiry that fails is told on one line of its own; without a
// depth limit the record is still sent.
TEST_F(MirtaqSectionTest, AFailedDepthInquiryIsOneLine) {
  writeIni("[Fill]\nQOut0=A\n");
  ASSERT_EQ(runProcess(STANDINCTL_PATH, {"--msgq", "fault-add", "MQMgmtGetInfo", "*", "0xC00E0001", "1"}, dir(), "")
                .exitCode,
            0);
  const ProcessResult run = mirtaq({"-i", "Fill"}, "0\n");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err,
            "ERROR: can't find internal queue information.  Error code: c00e0001\nFinal stats.\nSent 1 records to "
            ".\\A\n");
  EXPECT_EQ(records("A"), "0\n");
}

TEST_F(MirtaqSectionTest, ASectionWithoutQueuesReadsNothing) {
  writeIni("[Fill]\nQOut1=A\n");
  const ProcessResult run = mirtaq({"-i", "Fill"}, "0\n");
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_THAT(run.err, HasSubstr("names no queue"));
  EXPECT_EQ(records("A"), "");
}

// An ini file that is a folder or a FIFO without a writer is no empty
// section: the run fails at once, without reading its input.
TEST_F(MirtaqSectionTest, AnIniThatIsNoRegularFileFails) {
  const std::string ini = store_.parent().file("mirtaq.ini");
  for (const bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "FIFO" : "folder");
    ASSERT_EQ(fifo ? ::mkfifo(ini.c_str(), 0600) : ::mkdir(ini.c_str(), 0700), 0);
    const ProcessResult run = runProcess(kMirtaq, {"-i", "Fill"}, dir(), "0\n", 20);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_THAT(run.err, StartsWith("ERROR: Failed to open ini file for reading [mirtaq.ini]\n"));
    ASSERT_EQ(::remove(ini.c_str()), 0);
  }
}

// Every queue full: the run pauses, reporting, until a reader makes room.
TEST_F(MirtaqSectionTest, SaturationPausesUntilThereIsRoom) {
  writeIni("[Fill]\nQOut0=A\nMessageCountMax=1\nFullCountMax=2\nFullPause=20\n");
  ASSERT_EQ(mirtaq({"-f", "A"}, "old\n").exitCode, 0);
  Process fill(kMirtaq, {"-i", "Fill"}, dir());
  ASSERT_TRUE(fill.write("new\n"));
  fill.closeInput();
  // Room is made only once the run has found the queue full and paused.
  ASSERT_TRUE(fill.readUntil([](const ProcessResult& sofar) {
    return sofar.err.find("Pausing 20ms during message saturation.\n") != std::string::npos;
  }));
  EXPECT_EQ(mirtaq({"-r", "A", "-c", "1"}).out, "old\n");
  const ProcessResult run = fill.wait(30);
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_THAT(run.err, StartsWith("Pausing 20ms during message saturation.\nSent 0 records to .\\A\n"));
  EXPECT_THAT(run.err, HasSubstr("Final stats.\nSent 1 records to .\\A\n"));
  EXPECT_EQ(records("A"), "new\n");
}

// A stop while every queue is full does not wait for room: the records taken
// and not sent are counted in an error.
TEST_F(MirtaqSectionTest, AStopWhileEveryQueueIsFullReportsWhatWasNotSent) {
  writeIni("[Fill]\nQOut0=A\nMessageCountMax=1\n");
  Process fill(kMirtaq, {"-i", "Fill"}, dir());
  // One write: the run takes all three lines at once, and only "1" fits.
  ASSERT_TRUE(fill.write("1\n2\n3\n"));
  EXPECT_EQ(peekUntil({"-p", "A"}, "1\n"), "1\n");
  fill.signal(SIGTERM);
  const ProcessResult run = fill.wait(30);
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err,
            "ERROR: Stopped while every queue was full; 2 records read were not sent.\n"
            "Final stats.\nSent 1 records to .\\A\n");
}

}  // namespace
}  // namespace nlx::testing
