// vornel between files, the console and queues of both products, with a
// queue store of each test's own.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/queuestore/queue_store.h"
#include "platform/queuestore/testing/damage.h"
#include "platform/queuestore/testing/store_dir.h"
#include "tests/process.h"
#include "tests/vornel_output.h"

namespace nlx::testing {
namespace {

using queuestore::QueueStore;
using queuestore::StoreAddress;

const std::string kVornel = VORNEL_PATH;
const std::string kMirtaq = MIRTAQ_PATH;
const std::string kStandinctl = STANDINCTL_PATH;

struct Product {
  const char* name;
  std::vector<std::string> mirtaqOptions;
  std::string uri;
  StoreAddress address;
  std::string storeName;  // the queue's name in the store
};

const Product kProducts[] = {
    {"manager", {"-q", "mq", "-m", "QM1"}, "mq://localhost/ORDERS?manager=QM1", StoreAddress::manager("QM1"), "ORDERS"},
    {"message queuing", {"-q", "msmq"}, "msmq://localhost/ORDERS", StoreAddress::messageQueuing(), ".\\ORDERS"},
};

class QueueTransportTest : public ::testing::Test {
 protected:
  const std::string& dir() const { return store_.parent().path(); }
  void createQueue(const Product& product, bool transactional = false) {
    std::vector<std::string> arguments = product.mirtaqOptions;
    arguments.insert(arguments.end(), {"-C", "ORDERS"});
    if (transactional) arguments.push_back("-T");
    ASSERT_EQ(runProcess(kMirtaq, arguments, dir(), "").exitCode, 0);
  }
  int64_t depth(const Product& product) {
    // Opening a connection also backs out the work of connections whose process died.
    QueueStore store(product.address, store_.path());
    return store.queue(product.storeName).value().depth;
  }

  queuestore::testing::StoreDir store_;
};

const char kMessages[] =
    "<umf_entity id='1'><name>smith</name></umf_entity>\n"
    "<umf_entity id='2'><name>jones</name></umf_entity>\n"
    "<umf_entity id='3'><name>brown</name></umf_entity>\n";

TEST_F(QueueTransportTest, FileToQueueToConsole) {
  for (const Product& product : kProducts) {
    SCOPED_TRACE(product.name);
    createQueue(product);
    writeFile(store_.parent().file("in.umf"), kMessages);
    const ProcessResult in = runProcess(kVornel, {"file://./in.umf", product.uri}, dir(), "");
    ASSERT_EQ(in.exitCode, 0) << in.out;
    EXPECT_EQ(depth(product), 3);

    Process out(kVornel, {product.uri, "console://stdout"}, dir());
    // A message leaves the queue once it is settled, after its line was read.
    EXPECT_TRUE(out.readUntil([&](const ProcessResult&) { return depth(product) == 0; }));
    out.signal(SIGTERM);
    const ProcessResult run = out.wait(20);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0);
    const VornelOutput lines = splitVornelOutput(run.out);
    EXPECT_EQ(lines.messages, (std::vector<std::string>{"<UMF_ENTITY ID=\"1\"><NAME>smith</NAME></UMF_ENTITY>",
                                                        "<UMF_ENTITY ID=\"2\"><NAME>jones</NAME></UMF_ENTITY>",
                                                        "<UMF_ENTITY ID=\"3\"><NAME>brown</NAME></UMF_ENTITY>"}));
    EXPECT_EQ(depth(product), 0);
  }
}

// A queue whose messages the store cannot read although it counts them
// stops vornel with an error instead of leaving it idle, and keeps them.
TEST_F(QueueTransportTest, ADamagedStoreStopsTheInputWithAnError) {
  for (const Product& product : kProducts) {
    SCOPED_TRACE(product.name);
    createQueue(product);
    writeFile(store_.parent().file("in.umf"), kMessages);
    ASSERT_EQ(runProcess(kVornel, {"file://./in.umf", product.uri}, dir(), "").exitCode, 0);
    queuestore::testing::hideMessages(store_.path() + "/" + product.address.fileName());

    const ProcessResult run = runProcess(kVornel, {product.uri, "console://stdout"}, dir(), "", 20);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_TRUE(splitVornelOutput(run.out).messages.empty());
    EXPECT_EQ(depth(product), 3);
  }
}

// A queue name holding a line feed is told on one log line, escaped.
TEST_F(QueueTransportTest, AMissingQueuesOddNameStaysOnItsLogLine) {
  const ProcessResult run =
      runProcess(kVornel, {"mq://localhost/NO%0APE?manager=QM1", "console://stdout"}, dir(), "", 20);
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 255);
  const std::vector<std::string> log = splitVornelOutput(run.err).log;
  EXPECT_NE(std::find(log.begin(), log.end(), "ERR: Queue Name [NO\\nPE] does not exist"), log.end()) << run.err;
}

