// standinctl run as a program against a store that the test prepares and
// watches through its own connections.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/queuestore/queue_store.h"
#include "platform/queuestore/testing/store_dir.h"
#include "tests/process.h"

namespace nlx::queuestore {
namespace {

using ::testing::HasSubstr;
using nlx::testing::ProcessResult;
using nlx::testing::splitLines;

// Each test gets a fresh store directory. It prepares and checks stores through QueueStore
// connections of its own while standinctl, run as a separate process, changes them, so every check
// reads the tool's effect back through a store.
class StandinctlTest : public ::testing::Test {
 protected:
  // Runs standinctl with the given arguments in the parent of the store directory, with empty
  // standard input, and returns its exit code and both output streams once it ends.
  ProcessResult run(const std::vector<std::string>& arguments) {
    return nlx::testing::runProcess(STANDINCTL_PATH, arguments, dir_.parent().path(), "");
  }

  // A line of `text` split at tabs.
  static std::vector<std::string> fields(const std::string& line) {
    // Splits at every tab and keeps empty fields: "a\tb\t" gives "a", "b" and "", and a line with
    // no tab gives the whole line as its only field.
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
      parts.push_back(line.substr(start, tab - start));
    }
    // The text after the last tab is pushed even when empty, so the result always has at least one
    // element.
    parts.push_back(line.substr(start));
    return parts;
  }

  // The depth of 10 and the length of 1000 are the values the queues listing is checked against.
  // ASSERT_EQ here returns only from this helper, so a failed create records a failure but the
  // calling test goes on.
  static void createQueue(QueueStore& store, const std::string& name, const std::string& label = "") {
    QueueDefinition definition;
    definition.name = name;
    definition.label = label;
    definition.maxDepth = 10;
    definition.maxMessageLength = 1000;
    ASSERT_EQ(store.createQueue(definition), Result::Ok);
  }

  // The third argument is false here; the dump test passes true to leave a message
  // put-uncommitted.
  static void put(QueueStore& store, const std::string& queue, const std::string& body, int32_t priority = 0) {
    OutgoingMessage message;
    message.body = body;
    message.priority = priority;
    ASSERT_EQ(store.put(queue, message, false).result, Result::Ok);
  }

  // Holds the stores; standinctl runs in its parent directory.
  testing::StoreDir dir_;
};

// Usage errors exit 2 and commands that parse but fail exit 1. In both cases the message goes to
// standard error and standard output stays empty.
TEST_F(StandinctlTest, UsageErrorsAndFailuresHaveTheirExitCodes) {
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    const char* error;
  };
  // Fault codes must fit in 32 bits: 4294967296 is 2^32 and 0x1FFFFFFFF is past 0xFFFFFFFF, so
  // both are refused. In the escape cases, the two-byte sequences C2 9B and C2 85 appear as the
  // single code points \x9B and \x85, and the lone trailing C3 byte appears as \xC3.
  const Case cases[] = {
      {{}, 2, "no command"},
      {{"bogus"}, 2, "unknown command: bogus"},
      {{"-m"}, 2, "missing value"},
      {{"--frob", "queues"}, 2, "unknown option"},
      {{"-m", "QM1", "--msgq", "queues"}, 2, "more than one"},
      {{"-m", "QM1", "managers"}, 2, "managers takes no"},
      {{"queues", "extra"}, 2, "wrong number of arguments"},
      {{"set-max-depth", "Q"}, 2, "wrong number of arguments"},
      {{"set-max-depth", "Q", "-1"}, 2, "invalid depth: -1"},
      {{"set-max-depth", "Q", "5x"}, 2, "invalid depth: 5x"},
      {{"fault-add", "get", "*", "12x"}, 2, "invalid code: 12x"},
      {{"fault-add", "get", "*", "0x1FFFFFFFF"}, 2, "invalid code"},
      {{"fault-add", "get", "*", "4294967296"}, 2, "invalid code"},
      {{"fault-add", "get", "*", "1", "0"}, 2, "invalid count: 0"},
      {{"fault-add", "", "*", "1"}, 2, "empty entry point"},
      {{"queues"}, 1, "no store for queue manager DEFAULT"},
      {{"--msgq", "dump", "Q"}, 1, "no store for the Message Queuing side"},
      {{"-m", "QM1", "faults"}, 1, "no store for queue manager QM1"},
      // What an error quotes shows its control characters escaped.
      {{"bo\ngus"}, 2, "standinctl: unknown command: bo\\ngus\n"},
      {{"-m", "Q\rM\x01", "faults"}, 1, "no store for queue manager Q\\rM\\x01 in "},
      // C1 controls too, and a byte that is no character.
      {{"AAA\xc2\x9b" "BBB\xc2\x85\xc3"}, 2, "standinctl: unknown command: AAA\\x9BBBB\\x85\\xC3\n"},
  };
  for (const Case& c : cases) {
    const ProcessResult result = run(c.arguments);
    // Printing the arguments tells which case failed.
    EXPECT_EQ(result.exitCode, c.exitCode) << ::testing::PrintToString(c.arguments);
    EXPECT_THAT(result.err, HasSubstr(c.error)) << ::testing::PrintToString(c.arguments);
    EXPECT_EQ(result.out, "");
  }
  // Looking created nothing.
  EXPECT_EQ(run({"managers"}).out, "");
}

