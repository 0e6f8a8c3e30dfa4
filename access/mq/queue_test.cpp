// Both queue products against the stand-ins in platform/, with a queue store
// of each test's own.

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "access/mq/lorquin_binding.h"
#include "access/mq/lorquin_queue.h"
#include "access/mq/msmq_queue.h"
#include "access/mq/queue.h"
#include "access/mq/queue_type.h"
#include "foundation/logger.h"
#include "foundation/testing/capture_logger.h"
#include "foundation/testing/temp_dir.h"
#include "foundation/ucstring.h"
#include "platform/queuestore/queue_store.h"

namespace nlx {
namespace {

using queuestore::QueueStore;
using queuestore::StoreAddress;

// Set once a test of this process may have loaded the message-queuing
// library, which then stays loaded for the process.
bool msgqueuingMayBeLoaded = false;

class QueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("NLX_QUEUE_DIR", dir_.path().c_str(), 1);
    ::setenv("NLX_MSGQUEUING_LIBRARY", NLX_MSGQUEUING_LIBRARY, 1);
    setLorquinLibraryFiles(NLX_LORQUIN_SERVER_LIBRARY, NLX_LORQUIN_CLIENT_LIBRARY);
  }
  void TearDown() override {
    msgqueuingMayBeLoaded = true;
    ::unsetenv("NLX_QUEUE_DIR");
    setLorquinLibraryFiles("", "");
  }

  // The messages of `queue` as the store keeps them.
  std::vector<queuestore::StoredMessage> dump(const StoreAddress& address, const std::string& queue) {
    QueueStore store(address, dir_.path());
    return store.dump(queue).value_or(std::vector<queuestore::StoredMessage>{});
  }

  testing::TempDir dir_;
  testing::CaptureLogger log_;
};

// ---- The queue manager product

TEST_F(QueueTest, LorquinRoundTripWithPrioritiesExpiryAndCommit) {
  CZMBLorquin queue(u"ORDERS", u"QM1");
  ASSERT_EQ(queue.CreateQueue(100, false), 0);
  ASSERT_EQ(queue.OpenQueue(queueaccess::SEND), 0);
  EXPECT_EQ(queue.SendMsg(u"<A/>", 2, 30, u"ignored"), 0);
  EXPECT_EQ(queue.SendMsg(u"<B>\u00e9</B>", 7, 0, u""), 0);
  EXPECT_EQ(queue.SendMsg(u"<C/>", -5, -1, u""), 0);
  EXPECT_EQ(queue.sentCount, 3u);
  // Puts run under sync point: none is visible before the commit.
  for (const auto& message : dump(StoreAddress::manager("QM1"), "ORDERS")) {
    EXPECT_EQ(message.state, queuestore::MessageState::PutUncommitted);
  }
  ASSERT_EQ(queue.CommitTransaction(), 0);

  const auto stored = dump(StoreAddress::manager("QM1"), "ORDERS");
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0].position.priority, 7);
  EXPECT_EQ(stored[1].position.priority, 2);
  EXPECT_TRUE(stored[1].expiresAtMs.has_value());
  EXPECT_FALSE(stored[0].expiresAtMs.has_value());

  std::string body;
  EXPECT_EQ(queue.ReceiveMessage(body, 0), 0);
  EXPECT_EQ(body, "<B>\xc3\xa9</B>");
  UnicodeString text;
  EXPECT_EQ(queue.ReceiveMessageAsUnicode(text, 0), 0);
  EXPECT_EQ(text, UnicodeString(u"<A/>"));
  EXPECT_EQ(queue.ReceiveMessage(body, 0), 0);
  EXPECT_EQ(queue.ReceiveMessage(body, 0), queueresult::NO_MESSAGE);
  EXPECT_EQ(queue.CommitTransaction(), 0);
  EXPECT_TRUE(dump(StoreAddress::manager("QM1"), "ORDERS").empty());
}

