// The administration commands through the loaded library: creating,
// deleting and inquiring queues as a binding and a status report do, and
// the command server's own answers when a command fails.

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "platform/lorquin/testing/lorquin_client.h"
#include "platform/queuestore/queue_store.h"

namespace nlx::lorquin {
namespace {

using namespace nlx::lorquin::testing;
namespace qs = nlx::queuestore;

// Pads a name with blanks to LQ_NAME_LENGTH, the width the command server answers names in. It is
// used only for names shorter than that.
std::string padded(const std::string& name) { return name + std::string(LQ_NAME_LENGTH - name.size(), ' '); }

// Seconds since 1970 of a local date "YYYY-MM-DD  " and time "HH.MM.SS"; -1 when malformed.
long long parseLocal(const std::string& date, const std::string& time) {
  std::tm parts{};
  char tail[3] = {};
  // Both strings must be exactly the fixed widths the command server pads them to.
  if (date.size() != LQ_DATE_LENGTH || time.size() != LQ_TIME_LENGTH) return -1;
  // %2c reads the two characters after the day into tail, and both must be blanks. tail's zeroed
  // third byte ends it as a C string.
  if (std::sscanf(date.c_str(), "%4d-%2d-%2d%2c", &parts.tm_year, &parts.tm_mon, &parts.tm_mday, tail) != 4 ||
      std::string(tail) != "  ")
    return -1;
  if (std::sscanf(time.c_str(), "%2d.%2d.%2d", &parts.tm_hour, &parts.tm_min, &parts.tm_sec) != 3) return -1;
  // std::tm counts years from 1900 and months from 0. An isdst of -1 lets mktime work out daylight
  // saving for that local time.
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  parts.tm_isdst = -1;
  return static_cast<long long>(std::mktime(&parts));
}

// Each test starts with a fresh connection in hconn.
class Administration : public LorquinFixture {
 protected:
  void SetUp() override { hconn = connected(); }

  // The failing command's own completion code and reason from the response.
  Answer commandServerAnswer(int32_t response) {
    // Reads the first response group that a failed command appends, and records a test failure if
    // it or its items are missing.
    int32_t nested = 0;
    Answer inner;
    EXPECT_EQ(inquireBag(response, LQ_SEL_RESPONSE_GROUP, 0, nested), kOk);
    EXPECT_EQ(inquireInteger(nested, LQ_SEL_COMPLETION_CODE, 0, inner.code), kOk);
    EXPECT_EQ(inquireInteger(nested, LQ_SEL_REASON, 0, inner.reason), kOk);
    return inner;
  }