TEST_F(StandinctlTest, HelpTellsEveryCommand) {
  const ProcessResult result = run({"--help"});
  EXPECT_EQ(result.exitCode, 0);
  for (const char* word : {"usage: standinctl", "--msgq", "managers", "queues", "stop-manager", "start-manager",
                           "stop-command-server", "start-command-server", "set-max-depth", "fault-add",
                           "fault-remove", "fault-clear", "faults", "dump", "Exit codes"}) {
    EXPECT_THAT(result.out, HasSubstr(word));
  }
}

// The stores are filled in an inner block, so their connections are closed before standinctl runs.
TEST_F(StandinctlTest, ListsManagersAndQueuesOfEachSide) {
  {
    QueueStore qm1(StoreAddress::manager("QM1"));
    createQueue(qm1, "ORDERS", "order\tlabel");
    put(qm1, "ORDERS", "12345");
    put(qm1, "ORDERS", "678");
    createQueue(qm1, "EMPTY");
    // A manager with a store but no queue: a connection alone keeps nothing
    // and so makes no store; a flag does.
    QueueStore qm2(StoreAddress::manager("../QM2"));
    // Setting a control flag is what gives qm2 a store without any queue.
    qm2.setCommandServerStopped(false);
    QueueStore messageQueuing(StoreAddress::messageQueuing());
    createQueue(messageQueuing, "PRIVATE");
  }
  ProcessResult result = run({"managers"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // Managers come sorted by name, so "../QM2" comes before "QM1" because '.' sorts before 'Q'. The
  // Message Queuing store is not among them.
  EXPECT_EQ(result.out, "../QM2\nQM1\n");

  result = run({"-m", "QM1", "queues"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  const std::vector<std::string> lines = splitLines(result.out);
  ASSERT_EQ(lines.size(), 3u);
  // A header line comes first, then one line per queue in name order here, with EMPTY before
  // ORDERS.
  EXPECT_EQ(fields(lines[0])[0], "NAME");
  EXPECT_EQ(fields(lines[1])[0], "EMPTY");
  const std::vector<std::string> orders = fields(lines[2]);
  ASSERT_EQ(orders.size(), 15u);
  EXPECT_EQ(orders[0], "ORDERS");
  EXPECT_EQ(orders[1], "2");     // depth
  EXPECT_EQ(orders[2], "10");    // maximum depth
  EXPECT_EQ(orders[3], "1000");  // maximum message length
  // Bytes is the total size of the bodies held: 5 for "12345" plus 3 for "678" gives 8.
  EXPECT_EQ(orders[4], "8");     // bytes
  // The tab in the label is shown escaped as \x09, which keeps it from splitting the line, so
  // ORDERS still has 15 fields.
  EXPECT_EQ(orders[8], "order\\x09label");

  result = run({"--msgq", "queues"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // Only the header and PRIVATE appear; the managers' queues are not on this side.
  ASSERT_EQ(splitLines(result.out).size(), 2u);
  EXPECT_EQ(fields(splitLines(result.out)[1])[0], "PRIVATE");
}

// Both connections stay open while standinctl runs, so each check reads a change the tool made to
// a store that is in use.
TEST_F(StandinctlTest, StopAndStartReachConnectedStores) {
  QueueStore qm1(StoreAddress::manager("QM1"));
  QueueStore defaultManager(StoreAddress::manager(""));
  struct Case {
    std::vector<std::string> arguments;
    bool managerStopped;
    bool commandServerStopped;
  };
  // Each row gives the state after its own command and those before it. Each command flips one
  // flag and leaves the other as it was.
  const Case cases[] = {{{"-m", "QM1", "stop-manager"}, true, false},
                        {{"--manager", "QM1", "stop-command-server"}, true, true},
                        {{"-m", "QM1", "start-manager"}, false, true},
                        {{"-m", "QM1", "start-command-server"}, false, false}};
  for (const Case& c : cases) {
    const ProcessResult result = run(c.arguments);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(qm1.controlState().managerStopped, c.managerStopped);
    EXPECT_EQ(qm1.controlState().commandServerStopped, c.commandServerStopped);
    // Commands naming QM1 never reach the default manager, which is opened here by an empty name.
    EXPECT_FALSE(defaultManager.controlState().managerStopped);
  }
  // With no -m, the command goes to the default manager.
  EXPECT_EQ(run({"stop-manager"}).exitCode, 0);
  EXPECT_TRUE(defaultManager.controlState().managerStopped);
  EXPECT_FALSE(qm1.controlState().managerStopped);
  // A manager that has no store yet gets one, stopped.
  EXPECT_EQ(run({"-m", "NEW", "stop-manager"}).exitCode, 0);
  // A new connection reads the stopped flag that standinctl stored for NEW.
  EXPECT_TRUE(QueueStore(StoreAddress::manager("NEW")).controlState().managerStopped);
}

// Started without standard streams, a command does its work and ends as it
// does with them.
TEST_F(StandinctlTest, ACommandRunsWithItsStandardStreamsClosed) {
  QueueStore qm1(StoreAddress::manager("QM1"));
  nlx::testing::Process process(STANDINCTL_PATH, {"-m", "QM1", "stop-manager"}, dir_.parent().path(),
                                {.input = true, .output = true, .error = true});
  // A run that did not end within the wait is reported as timed out; the checks after this one
  // assume the run ended.
  const ProcessResult result = process.wait(20);
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_TRUE(qm1.controlState().managerStopped);
}

// The maximum is lowered to 1 while Q already holds one message. The command still exits 0, and
// the next put is refused with QueueFull.
TEST_F(StandinctlTest, SetMaxDepth) {
  QueueStore store(StoreAddress::manager("QM1"));
  createQueue(store, "Q");
  put(store, "Q", "a");
  ProcessResult result = run({"-m", "QM1", "set-max-depth", "Q", "1"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(store.queue("Q")->maxDepth, 1);
  OutgoingMessage message;
  message.body = "b";
  EXPECT_EQ(store.put("Q", message, false).result, Result::QueueFull);
  // An unknown queue is a failure with exit 1, not a usage error.
  result = run({"-m", "QM1", "set-max-depth", "NOPE", "1"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.err, HasSubstr("no queue NOPE"));
}

TEST_F(StandinctlTest, FaultsAreAddedListedAndRemoved) {
  QueueStore store(StoreAddress::manager("QM1"));
  // fault-add prints the new fault's id, and ids here go 1, 2, 3 in the order the faults are
  // added. The trailing 1 is how many times this fault fires.
  ProcessResult result = run({"-m", "QM1", "fault-add", "get", "ORDERS", "2033", "1"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "1\n");
  EXPECT_EQ(run({"-m", "QM1", "fault-add", "put", "*", "0xC00E0001"}).out, "2\n");
  EXPECT_EQ(run({"-m", "QM1", "fault-add", "open", "*", "-7"}).exitCode, 0);

  result = run({"-m", "QM1", "faults"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // 0xC00E0001 is listed as a signed 32-bit number: 3222142977 minus 2^32 gives -1072824319. A
  // fault added without a count shows "-" as remaining.
  EXPECT_EQ(result.out,
            "ID\tENTRY\tQUEUE\tCODE\tREMAINING\n"
            "1\tget\tORDERS\t2033\t1\n"
            "2\tput\t*\t-1072824319\t-\n"
            "3\topen\t*\t-7\t-\n");

  EXPECT_EQ(store.faultFor("get", "ORDERS"), 2033);
  // The count of 1 is used up by the first match, so the second lookup finds no fault.
  EXPECT_FALSE(store.faultFor("get", "ORDERS"));
  // The "*" queue matches any queue name.
  EXPECT_EQ(store.faultFor("put", "ANY"), static_cast<int32_t>(0xC00E0001u));

  // A fault is removed by its entry point and queue, not by its id, and removing it a second time
  // fails with exit 1.
  EXPECT_EQ(run({"-m", "QM1", "fault-remove", "put", "*"}).exitCode, 0);
  EXPECT_FALSE(store.faultFor("put", "ANY"));
  result = run({"-m", "QM1", "fault-remove", "put", "*"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.err, HasSubstr("no fault for put on *"));
  EXPECT_EQ(run({"-m", "QM1", "fault-clear"}).exitCode, 0);
  EXPECT_FALSE(store.faultFor("open", "Q"));
  // fault-clear removes every fault, and the listing keeps only its header.
  EXPECT_EQ(run({"-m", "QM1", "faults"}).out, "ID\tENTRY\tQUEUE\tCODE\tREMAINING\n");
}

// Two connections to the Message Queuing side are used: other holds an uncommitted put and an
// uncommitted get, which the dump must show beside a committed message.
TEST_F(StandinctlTest, DumpShowsMessagesInEveryState) {
  QueueStore store(StoreAddress::messageQueuing());
  QueueStore other(StoreAddress::messageQueuing());
  createQueue(store, "Q");
  OutgoingMessage message;
  // Eight bytes (b, i, n, a NUL, a backslash, a, r, y) followed by 40 'z' make a 48-byte body, the
  // SIZE the dump reports.
  const std::string body = std::string("bin\0\\ary", 8) + std::string(40, 'z');
  message.body = body;
  message.label = "L";
  message.priority = 3;
  const MessageId first = store.put("Q", message, false).id;
  put(store, "Q", "taken", 5);
  message.body = "uncommitted";
  message.priority = 1;
  message.label = "";
  ASSERT_EQ(other.put("Q", message, true).result, Result::Ok);
  ReadOptions underUnitOfWork;
  underUnitOfWork.underUnitOfWork = true;
  // The get under a unit of work takes "taken", which has the highest priority at 5, and leaves it
  // got-uncommitted.
  ASSERT_EQ(other.get("Q", underUnitOfWork).message.body, "taken");

  const ProcessResult result = run({"--msgq", "dump", "Q"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  const std::vector<std::string> lines = splitLines(result.out);
  // Lines come highest priority first (5, 3, 1), not in the order the messages were put.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "ID\tPRIORITY\tSTATE\tEXPIRY\tSIZE\tLABEL\tBODY");
  const std::vector<std::string> taken = fields(lines[1]);
  ASSERT_EQ(taken.size(), 7u);
  EXPECT_EQ(taken[1], "5");
  EXPECT_EQ(taken[2], "got-uncommitted");
  EXPECT_EQ(taken[6], "taken");
  // The body is escaped, with NUL as \x00 and the backslash doubled. It is cut after its first 32
  // bytes (the 8 leading ones plus 24 'z'), and "..." marks the cut. An unset expiry shows as
  // "never".
  EXPECT_EQ(fields(lines[2]), (std::vector<std::string>{std::to_string(first), "3", "ready", "never", "48", "L",
                                                        "bin\\x00\\\\ary" + std::string(24, 'z') + "..."}));
  EXPECT_EQ(fields(lines[3])[2], "put-uncommitted");
  EXPECT_EQ(fields(lines[3])[6], "uncommitted");

  // Dumping an unknown queue fails with exit 1, as set-max-depth does.
  EXPECT_EQ(run({"--msgq", "dump", "NOPE"}).exitCode, 1);
}

}  // namespace
}  // namespace nlx::queuestore