TEST_F(QueueTest, LorquinUnitOfWorkIsInvisibleToAnotherConnectionUntilCommit) {
  CZMBLorquin writer(u"Q", u"");
  ASSERT_EQ(writer.CreateQueue(10, true), 0);
  ASSERT_EQ(writer.OpenQueue(queueaccess::SEND), 0);
  CZMBLorquin reader(u"Q", u"");
  ASSERT_EQ(reader.OpenQueue(queueaccess::RECEIVE), 0);
  ASSERT_EQ(writer.SendMsg(u"one", -1, -1, u""), 0);
  std::string body;
  EXPECT_EQ(reader.ReceiveMessage(body, 0), queueresult::NO_MESSAGE);
  ASSERT_EQ(writer.CommitTransaction(), 0);
  EXPECT_EQ(reader.ReceiveMessage(body, 0), 0);
  // Backed out, the message comes back for the next reader.
  EXPECT_EQ(reader.AbortTransaction(), 0);
  EXPECT_EQ(writer.ReceiveMessage(body, 0), 0);
  EXPECT_EQ(body, "one");
}

TEST_F(QueueTest, LorquinBufferGrowsForALargeMessageAndStays) {
  CZMBLorquin queue(u"BIG", u"QM1");
  ASSERT_EQ(queue.CreateQueue(10, false), 0);
  ASSERT_EQ(queue.OpenQueue(queueaccess::SEND), 0);
  const std::string large(30000, 'x');
  ASSERT_EQ(queue.SendMsg(UnicodeString::fromUTF8(large), -1, -1, u""), 0);
  ASSERT_EQ(queue.SendMsg(u"small", -1, -1, u""), 0);
  ASSERT_EQ(queue.CommitTransaction(), 0);
  EXPECT_EQ(queue.bufferLength(), 24576);
  std::string body;
  ASSERT_EQ(queue.ReceiveMessage(body, 0), 0);
  EXPECT_EQ(body, large);
  EXPECT_EQ(queue.bufferLength(), 60000);
  ASSERT_EQ(queue.ReceiveMessage(body, 0), 0);
  EXPECT_EQ(queue.bufferLength(), 60000);
}

TEST_F(QueueTest, LorquinBrowseAndRemoveUnderTheCursor) {
  CZMBLorquin queue(u"B", u"QM1");
  ASSERT_EQ(queue.CreateQueue(10, false), 0);
  ASSERT_EQ(queue.OpenQueue(queueaccess::SEND), 0);
  for (const char16_t* text : {u"first", u"second\0hidden", u"third"}) ASSERT_EQ(queue.SendMsg(text, -1, -1, u""), 0);
  ASSERT_EQ(queue.CommitTransaction(), 0);

  std::string body;
  ASSERT_EQ(queue.PeekMsg(body, 0), 0);
  EXPECT_EQ(body, "first");
  ASSERT_EQ(queue.PeekMsg(body, 0), 0);
  EXPECT_EQ(body, "second");
  // The removal takes the message browsed last, then reading starts again.
  ASSERT_EQ(queue.RemoveCurrentMsg(), 0);
  ASSERT_EQ(queue.PeekMsg(body, 0), 0);
  EXPECT_EQ(body, "first");
  queue.ResetCursor();
  ASSERT_EQ(queue.PeekMsg(body, 0), 0);
  EXPECT_EQ(body, "first");
  ASSERT_EQ(queue.PeekMsg(body, 0), 0);
  EXPECT_EQ(body, "third");
  EXPECT_EQ(queue.PeekMsg(body, 0), queueresult::NO_MESSAGE);
  EXPECT_EQ(dump(StoreAddress::manager("QM1"), "B").size(), 2u);
}