// Messages copied in by mirtaq come out of vornel once each and in order,
// whether batches are received in a unit of work or browsed and removed,
// and whether one message or several are in flight; the queue ends empty.
TEST_F(QueueTransportTest, EveryMessageOnceAndInOrder) {
  constexpr int kCount = 300;
  std::string input;
  std::vector<int> expected;
  for (int i = 0; i < kCount; ++i) {
    input += "<M n='" + std::to_string(i) + "'>" + std::string(static_cast<size_t>(i % 17) * 97, 'x') + "</M>\n";
    expected.push_back(i);
  }
  // The numbers of the messages written, in the order written; -1 for a line
  // that is not one of them whole.
  auto numbersIn = [](const std::string& file) {
    std::vector<int> numbers;
    for (const std::string& line : splitVornelOutput(readFile(file)).messages) {
      int n = -1;
      // A line read while vornel writes it may be cut anywhere.
      if (std::sscanf(line.c_str(), "<M N=\"%d\"", &n) != 1 || n < 0) n = -1;
      if (n >= 0) {
        const std::string text(static_cast<size_t>(n % 17) * 97, 'x');
        if (line != "<M N=\"" + std::to_string(n) + "\"" + (text.empty() ? "/>" : ">" + text + "</M>")) n = -1;
      }
      numbers.push_back(n);
    }
    return numbers;
  };
  for (const bool transactional : {false, true}) {
    for (const char* concurrency : {"", "1", "7", "20"}) {
      for (const Product& product : kProducts) {
        SCOPED_TRACE(std::string(product.name) + (transactional ? ", transactional" : "") + ", concurrency " + concurrency);
        createQueue(product, transactional);
        std::vector<std::string> fill = product.mirtaqOptions;
        fill.insert(fill.end(), {"-f", "ORDERS"});
        ASSERT_EQ(runProcess(kMirtaq, fill, dir(), input).exitCode, 0);
        ASSERT_EQ(depth(product), kCount);

        std::string uri = product.uri;
        if (*concurrency != '\0') {
          uri += (uri.find('?') == std::string::npos ? "?concurrency=" : "&concurrency=") + std::string(concurrency);
        }
        const std::string out = store_.parent().file("out.umf");
        ::unlink(out.c_str());
        Process run(kVornel, {uri, "file://./out.umf"}, dir());
        // Stopped before its last batch is committed, a run gives that batch
        // back: wait for the queue to empty as well as for the file to fill.
        for (int i = 0; i < 400 && (static_cast<int>(numbersIn(out).size()) < kCount || depth(product) > 0); ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        run.signal(SIGTERM);
        ASSERT_FALSE(run.wait(20).timedOut);
        EXPECT_EQ(numbersIn(out), expected);
        EXPECT_EQ(depth(product), 0);

        std::vector<std::string> remove = product.mirtaqOptions;
        remove.insert(remove.end(), {"-X", "ORDERS"});
        ASSERT_EQ(runProcess(kMirtaq, remove, dir(), "").exitCode, 0);
      }
    }
  }
}

TEST_F(QueueTransportTest, AQueueThatDoesNotExistEndsTheRun) {
  const ProcessResult run = runProcess(kVornel, {"mq://localhost/NOPE?manager=QM1", "console://stdout"}, dir(), "");
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_NE(run.err.find("Queue Name [NOPE] does not exist"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("Transport Stopping"), std::string::npos);
}

// A message is stored whole by its queue, so it is read whole however long
// it is: one of 17 MiB reaches the output as it was and only then leaves the
// queue, and the message after it follows.
TEST_F(QueueTransportTest, AMessageOverSixteenMebibytesIsDeliveredWhole) {
  const std::string big = "<BIG>" + std::string(17 * 1024 * 1024, 'X') + "</BIG>";
  const std::string after = "<AFTER/>";
  for (const Product& product : kProducts) {
    SCOPED_TRACE(product.name);
    createQueue(product);
    {
      // Made again with room for the message, as its owner would set it up.
      QueueStore store(product.address, store_.path());
      queuestore::QueueDefinition definition = store.queue(product.storeName).value();
      definition.maxMessageLength = 32 * 1024 * 1024;
      ASSERT_EQ(store.deleteQueue(product.storeName, false), queuestore::Result::Ok);
      ASSERT_EQ(store.createQueue(definition), queuestore::Result::Ok);
      for (const std::string* body : {&big, &after}) {
        queuestore::OutgoingMessage message;
        message.body = *body;
        ASSERT_EQ(store.put(product.storeName, message, false).result, queuestore::Result::Ok);
      }
    }
    const std::string output = store_.parent().file("big.umf");
    std::remove(output.c_str());
    Process run(kVornel, {product.uri, "file://./big.umf"}, dir());
    for (int i = 0; i < 300 && depth(product) > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    run.signal(SIGTERM);
    const ProcessResult ended = run.wait(30);
    ASSERT_FALSE(ended.timedOut);
    EXPECT_EQ(ended.exitCode, 0) << ended.out.substr(0, 2000);
    const std::vector<std::string> lines = splitLines(readFile(output));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), big.size());
    EXPECT_TRUE(lines[0] == big) << lines[0].substr(0, 200);
    EXPECT_EQ(lines[1], after);
    EXPECT_EQ(depth(product), 0);
  }
}

// An output that fails ends the run with a batch received and not settled:
// the batch goes back to the queue, whatever a normal disconnect would make
// of work left open.
TEST_F(QueueTransportTest, AFailedOutputGivesItsBatchBack) {
  for (const Product& product : kProducts) {
    SCOPED_TRACE(product.name);
    createQueue(product, true);
    ASSERT_EQ(runProcess(kVornel, {"console://stdin", product.uri}, dir(), kMessages).exitCode, 0);
    const ProcessResult run = runProcess(kVornel, {product.uri, "file:///dev/full"}, dir(), "");
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_NE(run.out.find("Failed to send"), std::string::npos) << run.out;
    EXPECT_EQ(depth(product), 3);
  }
}

// A unit of work of the output whose begin, commit or back-out fails is a
// failed send: the run ends with exit 255 before the message is settled,
// the message is not left in the queue, and the next run on the same input
// delivers every message once and in order.
TEST_F(QueueTransportTest, AFailedUnitOfWorkOnTheOutputIsAFailedSend) {
  struct Case {
    const Product& product;
    const char* step;
    bool raw;
    std::vector<std::vector<std::string>> faults;  // standinctl's arguments, each injecting one
  };
  const Case cases[] = {
      {kProducts[0], "commit", false, {{"-m", "QM1", "fault-add", "lqCommit", "*", "2003", "1"}}},
      {kProducts[1], "commit", false, {{"--msgq", "fault-add", "Commit", "*", "0xC00E0050", "1"}}},
      {kProducts[1], "begin", false, {{"--msgq", "fault-add", "MQBeginTransaction", "*", "0xC00E0050", "1"}}},
      // In raw mode a send that fails is backed out and the run goes on,
      // unless the back-out fails too. The manager's begin backs out as well,
      // so the first back-out fault is taken by the begin.
      {kProducts[0],
       "back-out",
       true,
       {{"-m", "QM1", "fault-add", "lqPut", "*", "2002", "1"},
        {"-m", "QM1", "fault-add", "lqBackOut", "*", "2003", "2"}}},
      {kProducts[1],
       "back-out",
       true,
       {{"--msgq", "fault-add", "MQSendMessage", "*", "0xC00E0007", "1"},
        {"--msgq", "fault-add", "Abort", "*", "0xC00E0050", "1"}}},
  };
  const std::string delivered =
      "<UMF_ENTITY ID=\"1\"><NAME>smith</NAME></UMF_ENTITY>\n"
      "<UMF_ENTITY ID=\"2\"><NAME>jones</NAME></UMF_ENTITY>\n"
      "<UMF_ENTITY ID=\"3\"><NAME>brown</NAME></UMF_ENTITY>\n";
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.product.name) + ", " + c.step + (c.raw ? ", raw" : ""));
    createQueue(c.product, true);
    for (const std::vector<std::string>& fault : c.faults) {
      ASSERT_EQ(runProcess(kStandinctl, fault, dir(), "").exitCode, 0);
    }
    // An input of its own, so that no count of an earlier case applies.
    const std::string input = "in" + std::to_string(++number) + ".umf";
    writeFile(store_.parent().file(input), kMessages);
    std::vector<std::string> arguments{"file://./" + input, c.product.uri};
    if (c.raw) arguments.insert(arguments.begin(), "-raw");
    std::vector<std::string> peek = c.product.mirtaqOptions;
    peek.insert(peek.end(), {"-p", "ORDERS"});

    const ProcessResult failed = runProcess(kVornel, arguments, dir(), "");
    EXPECT_EQ(failed.exitCode, 255) << failed.out;
    EXPECT_NE(failed.out.find(std::string("ERR: Unit of work ") + c.step + " failed on queue ["), std::string::npos)
        << failed.out;
    EXPECT_EQ(failed.out.find("Finished Processing"), std::string::npos) << failed.out;
    EXPECT_EQ(runProcess(kMirtaq, peek, dir(), "").out, "");

    const ProcessResult again = runProcess(kVornel, arguments, dir(), "");
    EXPECT_EQ(again.exitCode, 0) << again.out;
    EXPECT_NE(again.out.find("Finished Processing"), std::string::npos) << again.out;
    EXPECT_EQ(runProcess(kMirtaq, peek, dir(), "").out, delivered);

    std::vector<std::string> remove = c.product.mirtaqOptions;
    remove.insert(remove.end(), {"-X", "ORDERS"});
    ASSERT_EQ(runProcess(kMirtaq, remove, dir(), "").exitCode, 0);
  }
}