  int32_t hconn = 0;
};

TEST_F(Administration, InquireAnswersEveryAttributeAStatusReportAsksFor) {
  // The clock the store stamps with: time() reads a coarser clock that can
  // still show the second before at a second\'s edge.
  const time_t before = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  ASSERT_EQ(createQueue(hconn, "ORDERS", 7, "ORDERS.ALT"), kOk);
  // The two readings bracket the create, so the creation stamps must fall between them.
  const time_t after = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  const int32_t hobj = opened(hconn, "ORDERS");
  ASSERT_EQ(put(hconn, hobj, "one"), kOk);
  ASSERT_EQ(put(hconn, hobj, "two", true), kOk);  // uncommitted messages count in the depth

  int32_t request = bag(), response = bag();
  addString(request, LQ_SEL_QUEUE_NAME, "ORDERS");
  addInteger(request, LQ_SEL_QUEUE_TYPE, LQ_QUEUE_TYPE_LOCAL);
  // Raw selector numbers are sent as a status report sends them. Every one must be an attribute
  // the command server accepts, or the whole command fails.
  for (const int32_t selector : {3, 15, 5, 13, 2004, 2005, 2016, 2027, 2028, 2029, 2017}) {
    addInquiry(request, selector);
  }
  ASSERT_EQ(execute(hconn, LQ_CMD_INQUIRE_QUEUE, request, response), kOk);

  int32_t count = -1;
  Answer answer;
  lq_.countItems(response, LQ_SEL_RESPONSE_GROUP, &count, &answer.code, &answer.reason);
  ASSERT_EQ(answer, kOk);
  // One queue was named, so there is exactly one response group.
  ASSERT_EQ(count, 1);
  int32_t queue = 0;
  ASSERT_EQ(inquireBag(response, LQ_SEL_RESPONSE_GROUP, 0, queue), kOk);
  // Names are answered padded with blanks to the full name width.
  EXPECT_EQ(inquireString(queue, LQ_SEL_QUEUE_NAME), padded("ORDERS"));
  EXPECT_EQ(inquireString(queue, LQ_SEL_ALTERNATE_NAME), padded("ORDERS.ALT"));
  // A local queue has no remote manager: the item is not there.
  EXPECT_EQ(inquireString(queue, LQ_SEL_REMOTE_MANAGER_NAME), "<2/2303>");
  const struct {
    int32_t selector;
    int32_t value;
  } integers[] = {{LQ_SEL_CURRENT_DEPTH, 2}, {LQ_SEL_MAX_DEPTH, 7}, {LQ_SEL_MAX_MESSAGE_LENGTH, 4194304},
                  {LQ_SEL_DEFAULT_PERSISTENCE, 0}};
  for (const auto& item : integers) {
    int32_t value = -1;
    EXPECT_EQ(inquireInteger(queue, item.selector, 0, value), kOk) << item.selector;
    EXPECT_EQ(value, item.value) << item.selector;
  }
  // The date and time strings are combined back into seconds. A malformed pair gives -1, which
  // fails the lower bound.
  const long long createdAt =
      parseLocal(inquireString(queue, LQ_SEL_CREATION_DATE), inquireString(queue, LQ_SEL_CREATION_TIME));
  EXPECT_GE(createdAt, before - 1);
  EXPECT_LE(createdAt, after);
  // The puts came after `after`, so this bound also shows that they did not move the alteration
  // stamp.
  const long long alteredAt =
      parseLocal(inquireString(queue, LQ_SEL_ALTERATION_DATE), inquireString(queue, LQ_SEL_ALTERATION_TIME));
  EXPECT_GE(alteredAt, before - 1);
  EXPECT_LE(alteredAt, after);
  // Nothing was asked for the command's own code on success.
  int32_t value = 0;
  EXPECT_EQ(inquireInteger(queue, LQ_SEL_REASON, 0, value), failed(LQ_RC_ITEM_NOT_PRESENT));
  deleteBag(request);
  deleteBag(response);
}

TEST_F(Administration, InquireAnswersOnlyWhatWasAsked) {
  created(hconn, "Q");
  int32_t request = bag(), response = bag();
  addString(request, LQ_SEL_QUEUE_NAME, "Q");
  addInteger(request, LQ_SEL_QUEUE_TYPE, LQ_QUEUE_TYPE_LOCAL);
  addInquiry(request, LQ_SEL_CURRENT_DEPTH);
  ASSERT_EQ(execute(hconn, LQ_CMD_INQUIRE_QUEUE, request, response), kOk);
  int32_t queue = 0, depth = -1, maxDepth = -1;
  ASSERT_EQ(inquireBag(response, LQ_SEL_RESPONSE_GROUP, 0, queue), kOk);
  EXPECT_EQ(inquireInteger(queue, LQ_SEL_CURRENT_DEPTH, 0, depth), kOk);
  EXPECT_EQ(depth, 0);
  // Only the current depth was asked for, so no other attribute is present, not even the queue
  // name.
  EXPECT_EQ(inquireInteger(queue, LQ_SEL_MAX_DEPTH, 0, maxDepth), failed(LQ_RC_ITEM_NOT_PRESENT));
  EXPECT_EQ(inquireString(queue, LQ_SEL_QUEUE_NAME), "<2/2303>");

  // Each execute empties the response first; the earlier nested bag is gone with it.
  ASSERT_EQ(execute(hconn, LQ_CMD_INQUIRE_QUEUE, request, response), kOk);
  int32_t count = -1;
  Answer answer;
  lq_.countItems(response, LQ_SEL_RESPONSE_GROUP, &count, &answer.code, &answer.reason);
  // Still one group, not two: the second execute replaced the first answer.
  EXPECT_EQ(count, 1);
  EXPECT_EQ(inquireInteger(queue, LQ_SEL_CURRENT_DEPTH, 0, depth), failed(LQ_RC_BAG_HANDLE_NOT_VALID));
}

TEST_F(Administration, DeleteWithPurgeRemovesTheQueueAndItsMessages) {
  created(hconn, "FULLQ");
  int32_t hobj = opened(hconn, "FULLQ");
  ASSERT_EQ(put(hconn, hobj, "a"), kOk);
  ASSERT_EQ(put(hconn, hobj, "b", true), kOk);
  // The uncommitted second message still leaves the queue holding messages when it is closed.
  ASSERT_EQ(close(hconn, hobj), kOk);

  // Order matters: the non-purging delete must fail on the full queue first, leaving it for the
  // purging delete to remove.
  for (const int32_t purge : {LQ_PURGE_NO, LQ_PURGE_YES}) {
    int32_t request = bag(), response = bag();
    addString(request, LQ_SEL_QUEUE_NAME, "FULLQ");
    addInteger(request, LQ_SEL_QUEUE_TYPE, LQ_QUEUE_TYPE_LOCAL);
    addInteger(request, LQ_SEL_PURGE, purge);
    const Answer answer = execute(hconn, LQ_CMD_DELETE_QUEUE, request, response);
    if (purge == LQ_PURGE_NO) {
      EXPECT_EQ(answer, failed(LQ_RC_COMMAND_FAILED));
      EXPECT_EQ(commandServerAnswer(response), failed(LQ_RC_QUEUE_NOT_EMPTY));
    } else {
      EXPECT_EQ(answer, kOk);
    }
    deleteBag(request);
    deleteBag(response);
  }
  EXPECT_EQ(open(hconn, "FULLQ", kOpenAll, hobj), failed(LQ_RC_UNKNOWN_OBJECT_NAME));
  // Opens the store directly to confirm, beyond the library's answer, that the queue is gone from
  // storage.
  qs::QueueStore store(qs::StoreAddress::manager("QM1"), storeDirectory());
  EXPECT_FALSE(store.queue("FULLQ").has_value());
}

TEST_F(Administration, FailedCommandsCarryTheCommandServersCodeAndReason) {
  created(hconn, "EXISTS");
  struct Case {
    const char* name;
    int32_t command;
    // Captureless lambdas convert to this function pointer, so each row fills its own request.
    void (*fill)(Administration&, int32_t request);
    int32_t innerReason;
  };
  const Case cases[] = {
      {"create of an existing queue", LQ_CMD_CREATE_LOCAL_QUEUE,
       [](Administration& t, int32_t r) { t.addString(r, LQ_SEL_QUEUE_NAME, "EXISTS"); }, LQ_RC_CMD_OBJECT_EXISTS},
      {"delete of a missing queue", LQ_CMD_DELETE_QUEUE,
       [](Administration& t, int32_t r) {
         t.addString(r, LQ_SEL_QUEUE_NAME, "MISSING");
         t.addInteger(r, LQ_SEL_PURGE, LQ_PURGE_YES);
       },
       LQ_RC_UNKNOWN_OBJECT_NAME},
      {"inquire of a missing queue", LQ_CMD_INQUIRE_QUEUE,
       [](Administration& t, int32_t r) { t.addString(r, LQ_SEL_QUEUE_NAME, "MISSING"); },
       LQ_RC_UNKNOWN_OBJECT_NAME},
      {"create without a name", LQ_CMD_CREATE_LOCAL_QUEUE,
       [](Administration& t, int32_t r) { t.addInteger(r, LQ_SEL_MAX_DEPTH, 5); }, LQ_RC_CMD_PARAMETER_MISSING},
      {"delete without a name", LQ_CMD_DELETE_QUEUE, [](Administration&, int32_t) {}, LQ_RC_CMD_PARAMETER_MISSING},
      {"create with an empty name", LQ_CMD_CREATE_LOCAL_QUEUE,
       [](Administration& t, int32_t r) { t.addString(r, LQ_SEL_QUEUE_NAME, ""); }, LQ_RC_CMD_VALUE_NOT_VALID},
      {"create with a name of 49 bytes", LQ_CMD_CREATE_LOCAL_QUEUE,
       [](Administration& t, int32_t r) { t.addString(r, LQ_SEL_QUEUE_NAME, std::string(49, 'Q')); },
       LQ_RC_CMD_VALUE_NOT_VALID},
      {"create with a negative depth", LQ_CMD_CREATE_LOCAL_QUEUE,
       [](Administration& t, int32_t r) {
         t.addString(r, LQ_SEL_QUEUE_NAME, "NEW");
         t.addInteger(r, LQ_SEL_MAX_DEPTH, -1);
       },
       LQ_RC_CMD_VALUE_NOT_VALID},
      {"create of another queue type", LQ_CMD_CREATE_LOCAL_QUEUE,
       [](Administration& t, int32_t r) {
         t.addString(r, LQ_SEL_QUEUE_NAME, "NEW");
         t.addInteger(r, LQ_SEL_QUEUE_TYPE, 2);
       },
       LQ_RC_CMD_VALUE_NOT_VALID},
      {"create with purge", LQ_CMD_CREATE_LOCAL_QUEUE,
       [](Administration& t, int32_t r) {
         t.addString(r, LQ_SEL_QUEUE_NAME, "NEW");
         t.addInteger(r, LQ_SEL_PURGE, LQ_PURGE_YES);
       },
       LQ_RC_CMD_SELECTOR_NOT_VALID},
      {"inquire of an unknown attribute", LQ_CMD_INQUIRE_QUEUE,
       [](Administration& t, int32_t r) {
         t.addString(r, LQ_SEL_QUEUE_NAME, "EXISTS");
         t.addInquiry(r, 9999);
       },
       LQ_RC_CMD_SELECTOR_NOT_VALID},
  };
  // Each case uses fresh request and response bags and deletes them after checking both the outer
  // and the inner answer.
  for (const Case& c : cases) {
    int32_t request = bag(), response = bag();
    c.fill(*this, request);
    EXPECT_EQ(execute(hconn, c.command, request, response), failed(LQ_RC_COMMAND_FAILED)) << c.name;
    EXPECT_EQ(commandServerAnswer(response), failed(c.innerReason)) << c.name;
    deleteBag(request);
    deleteBag(response);
  }
  // None of the refused creates left a queue "NEW", and "EXISTS" survived the refused create of
  // the same name.
  qs::QueueStore store(qs::StoreAddress::manager("QM1"), storeDirectory());
  EXPECT_FALSE(store.queue("NEW").has_value());
  EXPECT_TRUE(store.queue("EXISTS").has_value());
}

TEST_F(Administration, StoppedCommandServerAnswersEveryCommand) {
  created(hconn, "Q");
  {
    // The stopped flag is set through a store object in its own scope, which closes it before the
    // commands run.
    qs::QueueStore store(qs::StoreAddress::manager("QM1"), storeDirectory());
    store.setCommandServerStopped(true);
  }
  for (const int32_t command : {LQ_CMD_CREATE_LOCAL_QUEUE, LQ_CMD_DELETE_QUEUE, LQ_CMD_INQUIRE_QUEUE}) {
    int32_t request = bag(), response = bag();
    // Each command gets a name it would otherwise succeed with: a new name to create, and the
    // existing Q to delete or inquire.
    addString(request, LQ_SEL_QUEUE_NAME, command == LQ_CMD_CREATE_LOCAL_QUEUE ? "NEW" : "Q");
    // A stopped command server refuses the call itself with LQ_RC_COMMAND_SERVER_NOT_AVAILABLE
    // rather than answering LQ_RC_COMMAND_FAILED.
    EXPECT_EQ(execute(hconn, command, request, response), failed(LQ_RC_COMMAND_SERVER_NOT_AVAILABLE)) << command;
    deleteBag(request);
    deleteBag(response);
  }
  qs::QueueStore store(qs::StoreAddress::manager("QM1"), storeDirectory());
  // Neither the delete nor the create took effect while the server was stopped.
  EXPECT_TRUE(store.queue("Q").has_value());
  EXPECT_FALSE(store.queue("NEW").has_value());
  // Clearing the flag lets the same create succeed again.
  store.setCommandServerStopped(false);
  EXPECT_EQ(createQueue(hconn, "NEW"), kOk);
}

TEST_F(Administration, ExecuteChecksItsArguments) {
  int32_t request = bag(), response = bag();
  addString(request, LQ_SEL_QUEUE_NAME, "Q");
  Answer answer;
  // Each row spoils one argument and keeps the others valid, so the expected reason belongs to
  // that argument. The options row passes a real bag handle where LQ_BAG_NONE is expected.
  const struct {
    const char* name;
    int32_t connection, command, options, request, response, adminQueue, responseQueue;
    Answer expected;
  } cases[] = {
      {"connection", 999, LQ_CMD_CREATE_LOCAL_QUEUE, LQ_BAG_NONE, request, response, 0, 0,
       failed(LQ_RC_CONNECTION_NOT_VALID)},
      {"command", hconn, 14, LQ_BAG_NONE, request, response, 0, 0, failed(LQ_RC_COMMAND_NOT_VALID)},
      {"options bag", hconn, LQ_CMD_CREATE_LOCAL_QUEUE, request, request, response, 0, 0,
       failed(LQ_RC_OPTIONS_NOT_VALID)},
      {"request bag", hconn, LQ_CMD_CREATE_LOCAL_QUEUE, LQ_BAG_NONE, 999, response, 0, 0,
       failed(LQ_RC_BAG_HANDLE_NOT_VALID)},
      {"response bag", hconn, LQ_CMD_CREATE_LOCAL_QUEUE, LQ_BAG_NONE, request, 999, 0, 0,
       failed(LQ_RC_BAG_HANDLE_NOT_VALID)},
      {"administration queue", hconn, LQ_CMD_CREATE_LOCAL_QUEUE, LQ_BAG_NONE, request, response, 1, 0,
       failed(LQ_RC_OBJECT_HANDLE_NOT_VALID)},
      {"response queue", hconn, LQ_CMD_CREATE_LOCAL_QUEUE, LQ_BAG_NONE, request, response, 0, 1,
       failed(LQ_RC_OBJECT_HANDLE_NOT_VALID)},
  };
  for (const auto& c : cases) {
    lq_.execute(c.connection, c.command, c.options, c.request, c.response, c.adminQueue, c.responseQueue,
               &answer.code, &answer.reason);
    EXPECT_EQ(answer, c.expected) << c.name;
  }
  qs::QueueStore store(qs::StoreAddress::manager("QM1"), storeDirectory());
  // Every row was refused, so the create never reached the store and no queue exists.
  EXPECT_TRUE(store.listQueues().empty());
}

}  // namespace
}  // namespace nlx::lorquin