// A body is bytes: both products hand it whole, NUL bytes too, to a receive
// and a browse; only the text readings stop at the first NUL.
TEST_F(QueueTest, BodiesWithNulBytesAreHandedWhole) {
  CZMBLorquin lorquin(u"Z", u"QM1");
  ASSERT_EQ(lorquin.CreateQueue(10, false), 0);
  CZMBMSMQ msmq(u"Z", u"");
  ASSERT_EQ(msmq.CreateQueue(0, false), 0);
  const std::string whole("a\0b\0", 4);
  for (CZMBMQ* queue : {static_cast<CZMBMQ*>(&lorquin), static_cast<CZMBMQ*>(&msmq)}) {
    SCOPED_TRACE(queue == &msmq ? "message queuing" : "manager");
    ASSERT_EQ(queue->OpenQueue(queueaccess::SEND), 0);
    for (int i = 0; i < 2; ++i) ASSERT_EQ(queue->SendMsg(UnicodeString(u"a\0b\0", 4), -1, -1, u""), 0);
    // The manager's puts wait for the commit.
    if (queue == &lorquin) {
      ASSERT_EQ(queue->CommitTransaction(), 0);
    }
    std::string body;
    ASSERT_EQ(queue->PeekMsg(body, 0), 0);
    EXPECT_EQ(body, whole);
    UnicodeString text;
    ASSERT_EQ(queue->PeekMsgAsUnicode(text, 0), 0);
    EXPECT_EQ(text, UnicodeString(u"a"));
    queue->ResetCursor();
    ASSERT_EQ(queue->ReceiveMessage(body, 0), 0);
    EXPECT_EQ(body, whole);
    ASSERT_EQ(queue->ReceiveMessageAsUnicode(text, 0), 0);
    EXPECT_EQ(text, UnicodeString(u"a"));
  }
}

TEST_F(QueueTest, LorquinRemovalWithoutACursorFailsWithoutThrowingAndEntriesAccumulate) {
  CZMBLorquin queue(u"E", u"QM1");
  ASSERT_EQ(queue.CreateQueue(10, false), 0);
  ASSERT_EQ(queue.OpenQueue(queueaccess::SEND), 0);
  ASSERT_EQ(queue.SendMsg(u"m", -1, -1, u""), 0);
  ASSERT_EQ(queue.CommitTransaction(), 0);
  // No message under the cursor is informational, severity 0.
  EXPECT_EQ(queue.RemoveCurrentMsg(), queueresult::FAILED);
  EXPECT_EQ(queue.errorRecord().reasonCode(), 2034);
  const int32_t entries = queue.errorRecord().entryCount();
  EXPECT_GE(entries, 2);

  // A full queue is a send error of severity 4: thrown, with the earlier entries.
  ASSERT_EQ(QueueStore(StoreAddress::manager("QM1"), dir_.path()).setMaxDepth("E", 1), queuestore::Result::Ok);
  try {
    queue.SendMsg(u"too many", -1, -1, u"");
    FAIL() << "a put on a full queue must throw";
  } catch (const NLXMQ_Exception& e) {
    EXPECT_EQ(e.reasonCode(), 2053);
    EXPECT_GT(e.entryCount(), entries);
    // The first entry is that of the first failure.
    EXPECT_EQ(e.getCode(0), queuecategory::INFORMATIONAL);
  }
  bool logged = false;
  for (const std::string& line : log_.lines()) logged |= line == "MQ error, reason code: 2053";
  EXPECT_TRUE(logged);
}

TEST_F(QueueTest, LorquinOpenRetriesOutputOnlyAfterUnknownObject) {
  CZMBLorquin queue(u"R", u"QM1");
  ASSERT_EQ(queue.CreateQueue(10, false), 0);
  QueueStore(StoreAddress::manager("QM1"), dir_.path()).addFault({0, "lqOpen", "R", 2085, 1});
  EXPECT_EQ(queue.OpenQueue(queueaccess::SEND), 0);
  EXPECT_EQ(queue.SendMsg(u"m", -1, -1, u""), 0);
}

TEST_F(QueueTest, LorquinCommandServerAnswers) {
  CZMBLorquin queue(u"C[ALT]", u"QM1");
  EXPECT_EQ(queue.GetName(), UnicodeString(u"C"));
  EXPECT_EQ(queue.alternateName(), UnicodeString(u"ALT"));
  ASSERT_EQ(queue.CreateQueue(10, false), 0);
  EXPECT_EQ(queue.GetMessageCount(), 0);

  // Creating it again: the command failed, for the command server's own reason.
  EXPECT_THROW(queue.CreateQueue(10, false), NLXMQ_Exception);
  EXPECT_EQ(queue.errorRecord().reasonCode(), LQ_RC_CMD_OBJECT_EXISTS);
  CZMBLorquin missing(u"NOT_THERE", u"QM1");
  EXPECT_THROW(missing.DeleteQueue(), NLXMQ_Exception);
  EXPECT_EQ(missing.errorRecord().reasonCode(), LQ_RC_UNKNOWN_OBJECT_NAME);

  QueueStore(StoreAddress::manager("QM1"), dir_.path()).setCommandServerStopped(true);
  EXPECT_EQ(queue.GetMessageCount(), -1);
  EXPECT_THROW(queue.CreateQueue(10, false), NLXMQ_Exception);
  EXPECT_EQ(queue.errorRecord().reasonCode(), 2322);
}

