// Connections, queues and messages through the loaded library: what a
// binding's sender, receiver and browser rely on.

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/lorquin/testing/lorquin_client.h"
#include "platform/queuestore/queue_store.h"

namespace nlx::lorquin {
namespace {

using namespace nlx::lorquin::testing;
namespace qs = nlx::queuestore;

// Each test drives the library through the fixture's helpers; stored is the one view that goes
// around them, straight to the store.
class Messaging : public LorquinFixture {
 protected:
  // Messages as the store holds them, for checks that must not go through the library.
  std::vector<qs::StoredMessage> stored(const std::string& manager, const std::string& queue) {
    // A second store object is opened on the same directory. A queue that dump does not find reads
    // as an empty list.
    qs::QueueStore store(qs::StoreAddress::manager(manager), storeDirectory());
    return store.dump(queue).value_or(std::vector<qs::StoredMessage>{});
  }
};

TEST_F(Messaging, PutThenGetInPriorityOrderFirstInFirstOutWithin) {
  int32_t hconn = connected();
  created(hconn, "ORDERS");
  const int32_t hobj = opened(hconn, "ORDERS");
  // The priorities 1, queue default, 7, 0, 4 and 9 are put in this order.
  const struct {
    const char* body;
    int32_t priority;
  } puts[] = {{"low", 1}, {"default-1", LQ_PRIORITY_QUEUE_DEFAULT}, {"high", 7}, {"default-2", 0},
              {"middle", 4}, {"highest", 9}};
  for (const auto& p : puts) EXPECT_EQ(put(hconn, hobj, p.body, false, putDescriptor(p.priority)), kOk);

  // Traced: 9, 7, 4 and 1 come out highest first. The queue default and 0 follow 1, in the order
  // they were put, so default-1 comes before default-2.
  const char* const expected[] = {"highest", "high", "middle", "low", "default-1", "default-2"};
  for (const char* body : expected) {
    const Got got = get(hconn, hobj, LQ_GET_NONE);
    EXPECT_EQ(got.answer, kOk);
    EXPECT_EQ(got.body, body);
    EXPECT_EQ(got.dataLength, static_cast<int32_t>(std::strlen(body)));
    // The buffer held the whole body, so returnedLength equals the data length.
    EXPECT_EQ(got.options.returnedLength, got.dataLength);
    // Only the name's six bytes are compared, not the rest of the fixed-length field.
    EXPECT_EQ(std::string(got.options.resolvedQueueName, 6), "ORDERS");
  }
  // After six gets the queue is empty, and a get without a wait fails.
  EXPECT_EQ(get(hconn, hobj, LQ_GET_NONE).answer, failed(LQ_RC_NO_MSG_AVAILABLE));
  EXPECT_EQ(disconnect(hconn), kOk);
  // disconnect clears the caller's handle to 0.
  EXPECT_EQ(hconn, 0);
}

TEST_F(Messaging, GetReportsPriorityPersistenceAndTheExpiryLeft) {
  const int32_t hconn = connected();
  created(hconn, "Q");
  const int32_t hobj = opened(hconn, "Q");
  // The arguments are priority, expiry and persistence; 6000 tenths of a second is ten minutes.
  ASSERT_EQ(put(hconn, hobj, "kept", false, putDescriptor(3, 6000, LQ_PERSISTENCE_PERSISTENT)), kOk);
  ASSERT_EQ(put(hconn, hobj, "plain", false, putDescriptor(3)), kOk);

  Got got = get(hconn, hobj, LQ_GET_NONE);
  EXPECT_EQ(got.body, "kept");
  EXPECT_EQ(got.descriptor.priority, 3);
  EXPECT_EQ(got.descriptor.persistence, LQ_PERSISTENCE_PERSISTENT);
  // Expiry reads back as the time left, so it lies between zero, exclusive, and the 6000 put.
  EXPECT_GT(got.descriptor.expiry, 0);
  EXPECT_LE(got.descriptor.expiry, 6000);
  // The format given at put travels with the message and comes back in the full fixed-length
  // field.
  EXPECT_EQ(std::string(got.descriptor.format, LQ_FORMAT_LENGTH), LQ_FORMAT_STRING);

  got = get(hconn, hobj, LQ_GET_NONE);
  EXPECT_EQ(got.body, "plain");
  // A message put without an expiry reads back as LQ_EXPIRY_UNLIMITED.
  EXPECT_EQ(got.descriptor.expiry, LQ_EXPIRY_UNLIMITED);
  EXPECT_EQ(got.descriptor.persistence, LQ_PERSISTENCE_NONE);  // the queue's default
}

TEST_F(Messaging, ExpiryIsInTenthsOfASecond) {
  const int32_t hconn = connected();
  created(hconn, "Q");
  const int32_t hobj = opened(hconn, "Q");
  // Expiry 1 is one tenth, 100 ms; 36000 tenths is 3600 seconds, one hour.
  ASSERT_EQ(put(hconn, hobj, "short", false, putDescriptor(5, 1)), kOk);
  ASSERT_EQ(put(hconn, hobj, "long", false, putDescriptor(5, 36000)), kOk);
  // One tenth has long passed after half a second; an hour has not.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // The expired message is never handed out: "long" is read although "short" was put first at the
  // same priority.
  EXPECT_EQ(take(hconn, hobj), "long");
  EXPECT_EQ(take(hconn, hobj), "<2/2033>");
}

TEST_F(Messaging, PriorityAboveTheMaximumIsPutAtTheMaximumWithAWarning) {
  const int32_t hconn = connected();
  created(hconn, "Q");
  const int32_t hobj = opened(hconn, "Q");
  // Priority 9 is taken as it is, with no warning.
  EXPECT_EQ(put(hconn, hobj, "nine", false, putDescriptor(9)), kOk);
  // 12 is over the maximum, so the put succeeds at the maximum and warns.
  EXPECT_EQ(put(hconn, hobj, "twelve", false, putDescriptor(12)), warning(LQ_RC_PRIORITY_EXCEEDS_MAXIMUM));
  const Got got = get(hconn, hobj, LQ_GET_NONE);
  // Both messages now share the maximum priority, so the earlier put comes out first.
  EXPECT_EQ(got.body, "nine");
  EXPECT_EQ(got.descriptor.priority, LQ_PRIORITY_MAXIMUM);
  EXPECT_EQ(get(hconn, hobj, LQ_GET_NONE).descriptor.priority, LQ_PRIORITY_MAXIMUM);
}

TEST_F(Messaging, PutRefusesValuesOutOfRangeAndLeavesNothing) {
  const int32_t hconn = connected();
  created(hconn, "Q");
  const int32_t hobj = opened(hconn, "Q");
  // badTag and badVersion each start valid and spoil one field, so each case reaches exactly one
  // check.
  lq_message_descriptor badTag = putDescriptor();
  std::memcpy(badTag.tag, "XXXX", 4);
  lq_message_descriptor badVersion = putDescriptor();
  badVersion.version = 3;
  const struct {
    const char* name;
    lq_message_descriptor descriptor;
    Answer expected;
  } cases[] = {
      {"priority -2", putDescriptor(-2), failed(LQ_RC_PRIORITY_NOT_VALID)},
      {"expiry 0", putDescriptor(0, 0), failed(LQ_RC_EXPIRY_NOT_VALID)},
      {"expiry -5", putDescriptor(0, -5), failed(LQ_RC_EXPIRY_NOT_VALID)},
      {"persistence 3", putDescriptor(0, -1, 3), failed(LQ_RC_PERSISTENCE_NOT_VALID)},
      {"persistence -1", putDescriptor(0, -1, -1), failed(LQ_RC_PERSISTENCE_NOT_VALID)},
      {"tag", badTag, failed(LQ_RC_MESSAGE_DESCRIPTOR_NOT_VALID)},
      {"version", badVersion, failed(LQ_RC_MESSAGE_DESCRIPTOR_NOT_VALID)},
  };
  // Each case puts "x" with one bad value; none of them may leave a message.
  for (const auto& c : cases) EXPECT_EQ(put(hconn, hobj, "x", false, c.descriptor), c.expected) << c.name;

  Answer answer;
  lq_message_descriptor descriptor = putDescriptor();
  lq_put_options options = putOptions(false);
  // Direct calls reach what the helper cannot pass: a negative length, a null buffer with a
  // nonzero length, null records and an unknown option value.
  lq_.put(hconn, hobj, &descriptor, &options, -1, "x", &answer.code, &answer.reason);
  EXPECT_EQ(answer, failed(LQ_RC_DATA_LENGTH_NOT_VALID));
  lq_.put(hconn, hobj, &descriptor, &options, 4, nullptr, &answer.code, &answer.reason);
  EXPECT_EQ(answer, failed(LQ_RC_BUFFER_NOT_VALID));
  lq_.put(hconn, hobj, nullptr, &options, 1, "x", &answer.code, &answer.reason);
  EXPECT_EQ(answer, failed(LQ_RC_MESSAGE_DESCRIPTOR_NOT_VALID));
  lq_.put(hconn, hobj, &descriptor, nullptr, 1, "x", &answer.code, &answer.reason);
  EXPECT_EQ(answer, failed(LQ_RC_OPTIONS_NOT_VALID));
  // Option value 4 is refused for a put.
  options.options = 4;
  lq_.put(hconn, hobj, &descriptor, &options, 1, "x", &answer.code, &answer.reason);
  EXPECT_EQ(answer, failed(LQ_RC_OPTIONS_NOT_VALID));

  // None of the refused puts left a message in the store.
  EXPECT_TRUE(stored("QM1", "Q").empty());
  // An empty body is a message.
  options.options = LQ_PUT_NONE;
  // Length 0 with a null buffer is accepted, because there are no bytes to read.
  lq_.put(hconn, hobj, &descriptor, &options, 0, nullptr, &answer.code, &answer.reason);
  EXPECT_EQ(answer, kOk);
  EXPECT_EQ(get(hconn, hobj, LQ_GET_NONE).dataLength, 0);
}

TEST_F(Messaging, BrowseFirstAndNextThenTakeExactlyTheMessageUnderTheCursor) {
  const int32_t hconn = connected();
  created(hconn, "Q");
  const int32_t hobj = opened(hconn, "Q");
  // All three are put at the same priority, so they stand in put order.
  for (const char* body : {"one", "two", "three"}) ASSERT_EQ(put(hconn, hobj, body), kOk);

  EXPECT_EQ(get(hconn, hobj, LQ_GET_BROWSE_FIRST).body, "one");
  // Browsing leaves messages in place; the cursor now stands on "two".
  EXPECT_EQ(get(hconn, hobj, LQ_GET_BROWSE_NEXT).body, "two");
  // A message of higher priority that arrives now is ahead in the queue but
  // not under the cursor: the removal takes "two", the message browsed.
  ASSERT_EQ(put(hconn, hobj, "urgent", false, putDescriptor(8)), kOk);
  // The removal goes by the identity the browse recorded, not by position, so "urgent" is passed
  // over.
  const int32_t underCursor = LQ_GET_MESSAGE_UNDER_CURSOR | LQ_GET_ACCEPT_TRUNCATED;
  EXPECT_EQ(get(hconn, hobj, underCursor, 10).answer, kOk);
  // The cursor's message is gone, so a second removal finds nothing under it.
  EXPECT_EQ(get(hconn, hobj, underCursor, 10).answer, failed(LQ_RC_NO_MSG_UNDER_CURSOR));
  // The cursor keeps its place after the removal.
  EXPECT_EQ(get(hconn, hobj, LQ_GET_BROWSE_NEXT).body, "three");
  // "urgent" sorts ahead of the cursor's place, so browse next does not go back to it and ends
  // after "three".
  EXPECT_EQ(get(hconn, hobj, LQ_GET_BROWSE_NEXT).answer, failed(LQ_RC_NO_MSG_AVAILABLE));

  // The rest comes out in order: "urgent" at priority 8, then "one" and "three"; "two" was removed
  // through the cursor.
  EXPECT_EQ(take(hconn, hobj), "urgent");
  EXPECT_EQ(take(hconn, hobj), "one");
  EXPECT_EQ(take(hconn, hobj), "three");
}

TEST_F(Messaging, EachObjectHandleHasItsOwnCursor) {
  const int32_t hconn = connected();
  created(hconn, "Q");
  const int32_t first = opened(hconn, "Q");
  const int32_t second = opened(hconn, "Q");
  for (const char* body : {"a", "b"}) ASSERT_EQ(put(hconn, first, body), kOk);
  const int32_t underCursor = LQ_GET_MESSAGE_UNDER_CURSOR | LQ_GET_ACCEPT_TRUNCATED;

  // The second handle has no cursor yet.
  EXPECT_EQ(get(hconn, second, underCursor).answer, failed(LQ_RC_NO_MSG_UNDER_CURSOR));  // never browsed
  EXPECT_EQ(get(hconn, first, LQ_GET_BROWSE_FIRST).body, "a");
  EXPECT_EQ(get(hconn, first, LQ_GET_BROWSE_NEXT).body, "b");
  EXPECT_EQ(get(hconn, second, LQ_GET_BROWSE_NEXT).body, "a");  // next without a cursor: the first
  // Each handle takes the message its own cursor stands on: "a" through second, "b" through first.
  EXPECT_EQ(get(hconn, second, underCursor).answer, kOk);
  EXPECT_EQ(get(hconn, first, underCursor).answer, kOk);
  EXPECT_EQ(take(hconn, first), "<2/2033>");
}

TEST_F(Messaging, MessageUnderCursorTakenElsewhereIsNoLongerUnderTheCursor) {
  const int32_t hconn = connected();
  created(hconn, "Q");
  const int32_t hobj = opened(hconn, "Q");
  ASSERT_EQ(put(hconn, hobj, "only"), kOk);
  ASSERT_EQ(get(hconn, hobj, LQ_GET_BROWSE_FIRST).body, "only");
  ASSERT_EQ(put(hconn, hobj, "later"), kOk);
  // A plain get removes "only" while the cursor still stands on it.
  EXPECT_EQ(take(hconn, hobj), "only");
  // The lookup by identity finds the browsed message gone, and "later" is not taken in its place.
  EXPECT_EQ(get(hconn, hobj, LQ_GET_MESSAGE_UNDER_CURSOR).answer, failed(LQ_RC_NO_MSG_UNDER_CURSOR));
  EXPECT_EQ(take(hconn, hobj), "later");
}

TEST_F(Messaging, BodyLongerThanTheBufferIsRefusedWithItsLengthAndNothingTaken) {
  const int32_t hconn = connected();
  created(hconn, "Q");
  const int32_t hobj = opened(hconn, "Q");
  // 30000 bytes against a 24576-byte buffer is 5424 bytes too many, and LQ_GET_ACCEPT_TRUNCATED is
  // not set.
  const std::string body(30000, 'x');
  ASSERT_EQ(put(hconn, hobj, body), kOk);

  for (const int32_t options : {LQ_GET_NONE, LQ_GET_BROWSE_FIRST, LQ_GET_SYNCPOINT}) {
    const Got got = get(hconn, hobj, options, 24576);
    EXPECT_EQ(got.answer, failed(LQ_RC_TRUNCATED_MSG_FAILED)) << options;
    // The refusal still reports the whole body's length, so the caller knows what buffer to offer.
    EXPECT_EQ(got.dataLength, 30000) << options;
  }
  // Neither the plain get nor the sync-point get removed the message.
  ASSERT_EQ(stored("QM1", "Q").size(), 1u);
  // The browse that was refused left no cursor behind.
  EXPECT_EQ(get(hconn, hobj, LQ_GET_MESSAGE_UNDER_CURSOR).answer, failed(LQ_RC_NO_MSG_UNDER_CURSOR));

  // A 60000-byte buffer holds the body, so it is handed over and removed.
  const Got got = get(hconn, hobj, LQ_GET_NONE, 60000);
  EXPECT_EQ(got.answer, kOk);
  EXPECT_EQ(got.body, body);
  EXPECT_EQ(got.dataLength, 30000);
  EXPECT_TRUE(stored("QM1", "Q").empty());
}

TEST_F(Messaging, BrowseRefusedForTheBufferStaysOnTheSameMessage) {
  const int32_t hconn = connected();
  created(hconn, "Q");
  const int32_t hobj = opened(hconn, "Q");
  for (const char* body : {"short", "a longer one", "last"}) ASSERT_EQ(put(hconn, hobj, body), kOk);
  // With an 8-byte buffer, "short" is 5 bytes and fits; "a longer one" is 12 and does not.
  EXPECT_EQ(get(hconn, hobj, LQ_GET_BROWSE_FIRST, 8).body, "short");
  // The refused browse leaves the cursor on "short".
  EXPECT_EQ(get(hconn, hobj, LQ_GET_BROWSE_NEXT, 8).answer, failed(LQ_RC_TRUNCATED_MSG_FAILED));
  // The same browse with room for the body reads the message refused, not the one after it.
  EXPECT_EQ(get(hconn, hobj, LQ_GET_BROWSE_NEXT, 16).body, "a longer one");
}

TEST_F(Messaging, AcceptTruncatedTakesTheMessageWithAWarning) {
  const int32_t hconn = connected();
  created(hconn, "Q");
  const int32_t hobj = opened(hconn, "Q");
  ASSERT_EQ(put(hconn, hobj, "0123456789abcdef"), kOk);
  ASSERT_EQ(put(hconn, hobj, "next"), kOk);

  // 16 bytes go into a 10-byte buffer with truncation accepted. The first 10 are handed over, the
  // full 16 are reported, and the message is removed, so "next" follows.
  const Got got = get(hconn, hobj, LQ_GET_ACCEPT_TRUNCATED, 10);
  EXPECT_EQ(got.answer, warning(LQ_RC_TRUNCATED_MSG_ACCEPTED));
  EXPECT_EQ(got.dataLength, 16);
  EXPECT_EQ(got.body, "0123456789");
  EXPECT_EQ(got.options.returnedLength, 10);
  EXPECT_EQ(take(hconn, hobj), "next");

  // Under the cursor, the way a binding removes what it browsed: a 10-byte buffer.
  ASSERT_EQ(put(hconn, hobj, "a body longer than ten bytes"), kOk);
  // The browse puts the cursor on the 28-byte body.
  ASSERT_EQ(get(hconn, hobj, LQ_GET_BROWSE_FIRST).answer, kOk);
  // The 28-byte body is taken through a 10-byte buffer with a warning.
  EXPECT_EQ(get(hconn, hobj, LQ_GET_MESSAGE_UNDER_CURSOR | LQ_GET_ACCEPT_TRUNCATED, 10).answer,
            warning(LQ_RC_TRUNCATED_MSG_ACCEPTED));
  // The truncated removal took the whole message, not just part of it.
  EXPECT_TRUE(stored("QM1", "Q").empty());
}

TEST_F(Messaging, SyncPointWorkIsInvisibleToOthersUntilCommit) {
  const int32_t writer = connected();
  const int32_t reader = connected();
  created(writer, "Q");
  const int32_t out = opened(writer, "Q");
  const int32_t in = opened(reader, "Q");

  // A sync-point put is held back from the reader until the writer commits.
  ASSERT_EQ(put(writer, out, "pending", true), kOk);
  EXPECT_EQ(take(reader, in), "<2/2033>");
  EXPECT_EQ(commit(writer), kOk);
  // After the commit the reader takes it under its own sync point, so that get can still be
  // undone.
  EXPECT_EQ(take(reader, in, LQ_GET_SYNCPOINT), "pending");

  // Taken under sync point: gone for everyone until backed out, then back in its place.
  ASSERT_EQ(put(writer, out, "second"), kOk);
  // The writer gets "second" and not "pending": the reader's uncommitted get hides "pending" from
  // every connection.
  EXPECT_EQ(take(writer, out), "second");
  // Backing out the reader's unit of work puts "pending" back in its place.
  EXPECT_EQ(backOut(reader), kOk);
  // The writer takes it under sync point and backs out in turn, so the reader can take it once
  // more.
  EXPECT_EQ(take(writer, out, LQ_GET_SYNCPOINT), "pending");
  EXPECT_EQ(backOut(writer), kOk);
  EXPECT_EQ(take(reader, in), "pending");
}

TEST_F(Messaging, BackOutUndoesPutsAndBeginWantsNoWorkPending) {
  const int32_t hconn = connected();
  created(hconn, "Q");
  const int32_t hobj = opened(hconn, "Q");
  Answer answer;
  // begin succeeds while no work is pending.
  lq_.begin(hconn, &answer.code, &answer.reason);
  EXPECT_EQ(answer, kOk);
  // This sync-point put opens the unit of work, so a second begin is refused.
  ASSERT_EQ(put(hconn, hobj, "undone", true), kOk);
  lq_.begin(hconn, &answer.code, &answer.reason);
  EXPECT_EQ(answer, failed(LQ_RC_UNIT_OF_WORK_IN_PROGRESS));
  EXPECT_EQ(backOut(hconn), kOk);
  // After the back-out the store holds nothing.
  EXPECT_TRUE(stored("QM1", "Q").empty());
  EXPECT_EQ(take(hconn, hobj), "<2/2033>");
}

// A program that ends normally without a commit (the queue utility's sends
// and purges) has its work kept, as the queue manager's own disconnect does;
// only a connection that dies backs its work out.
TEST_F(Messaging, DisconnectCommitsAndClosesEverything) {
  // first is not const, because disconnect clears it.
  int32_t first = connected();
  const int32_t second = connected();
  created(first, "Q");
  const int32_t hobj = opened(first, "Q");
  ASSERT_EQ(put(first, hobj, "got"), kOk);
  ASSERT_EQ(put(first, hobj, "kept"), kOk);
  // Both a sync-point get and a sync-point put are pending when the connection ends.
  ASSERT_EQ(take(first, hobj, LQ_GET_SYNCPOINT), "got");
  ASSERT_EQ(put(first, hobj, "put under sync point", true), kOk);
  // The old handle value is kept, so the test can show it is refused after disconnect.
  const int32_t handle = first;
  EXPECT_EQ(disconnect(first), kOk);
  EXPECT_EQ(first, 0);

  const int32_t other = opened(second, "Q");
  // Disconnect committed: "got" stays removed and the sync-point put can be seen from the second
  // connection.
  EXPECT_EQ(take(second, other), "kept");
  EXPECT_EQ(take(second, other), "put under sync point");
  EXPECT_EQ(take(second, other), "<2/2033>");
  // A disconnected handle is refused for a put and for a second disconnect.
  EXPECT_EQ(put(handle, hobj, "x"), failed(LQ_RC_CONNECTION_NOT_VALID));
  int32_t again = handle;
  EXPECT_EQ(disconnect(again), failed(LQ_RC_CONNECTION_NOT_VALID));
}

TEST_F(Messaging, HandlesAreCheckedAgainstTheirConnection) {
  const int32_t first = connected();
  // The second connection is to another manager, QM2.
  const int32_t second = connected("QM2");
  created(first, "Q");
  int32_t hobj = opened(first, "Q");
  // An object handle from one connection is not valid on another.
  EXPECT_EQ(put(second, hobj, "x"), failed(LQ_RC_OBJECT_HANDLE_NOT_VALID));
  // A handle this connection never opened is refused.
  EXPECT_EQ(put(first, hobj + 100, "x"), failed(LQ_RC_OBJECT_HANDLE_NOT_VALID));
  // 12345 names no connection; the answer is about the connection, for puts and commits alike.
  EXPECT_EQ(put(12345, hobj, "x"), failed(LQ_RC_CONNECTION_NOT_VALID));
  EXPECT_EQ(commit(12345), failed(LQ_RC_CONNECTION_NOT_VALID));
  const int32_t closedHandle = hobj;
  // close clears the caller's handle, and the old value is refused afterwards for puts and for a
  // second close.
  EXPECT_EQ(close(first, hobj), kOk);
  EXPECT_EQ(hobj, 0);
  EXPECT_EQ(put(first, closedHandle, "x"), failed(LQ_RC_OBJECT_HANDLE_NOT_VALID));
  int32_t again = closedHandle;
  EXPECT_EQ(close(first, again), failed(LQ_RC_OBJECT_HANDLE_NOT_VALID));
}

TEST_F(Messaging, OpenOptionsDecideWhatTheHandleMayDo) {
  const int32_t hconn = connected();
  created(hconn, "Q");
  // Each handle is opened for one use; LQ_OPEN_FAIL_IF_QUIESCING is accepted alongside output.
  const int32_t output = opened(hconn, "Q", LQ_OPEN_OUTPUT | LQ_OPEN_FAIL_IF_QUIESCING);
  const int32_t browse = opened(hconn, "Q", LQ_OPEN_BROWSE);
  const int32_t input = opened(hconn, "Q", LQ_OPEN_INPUT_SHARED);
  ASSERT_EQ(put(hconn, output, "m"), kOk);

  // Each use outside a handle's open options is refused with its own reason.
  EXPECT_EQ(get(hconn, output, LQ_GET_NONE).answer, failed(LQ_RC_NOT_OPEN_FOR_INPUT));
  EXPECT_EQ(get(hconn, output, LQ_GET_BROWSE_FIRST).answer, failed(LQ_RC_NOT_OPEN_FOR_BROWSE));
  EXPECT_EQ(get(hconn, input, LQ_GET_BROWSE_FIRST).answer, failed(LQ_RC_NOT_OPEN_FOR_BROWSE));
  EXPECT_EQ(put(hconn, input, "x"), failed(LQ_RC_NOT_OPEN_FOR_OUTPUT));
  EXPECT_EQ(get(hconn, browse, LQ_GET_BROWSE_FIRST).body, "m");
  // A browse-only handle can move a cursor but cannot take the message under it; that needs input
  // access.
  EXPECT_EQ(get(hconn, browse, LQ_GET_MESSAGE_UNDER_CURSOR).answer, failed(LQ_RC_NOT_OPEN_FOR_INPUT));
  EXPECT_EQ(take(hconn, input), "m");

  int32_t hobj = 0;
  // Each of these values is refused at open, including 0 and a valid output bit joined with 64.
  for (const int32_t options : {0, 1, 4, 32, LQ_OPEN_OUTPUT | 64}) {
    EXPECT_EQ(open(hconn, "Q", options, hobj), failed(LQ_RC_OPTIONS_NOT_VALID)) << options;
  }
}

TEST_F(Messaging, GetOptionsThatDoNotGoTogetherAreRefused) {
  const int32_t hconn = connected();
  created(hconn, "Q");
  const int32_t hobj = opened(hconn, "Q");
  ASSERT_EQ(put(hconn, hobj, "m"), kOk);
  // Refused: two browses at once, a browse under sync point, browse next joined with an
  // under-cursor removal, and the single values 4, 8, 128 and 512.
  const int32_t refused[] = {
      LQ_GET_BROWSE_FIRST | LQ_GET_BROWSE_NEXT,
      LQ_GET_BROWSE_FIRST | LQ_GET_SYNCPOINT,
      LQ_GET_BROWSE_NEXT | LQ_GET_MESSAGE_UNDER_CURSOR,
      4,
      8,
      128,
      512,
  };
  for (const int32_t options : refused) {
    EXPECT_EQ(get(hconn, hobj, options).answer, failed(LQ_RC_OPTIONS_NOT_VALID)) << options;
  }
  // A wait interval of -2 is refused.
  EXPECT_EQ(get(hconn, hobj, LQ_GET_WAIT, 16, -2).answer, failed(LQ_RC_WAIT_INTERVAL_NOT_VALID));

  Got got;
  lq_get_options options = getOptions(LQ_GET_NONE);
  // matchOptions 1 is refused in the current record version.
  options.matchOptions = 1;
  lq_message_descriptor descriptor = getDescriptor();
  char buffer[16];
  lq_.get(hconn, hobj, &descriptor, &options, sizeof buffer, buffer, &got.dataLength, &got.answer.code,
         &got.answer.reason);
  EXPECT_EQ(got.answer, failed(LQ_RC_OPTIONS_NOT_VALID));
  // A version 1 record ends before the match options, which are then not read.
  options.version = LQ_GET_OPTIONS_VERSION_1;
  lq_.get(hconn, hobj, &descriptor, &options, sizeof buffer, buffer, &got.dataLength, &got.answer.code,
         &got.answer.reason);
  EXPECT_EQ(got.answer, kOk);
  EXPECT_EQ(options.returnedLength, LQ_RETURNED_LENGTH_UNSET);  // not written either

  // A buffer length of -1 and a null buffer with length 8 are each refused.
  lq_.get(hconn, hobj, &descriptor, &options, -1, buffer, &got.dataLength, &got.answer.code, &got.answer.reason);
  EXPECT_EQ(got.answer, failed(LQ_RC_BUFFER_LENGTH_NOT_VALID));
  lq_.get(hconn, hobj, &descriptor, &options, 8, nullptr, &got.dataLength, &got.answer.code, &got.answer.reason);
  EXPECT_EQ(got.answer, failed(LQ_RC_BUFFER_NOT_VALID));
}

TEST_F(Messaging, WaitEndsWhenAMessageArrives) {
  const int32_t reader = connected();
  created(reader, "Q");
  const int32_t in = opened(reader, "Q");
  // The writer uses its own connection on its own thread and puts after a 100 ms pause, well
  // inside the reader's wait of 20000.
  std::thread writer([this] {
    const int32_t hconn = connected();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(put(hconn, opened(hconn, "Q"), "arrived"), kOk);
  });
  const Got got = get(reader, in, LQ_GET_WAIT, 64, 20000);
  writer.join();
  // The wait ends with the message, not with the interval running out.
  EXPECT_EQ(got.answer, kOk);
  EXPECT_EQ(got.body, "arrived");
}

TEST_F(Messaging, UnknownQueueIsAnUnknownObject) {
  const int32_t hconn = connected();
  int32_t hobj = -1;
  // An unknown queue is refused whatever the open options.
  EXPECT_EQ(open(hconn, "MISSING", kOpenAll, hobj), failed(LQ_RC_UNKNOWN_OBJECT_NAME));
  EXPECT_EQ(open(hconn, "MISSING", LQ_OPEN_OUTPUT | LQ_OPEN_FAIL_IF_QUIESCING, hobj),
            failed(LQ_RC_UNKNOWN_OBJECT_NAME));
  created(hconn, "THERE");
  EXPECT_EQ(open(hconn, "there", kOpenAll, hobj), failed(LQ_RC_UNKNOWN_OBJECT_NAME));  // names have case

  lq_object_descriptor descriptor = objectDescriptor("THERE");
  // Object type 2 is refused with its own reason.
  descriptor.objectType = 2;
  Answer answer;
  lq_.open(hconn, &descriptor, kOpenAll, &hobj, &answer.code, &answer.reason);
  EXPECT_EQ(answer, failed(LQ_RC_OBJECT_TYPE_NOT_VALID));
  descriptor = objectDescriptor("THERE");
  // A descriptor whose tag is wrong is refused, and so is a null descriptor.
  std::memcpy(descriptor.tag, "LQMS", 4);
  lq_.open(hconn, &descriptor, kOpenAll, &hobj, &answer.code, &answer.reason);
  EXPECT_EQ(answer, failed(LQ_RC_OBJECT_DESCRIPTOR_NOT_VALID));
  lq_.open(hconn, nullptr, kOpenAll, &hobj, &answer.code, &answer.reason);
  EXPECT_EQ(answer, failed(LQ_RC_OBJECT_DESCRIPTOR_NOT_VALID));
  descriptor = objectDescriptor("THERE");
  // A descriptor that names QM2 on this QM1 connection names an unknown object; naming QM1 itself
  // opens the queue.
  std::memcpy(descriptor.managerName, "QM2", 3);
  lq_.open(hconn, &descriptor, kOpenAll, &hobj, &answer.code, &answer.reason);
  EXPECT_EQ(answer, failed(LQ_RC_UNKNOWN_OBJECT_NAME));
  std::memcpy(descriptor.managerName, "QM1", 3);
  lq_.open(hconn, &descriptor, kOpenAll, &hobj, &answer.code, &answer.reason);
  EXPECT_EQ(answer, kOk);
}

TEST_F(Messaging, NamesFillTheWholeFieldWithoutTerminator) {
  const int32_t hconn = connected();
  // The name fills all LQ_NAME_LENGTH bytes, so the field has no room for a terminator.
  const std::string name(LQ_NAME_LENGTH, 'N');
  created(hconn, name);
  int32_t hobj = 0;
  EXPECT_EQ(open(hconn, name, kOpenAll, hobj), kOk);
  EXPECT_EQ(put(hconn, hobj, "m"), kOk);
  // Trailing blanks of the field are padding, not part of the name.
  lq_object_descriptor descriptor = objectDescriptor("SHORT");
  std::memset(descriptor.objectName + 5, ' ', LQ_NAME_LENGTH - 5);
  created(hconn, "SHORT");
  Answer answer;
  lq_.open(hconn, &descriptor, kOpenAll, &hobj, &answer.code, &answer.reason);
  // The blanks are dropped, so the open finds SHORT.
  EXPECT_EQ(answer, kOk);
}

TEST_F(Messaging, QueueFullAndTooBig) {
  const int32_t hconn = connected();
  // SMALL holds at most 2 messages.
  created(hconn, "SMALL", 2);
  const int32_t hobj = opened(hconn, "SMALL");
  EXPECT_EQ(put(hconn, hobj, "1"), kOk);
  EXPECT_EQ(put(hconn, hobj, "2", true), kOk);  // uncommitted messages count
  // Two messages, one of them still uncommitted, fill the queue.
  EXPECT_EQ(put(hconn, hobj, "3"), failed(LQ_RC_QUEUE_FULL));
  EXPECT_EQ(backOut(hconn), kOk);
  // Backing out removed "2", which leaves room for "3".
  EXPECT_EQ(put(hconn, hobj, "3"), kOk);

  {
    // The limits are set straight in the store: NARROW takes bodies of at most 4 bytes, and the
    // manager at most 8. The store object ends with the block, before the connection uses NARROW.
    qs::QueueStore store(qs::StoreAddress::manager("QM1"), storeDirectory());
    qs::QueueDefinition definition;
    definition.name = "NARROW";
    definition.maxMessageLength = 4;
    ASSERT_EQ(store.createQueue(definition), qs::Result::Ok);
    ASSERT_EQ(store.setManagerMaxMessageLength(8), qs::Result::Ok);
  }
  const int32_t narrow = opened(hconn, "NARROW");
  EXPECT_EQ(put(hconn, narrow, "four"), kOk);
  // 5 bytes is over NARROW's 4-byte limit.
  EXPECT_EQ(put(hconn, narrow, "fives"), failed(LQ_RC_TOO_BIG_FOR_QUEUE));
  created(hconn, "WIDE");
  const int32_t wide = opened(hconn, "WIDE");
  // On WIDE only the manager's 8-byte limit is met: 8 bytes fit, 9 do not.
  EXPECT_EQ(put(hconn, wide, "eight ch"), kOk);
  EXPECT_EQ(put(hconn, wide, "nine char"), failed(LQ_RC_TOO_BIG_FOR_MANAGER));
}

TEST_F(Messaging, QueueDeletedWhileOpen) {
  const int32_t hconn = connected();
  created(hconn, "GONE");
  const int32_t hobj = opened(hconn, "GONE");
  {
    qs::QueueStore store(qs::StoreAddress::manager("QM1"), storeDirectory());
    // The queue is deleted outside the connection while its handle is still open.
    ASSERT_EQ(store.deleteQueue("GONE", true), qs::Result::Ok);
  }
  // The handle stays valid, but put and get both answer that the queue was deleted.
  EXPECT_EQ(put(hconn, hobj, "x"), failed(LQ_RC_QUEUE_DELETED));
  EXPECT_EQ(get(hconn, hobj, LQ_GET_NONE).answer, failed(LQ_RC_QUEUE_DELETED));
}

TEST_F(Messaging, ConnectCreatesManagersAndRefusesStoppedOrBadOnes) {
  // Empty and blank names are the default manager.
  int32_t first = connected("");
  int32_t second = connected("   ");
  // A queue created through the empty name is seen through the blank one, so both reach the same
  // manager.
  created(first, "DEFAULTQ");
  EXPECT_EQ(put(second, opened(second, "DEFAULTQ"), "x"), kOk);
  EXPECT_EQ(disconnect(first), kOk);
  EXPECT_EQ(disconnect(second), kOk);

  int32_t hconn = 0;
  Answer answer;
  // Connecting to a manager that was never used before creates it.
  lq_.connect("PLAIN", &hconn, &answer.code, &answer.reason);
  EXPECT_EQ(answer, kOk);
  EXPECT_NE(hconn, 0);

  {
    qs::QueueStore store(qs::StoreAddress::manager("STOPPED"), storeDirectory());
    // The manager is stopped straight in the store, outside any connection.
    store.setManagerStopped(true);
  }
  hconn = -1;
  // The helper and the raw call are both refused while it is stopped.
  EXPECT_EQ(connect("STOPPED", hconn), failed(LQ_RC_MANAGER_NOT_AVAILABLE));
  lq_.connect("STOPPED", &hconn, &answer.code, &answer.reason);
  EXPECT_EQ(answer, failed(LQ_RC_MANAGER_NOT_AVAILABLE));
  {
    qs::QueueStore store(qs::StoreAddress::manager("STOPPED"), storeDirectory());
    store.setManagerStopped(false);
  }
  // Once it runs again, the same name connects.
  EXPECT_EQ(connect("STOPPED", hconn), kOk);

  const std::string tooLong(LQ_NAME_LENGTH + 1, 'M');
  // One byte over LQ_NAME_LENGTH is refused, and so is a null name.
  EXPECT_EQ(connect(tooLong.c_str(), hconn), failed(LQ_RC_MANAGER_NAME_NOT_VALID));
  lq_.connect(nullptr, &hconn, &answer.code, &answer.reason);
  EXPECT_EQ(answer, failed(LQ_RC_MANAGER_NAME_NOT_VALID));

  lq_connect_options options = connectOptions();
  // connectWithOptions refuses each of these in turn: option value 64, a wrong tag, and a null
  // record.
  options.options = 64;
  lq_.connectWithOptions("QM1", &options, &hconn, &answer.code, &answer.reason);
  EXPECT_EQ(answer, failed(LQ_RC_OPTIONS_NOT_VALID));
  options = connectOptions();
  std::memcpy(options.tag, "LQOB", 4);
  lq_.connectWithOptions("QM1", &options, &hconn, &answer.code, &answer.reason);
  EXPECT_EQ(answer, failed(LQ_RC_OPTIONS_NOT_VALID));
  lq_.connectWithOptions("QM1", nullptr, &hconn, &answer.code, &answer.reason);
  EXPECT_EQ(answer, failed(LQ_RC_OPTIONS_NOT_VALID));
}

TEST_F(Messaging, ConnectionsOfSeveralThreadsWorkAtOnce) {
  const int32_t hconn = connected();
  created(hconn, "SHARED");
  constexpr int kThreads = 4;
  constexpr int kMessages = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      // Each thread opens its own connection, so the threads' units of work stay apart; each
      // commits its own 50 sync-point puts.
      const int32_t mine = connected();
      const int32_t hobj = opened(mine, "SHARED");
      for (int m = 0; m < kMessages; ++m) {
        EXPECT_EQ(put(mine, hobj, std::to_string(t) + "-" + std::to_string(m), true), kOk);
      }
      EXPECT_EQ(commit(mine), kOk);
    });
  }
  for (auto& thread : threads) thread.join();
  // 4 threads times 50 messages: all 200 committed messages are in the store.
  EXPECT_EQ(stored("QM1", "SHARED").size(), static_cast<std::size_t>(kThreads * kMessages));
}

}  // namespace
}  // namespace nlx::lorquin