// From a queue of one product to a queue of the other: the source keeps the
// product of its own scheme whatever the output sets. Every message arrives once.
TEST_F(QueueTransportTest, FromOneProductToTheOther) {
  for (const Product& product : kProducts) createQueue(product);
  const Product& from = kProducts[1];
  const Product& to = kProducts[0];
  ASSERT_EQ(runProcess(kVornel, {"console://stdin", from.uri}, dir(), kMessages).exitCode, 0);
  Process run(kVornel, {from.uri, to.uri}, dir());
  for (int i = 0; i < 100 && depth(to) < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  run.signal(SIGTERM);
  ASSERT_FALSE(run.wait(20).timedOut);
  EXPECT_EQ(depth(from), 0);
  EXPECT_EQ(depth(to), 3);
}

// An output that cannot be reached (a closed port) leaves every message it
// did not send in the input queue.
TEST_F(QueueTransportTest, AnUnreachableOutputLeavesTheMessagesQueued) {
  for (const Product& product : kProducts) {
    SCOPED_TRACE(product.name);
    createQueue(product, true);
    ASSERT_EQ(runProcess(kVornel, {"console://stdin", product.uri}, dir(), kMessages).exitCode, 0);
    const ProcessResult run = runProcess(kVornel, {product.uri, "http://127.0.0.1:1/"}, dir(), "");
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_EQ(depth(product), 3);
  }
}

// A run stopped while messages are in flight, in an orderly way (SIGTERM) or
// not at all (SIGKILL), loses no message: each one is either written out or
// still in the queue.
TEST_F(QueueTransportTest, AStoppedRunLosesNothing) {
  for (const bool kill : {false, true}) {
    for (const Product& product : kProducts) {
      SCOPED_TRACE(std::string(product.name) + (kill ? ", SIGKILL" : ", SIGTERM"));
      createQueue(product, true);
      std::string input;
      constexpr int kCount = 100;
      for (int i = 0; i < kCount; ++i) input += "<M>" + std::to_string(i) + std::string(2000, 'x') + "</M>\n";
      ASSERT_EQ(runProcess(kVornel, {"console://stdin", product.uri}, dir(), input).exitCode, 0);
      ASSERT_EQ(depth(product), kCount);

      // The output is a pipe read only after the stop: its writes block once
      // it is full, which a batch of 50 messages fills.
      const std::string fifo = store_.parent().file("out.fifo");
      ::unlink(fifo.c_str());
      ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
      const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
      ASSERT_GE(reader, 0);
      const std::string uri = product.uri + (product.uri.find('?') == std::string::npos ? "?" : "&") + "concurrency=50";
      Process run("/bin/sh", {"-c", "exec '" + kVornel + "' '" + uri + "' console://stdout > out.fifo"}, dir());
      // Stopped while its output is blocked on the full pipe, with messages in flight.
      ASSERT_TRUE(waitUntil([&] { return pipeIsFull(reader); })) << "vornel never blocked on its output";
      std::string written;
      ProcessResult ended;
      if (kill) {
        run.signal(SIGKILL);
        ended = run.wait(20);
        written = readToEnd(reader);
      } else {
        run.signal(SIGTERM);
        // Read only once the run has begun to stop, or a source still
        // running drains the queue through the unblocked output.
        ASSERT_TRUE(waitUntil([&] { return run.mainThreadJoining(); }))
            << "the stop was not seen: vornel's main thread never came to wait for its other threads to end";
        written = readToEnd(reader);
        ended = run.wait(20);
      }
      ::close(reader);
      ASSERT_FALSE(ended.timedOut);
      int messages = 0;
      for (const std::string& line : splitVornelOutput(written).messages) messages += line.rfind("<M>", 0) == 0;
      EXPECT_GT(messages, 0);
      EXPECT_LT(messages, kCount);
      EXPECT_GE(messages + depth(product), kCount) << "written " << messages;

      // Start again from an empty queue.
      std::vector<std::string> purge = product.mirtaqOptions;
      purge.insert(purge.end(), {"-X", "ORDERS"});
      ASSERT_EQ(runProcess(kMirtaq, purge, dir(), "").exitCode, 0);
    }
  }
}

}  // namespace
}  // namespace nlx::testing