TEST_F(QueueTest, LorquinConnectionRefusedIsThrown) {
  QueueStore(StoreAddress::manager("DOWN"), dir_.path()).setManagerStopped(true);
  try {
    CZMBLorquin queue(u"Q", u"DOWN");
    FAIL() << "a stopped manager must refuse the connection";
  } catch (const NLXMQ_Exception& e) {
    EXPECT_EQ(e.reasonCode(), 2059);
  }
  EXPECT_THROW(CZMBLorquin::queueExists(u"Q", u"DOWN"), NLXMQ_Exception);
}

TEST_F(QueueTest, ExistenceByProductAndQueueType) {
  CZMBLorquin lorquin(u"HERE", u"QM1");
  ASSERT_EQ(lorquin.CreateQueue(10, false), 0);
  EXPECT_TRUE(CZMBMQ::queueExists(QueueProduct::Lorquin, u"HERE[X]", u"QM1"));
  EXPECT_FALSE(CZMBMQ::queueExists(QueueProduct::Lorquin, u"ELSEWHERE", u"QM1"));

  CZMBMSMQ msmq(u"HERE", u"");
  ASSERT_EQ(msmq.CreateQueue(0, false), 0);
  // The message-queuing check ignores the manager.
  EXPECT_TRUE(CZMBMQ::queueExists(QueueProduct::MessageQueuing, u"HERE", u"QM1"));
  EXPECT_TRUE(CZMBMQ::queueExists(QueueProduct::MessageQueuing, u"HERE", u"OTHER"));

  EXPECT_EQ(queueProductOf(u"msmq"), QueueProduct::MessageQueuing);
  for (const char16_t* type : {u"MSMQ", u"mq", u""}) EXPECT_EQ(queueProductOf(type), QueueProduct::Lorquin);
  const UnicodeString before = queueType();
  setQueueType(u"msmq");
  std::unique_ptr<CZMBMQ> made(CZMBMQ::create(u"HERE", u""));
  EXPECT_NE(dynamic_cast<CZMBMSMQ*>(made.get()), nullptr);
  std::unique_ptr<CZMBMQ> fixed(CZMBMQ::create(QueueProduct::Lorquin, u"HERE", u"QM1"));
  EXPECT_NE(dynamic_cast<CZMBLorquin*>(fixed.get()), nullptr);
  setQueueType(before);
}

// ---- The message-queuing service

TEST_F(QueueTest, MsmqRoundTripWithLabelPriorityAndExpiry) {
  CZMBMSMQ queue(u"ORDERS", u"");
  EXPECT_EQ(queue.GetName(), UnicodeString(u".\\ORDERS"));
  ASSERT_EQ(queue.CreateQueue(0, false), 0);
  ASSERT_EQ(queue.OpenQueue(queueaccess::RECEIVE), 0);
  // A sender may send at once: the queue switches itself to send access.
  EXPECT_EQ(queue.SendMsg(u"<A/>", 9, -1, u"ZMB Message"), 0);
  EXPECT_EQ(queue.SendMsg(u"<B/>", 255, 60, u"second"), 0);
  EXPECT_EQ(queue.sentCount, 2u);

  const auto stored = dump(StoreAddress::messageQueuing(), ".\\ORDERS");
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].position.priority, 7);
  EXPECT_EQ(stored[0].label, "ZMB Message");
  EXPECT_FALSE(stored[0].expiresAtMs.has_value());
  EXPECT_TRUE(stored[1].expiresAtMs.has_value());
  EXPECT_EQ(stored[1].label, "second");

  EXPECT_EQ(queue.GetMessageCount(), 2);
  std::string body;
  ASSERT_EQ(queue.ReceiveMessage(body, 0), 0);
  EXPECT_EQ(body, "<A/>");
  ASSERT_EQ(queue.ReceiveMessage(body, 0), 0);
  EXPECT_EQ(queue.ReceiveMessage(body, 0), queueresult::NO_MESSAGE);
  EXPECT_TRUE(body.empty());
}

TEST_F(QueueTest, MsmqPeekPeekReceivePeek) {
  CZMBMSMQ queue(u"P", u"");
  ASSERT_EQ(queue.CreateQueue(0, false), 0);
  ASSERT_EQ(queue.OpenQueue(queueaccess::SEND), 0);
  for (const char16_t* text : {u"one", u"two", u"three"}) ASSERT_EQ(queue.SendMsg(text, -1, -1, u""), 0);
  std::string body;
  ASSERT_EQ(queue.PeekMsg(body, 0), 0);
  EXPECT_EQ(body, "one");
  ASSERT_EQ(queue.PeekMsg(body, 0), 0);
  EXPECT_EQ(body, "two");
  // The receive takes the message under the cursor and closes the cursor.
  ASSERT_EQ(queue.ReceiveMessage(body, 0), 0);
  EXPECT_EQ(body, "two");
  ASSERT_EQ(queue.PeekMsg(body, 0), 0);
  EXPECT_EQ(body, "one");
}

// A batch browsed and then removed one by one, as the queue input does on a
// queue without transactions: exactly the messages browsed go, even when one
// of higher priority arrives in between.
TEST_F(QueueTest, MsmqRemovesExactlyTheMessagesBrowsed) {
  CZMBMSMQ queue(u"BATCH", u"");
  ASSERT_EQ(queue.CreateQueue(0, false), 0);
  ASSERT_EQ(queue.OpenQueue(queueaccess::SEND), 0);
  for (const char16_t* text : {u"A", u"B", u"C"}) ASSERT_EQ(queue.SendMsg(text, 3, -1, u""), 0);
  queue.ResetCursor();
  std::string body;
  ASSERT_EQ(queue.PeekMsg(body, 0), 0);
  ASSERT_EQ(queue.PeekMsg(body, 0), 0);
  EXPECT_EQ(body, "B");
  CZMBMSMQ sender(u"BATCH", u"");
  ASSERT_EQ(sender.OpenQueue(queueaccess::SEND), 0);
  ASSERT_EQ(sender.SendMsg(u"urgent", 7, -1, u""), 0);

  EXPECT_EQ(queue.RemoveCurrentMsg(), 0);
  EXPECT_EQ(queue.RemoveCurrentMsg(), 0);
  std::vector<std::string> left;
  for (const auto& message : dump(StoreAddress::messageQueuing(), ".\\BATCH")) left.push_back(message.bodyPrefix);
  EXPECT_EQ(left, (std::vector<std::string>{"urgent", "C"}));
}

TEST_F(QueueTest, MsmqBufferGrowsForALargeBody) {
  CZMBMSMQ queue(u"L", u"");
  ASSERT_EQ(queue.CreateQueue(0, false), 0);
  ASSERT_EQ(queue.OpenQueue(queueaccess::SEND), 0);
  const std::string large(150000, 'y');
  ASSERT_EQ(queue.SendMsg(UnicodeString::fromUTF8(large), -1, -1, u""), 0);
  ASSERT_EQ(queue.SendMsg(u"next", -1, -1, u""), 0);
  EXPECT_EQ(queue.bufferSize(), 102400);
  std::string body;
  ASSERT_EQ(queue.ReceiveMessage(body, 0), 0);
  EXPECT_EQ(body, large);
  EXPECT_EQ(queue.bufferSize(), 300000);
  ASSERT_EQ(queue.ReceiveMessage(body, 0), 0);
  EXPECT_EQ(body, "next");
  EXPECT_EQ(queue.bufferSize(), 300000);
}

TEST_F(QueueTest, MsmqTransactions) {
  CZMBMSMQ queue(u"T", u"");
  ASSERT_EQ(queue.CreateQueue(0, true), 0);
  EXPECT_TRUE(queue.IsTransactional(false));
  EXPECT_TRUE(queue.IsTransactional(true));
  EXPECT_EQ(queue.CommitTransaction(), queueresult::FAILED);
  EXPECT_EQ(queue.AbortTransaction(), queueresult::FAILED);
  ASSERT_EQ(queue.OpenQueue(queueaccess::SEND), 0);
  // Without a transaction of the caller's the send runs in one of its own.
  ASSERT_EQ(queue.SendMsg(u"own", -1, -1, u""), 0);

  CZMBMSMQ other(u"T", u"");
  ASSERT_EQ(other.OpenQueue(queueaccess::RECEIVE), 0);
  ASSERT_EQ(queue.BeginTransaction(), 0);
  ASSERT_EQ(queue.SendMsg(u"held", -1, -1, u""), 0);
  std::string body;
  ASSERT_EQ(other.ReceiveMessage(body, 0), 0);
  EXPECT_EQ(body, "own");
  EXPECT_EQ(other.ReceiveMessage(body, 0), queueresult::NO_MESSAGE);
  ASSERT_EQ(queue.CommitTransaction(), 0);
  ASSERT_EQ(other.BeginTransaction(), 0);
  ASSERT_EQ(other.ReceiveMessage(body, 0), 0);
  EXPECT_EQ(body, "held");
  ASSERT_EQ(other.AbortTransaction(), 0);
  EXPECT_EQ(dump(StoreAddress::messageQueuing(), ".\\T").size(), 1u);
}

TEST_F(QueueTest, MsmqFailuresAndTheirMessages) {
  EXPECT_THROW(CZMBMSMQ(u"", u""), NLXMQ_Exception);
  // A queue that is not there: the lookup falls back to the local path and
  // the first open fails, thrown at severity 4.
  CZMBMSMQ missing(u"NOWHERE", u"");
  EXPECT_THROW(missing.OpenQueue(queueaccess::RECEIVE), NLXMQ_Exception);
  EXPECT_EQ(missing.OpenQueue(3), queueresult::FAILED);

  CZMBMSMQ queue(u"F", u"");
  ASSERT_EQ(queue.CreateQueue(0, false), 0);
  EXPECT_THROW(queue.CreateQueue(0, false), NLXMQ_Exception);
  EXPECT_EQ(queue.errorRecord().getCode(0), queuecategory::CRITICAL);
  ASSERT_EQ(queue.OpenQueue(queueaccess::SEND), 0);
  EXPECT_EQ(queue.CloseQueue(), 0);
  EXPECT_EQ(queue.CloseQueue(), 0);
}

// A queue that cannot be opened again for receiving: the receive and the
// browse wrap their access switch into 7101E, the removal under the cursor
// switches before the steps it wraps, so its caller gets the service's own
// failure.
TEST_F(QueueTest, MsmqFailedAccessSwitchByOperation) {
  struct Case {
    const char* operation;
    int32_t (*call)(CZMBMSMQ&);
    bool wrapped;
  };
  const Case cases[] = {
      {"ReceiveMessage", [](CZMBMSMQ& q) { std::string body; return q.ReceiveMessage(body, 0); }, true},
      {"PeekMsg", [](CZMBMSMQ& q) { std::string body; return q.PeekMsg(body, 0); }, true},
      {"RemoveCurrentMsg", [](CZMBMSMQ& q) { return q.RemoveCurrentMsg(); }, false},
  };
  ASSERT_EQ(CZMBMSMQ(u"SWITCH", u"").CreateQueue(0, false), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    CZMBMSMQ queue(u"SWITCH", u"");
    ASSERT_EQ(queue.OpenQueue(queueaccess::SEND), 0);
    QueueStore(StoreAddress::messageQueuing(), dir_.path())
        .addFault({0, "MQOpenQueue", "SWITCH", static_cast<int32_t>(MQ_ERROR_SERVICE_NOT_AVAILABLE), 1});
    try {
      c.call(queue);
      ADD_FAILURE() << "a failed reopen must be thrown";
    } catch (const NLXMQ_Exception& e) {
      ASSERT_FALSE(e.entries().empty());
      EXPECT_EQ(e.entries()[0].message().id == UnicodeString(u"7101E"), c.wrapped);
      EXPECT_EQ(e.getCode(0), c.wrapped ? 0 : queuecategory::CONNECTION);
    }
  }
}

// A name holding a line feed stays on its log line, escaped, as a writer
// prints it.
TEST_F(QueueTest, NamesInLogLinesAreEscaped) {
  struct Case {
    const char* what;
    void (*act)();
    const char* line;  // a line that must have been logged
  };
  const Case cases[] = {
      {"manager connected to",
       [] { CZMBLorquin queue(u"Q", u"QM\nX"); },
       "Connecting to MQ Manager QM\\nX"},
      {"queue manager's queue created",
       [] { ASSERT_EQ(CZMBLorquin(u"NEW\nQ", u"QM1").CreateQueue(10, false), 0); },
       "Local queue NEW\\nQ successfully created"},
      {"queue manager's queue that fails",
       [] { EXPECT_THROW(CZMBLorquin(u"NO\nPE", u"QM1").OpenQueue(queueaccess::RECEIVE), NLXMQ_Exception); },
       "Queue: NO\\nPE"},
      {"message queuing queue that fails",
       [] { EXPECT_THROW(CZMBMSMQ(u"NO\rPE", u"").OpenQueue(queueaccess::RECEIVE), NLXMQ_Exception); },
       "Queue: NO\\rPE"},
  };
  CLogger logger(u"queue");
  setLogger(&logger);
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = dir_.file("names" + std::to_string(++round) + ".log");
    ASSERT_TRUE(logger.loadConfig(UCString("file://" + file + "?style=bare *.*")));
    c.act();
    logger.clearWriters();
    bool found = false;
    std::istringstream printed(testing::readFile(file));
    for (std::string line; std::getline(printed, line);) {
      EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
      found |= line == c.line;
    }
    EXPECT_TRUE(found) << c.line;
  }
  setLogger(&log_);
}

TEST_F(QueueTest, MsmqLibraryMissingIs7102) {
  // Each test runs in a process of its own under ctest; run with others it
  // may find the library loaded already.
  if (msgqueuingMayBeLoaded) GTEST_SKIP() << "the library is loaded by an earlier test of this process";
  ::setenv("NLX_MSGQUEUING_LIBRARY", dir_.file("missing.so").c_str(), 1);
  try {
    CZMBMSMQ queue(u"Q", u"");
    FAIL() << "a missing library must be reported";
  } catch (const NLXMQ_Exception& e) {
    EXPECT_EQ(e.entries()[0].message().id, UnicodeString(u"7102E"));
  }
  EXPECT_THROW(CZMBMQ::queueExists(QueueProduct::MessageQueuing, u"Q", u""), NLXMQ_Exception);
}

TEST_F(QueueTest, LorquinLibraryLoadFailures) {
  // Loads already made by earlier tests stay for the process; this test
  // counts its own on top of them.
  const bool loadedBefore = lorquinLibraryLoaded();
  if (loadedBefore) GTEST_SKIP() << "the library is loaded by an earlier test of this process";
  setLorquinLibraryFiles(dir_.file("none.so"), dir_.file("none-either.so"));
  try {
    loadLorquinLibrary();
    FAIL() << "no library file: the load must fail";
  } catch (const NLXMQ_Exception& e) {
    EXPECT_EQ(e.getCode(0), 40);
    EXPECT_NE(std::string(e.what()).find("0x"), std::string::npos);
  }
  setLorquinLibraryFiles(dir_.file("none.so"), NLX_LORQUIN_PARTIAL_LIBRARY);
  try {
    loadLorquinLibrary();
    FAIL() << "a library without every entry must fail";
  } catch (const NLXMQ_Exception& e) {
    EXPECT_EQ(e.getCode(0), 41);
    EXPECT_EQ(std::string(e.what()), "Failed to find function: lqTrimBlanks");
  }
  EXPECT_FALSE(lorquinLibraryLoaded());
  // Only the client-binding file: loaded with it.
  setLorquinLibraryFiles(dir_.file("none.so"), NLX_LORQUIN_CLIENT_LIBRARY);
  loadLorquinLibrary();
  loadLorquinLibrary();
  EXPECT_TRUE(lorquinLibraryLoaded());
  unloadLorquinLibrary();
  EXPECT_TRUE(lorquinLibraryLoaded());
  unloadLorquinLibrary();
  EXPECT_FALSE(lorquinLibraryLoaded());
}

}  // namespace
}  // namespace nlx
