// One process, one or more connections: queues, ordering, cursors, limits,
// units of work, control state and unusable store files.

#include "platform/queuestore/queue_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/testing/temp_dir.h"
#include "platform/queuestore/testing/damage.h"
#include "platform/queuestore/testing/store_dir.h"

namespace nlx::queuestore {
namespace {

using ::testing::HasSubstr;
using testing::StoreDir;

// Wall-clock milliseconds since the epoch. The tests compare this against createTimeMs and use it
// to build expiresAtMs values an hour ahead or a second behind.
int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Each test gets its own connection to the store of manager "QM1". dir_ is declared ahead of
// store_, so it is constructed before the connection opens and destroyed after the connection
// closes. The file tests below follow the same order: they make a StoreDir first and then open
// stores by address alone.
class QueueStoreTest : public ::testing::Test {
 protected:
  // Tests that open a second QueueStore with this same address share this store's queues, messages
  // and control state.
  QueueStoreTest() : store_(StoreAddress::manager("QM1")) {}

  // Creates a queue with the given limits and a default priority of 4.
  void create(const std::string& name, int64_t maxDepth = 5000, int64_t maxLength = 4194304) {
    // An ASSERT in this void helper returns only from the helper, not from the test. A failed
    // create therefore shows up as a failure here and again at whichever later call needs the
    // queue.
    QueueDefinition definition;
    definition.name = name;
    definition.maxDepth = maxDepth;
    definition.maxMessageLength = maxLength;
    definition.defaultPriority = 4;
    ASSERT_EQ(store_.createQueue(definition), Result::Ok);
  }

  // Always puts to queue "Q". kQueueDefault asks for the queue's default priority, which create()
  // sets to 4. EXPECT is used rather than ASSERT because ASSERT cannot return a value, so a failed
  // put still returns result.id and the test carries on.
  static MessageId put(QueueStore& store, const std::string& body, int32_t priority = kQueueDefault,
                       bool underUnitOfWork = false) {
    OutgoingMessage message;
    message.body = body;
    message.priority = priority;
    const PutResult result = store.put("Q", message, underUnitOfWork);
    EXPECT_EQ(result.result, Result::Ok) << body;
    return result.id;
  }
  // Shorthand for a put on the fixture's own connection, never under a unit of work.
  MessageId put(const std::string& body, int32_t priority = kQueueDefault) { return put(store_, body, priority); }

  // The bodies that gets return until the queue answers no message.
  static std::vector<std::string> drain(QueueStore& store) {
    std::vector<std::string> bodies;
    // Stops at the first result that is not Ok, whether NoMessage or an error. An error therefore
    // shows up only as a shorter list. The gets use default options, so each one is consumed at
    // once.
    for (ReadResult r = store.get("Q", {}); r.result == Result::Ok; r = store.get("Q", {})) {
      bodies.push_back(r.message.body);
    }
    return bodies;
  }

  // Dereferences the optional without checking it, so queue "Q" must exist. As the unit-of-work
  // tests show, the depth includes uncommitted puts and gets.
  int64_t depth() { return store_.queue("Q")->depth; }

  StoreDir dir_;
  QueueStore store_;
};

// --- Queues ---

TEST_F(QueueStoreTest, QueueAttributesAreKeptAndFoundByNameAndLabel) {
  // Every settable attribute gets a distinct value so the round trip through queue() checks each
  // one separately.
  QueueDefinition definition;
  definition.name = "ORDERS";
  definition.label = "orders";
  definition.alternateName = "ALT";
  definition.pathName = ".\\orders";
  definition.transactional = true;
  definition.maxDepth = 10;
  definition.maxMessageLength = 100;
  definition.defaultPriority = 3;
  definition.defaultPersistence = 1;
  // Taken before the create so that the stored createTimeMs can be checked against it with >=.
  const int64_t before = nowMs();
  ASSERT_EQ(store_.createQueue(definition), Result::Ok);
  // ORDERS2 shares the label "orders" so that a label lookup has two matches.
  QueueDefinition second;
  second.name = "ORDERS2";
  second.label = "orders";
  ASSERT_EQ(store_.createQueue(second), Result::Ok);
  // "A" is created last but sorts first. The listQueues check below therefore shows the list is in
  // name order, not creation order.
  QueueDefinition third;
  third.name = "A";
  third.label = "other";
  ASSERT_EQ(store_.createQueue(third), Result::Ok);

  const std::optional<QueueInfo> info = store_.queue("ORDERS");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->label, "orders");
  EXPECT_EQ(info->alternateName, "ALT");
  // remoteManager was never set in the definition, so it comes back empty.
  EXPECT_EQ(info->remoteManager, "");
  EXPECT_EQ(info->pathName, ".\\orders");
  EXPECT_TRUE(info->transactional);
  EXPECT_EQ(info->maxDepth, 10);
  EXPECT_EQ(info->maxMessageLength, 100);
  EXPECT_EQ(info->defaultPriority, 3);
  EXPECT_EQ(info->defaultPersistence, 1);
  EXPECT_GE(info->createTimeMs, before);
  // A queue that has never been changed has equal create and modify times.
  EXPECT_EQ(info->modifyTimeMs, info->createTimeMs);
  EXPECT_EQ(info->depth, 0);
  EXPECT_EQ(info->bytesUsed, 0);
  // Each queue gets its own non-empty instance identity, even when two queues share a label.
  EXPECT_FALSE(info->instanceId.empty());
  EXPECT_NE(info->instanceId, store_.queue("ORDERS2")->instanceId);

  std::vector<std::string> names;
  for (const QueueInfo& q : store_.findQueuesByLabel("orders")) names.push_back(q.name);
  EXPECT_EQ(names, (std::vector<std::string>{"ORDERS", "ORDERS2"}));
  // Label lookup is case-sensitive: "ORDERS" is a name, and no queue has it as a label.
  EXPECT_TRUE(store_.findQueuesByLabel("ORDERS").empty());
  names.clear();
  for (const QueueInfo& q : store_.listQueues()) names.push_back(q.name);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "ORDERS", "ORDERS2"}));
  // Names are case-sensitive too: "orders" is only a label.
  EXPECT_FALSE(store_.queue("orders"));

  // A second create under an existing name is refused, whatever the rest of the definition holds.
  EXPECT_EQ(store_.createQueue(second), Result::QueueExists);
  // A default-constructed definition has no name.
  EXPECT_EQ(store_.createQueue(QueueDefinition{}), Result::InvalidName);
  QueueDefinition negative;
  negative.name = "N";
  // A negative limit is refused, and the check on the next line shows no queue was left behind.
  negative.maxDepth = -1;
  EXPECT_EQ(store_.createQueue(negative), Result::InvalidValue);
  EXPECT_FALSE(store_.queue("N"));
}

TEST_F(QueueStoreTest, DeleteWithoutPurgeRefusesMessagesAndPurgeTakesThemAll) {
  create("Q");
  put("one");
  // This put leaves store_'s unit of work open. The uncommitted message still counts toward the
  // depth, so it blocks a delete without purge just as a committed one does.
  put(store_, "uncommitted", kQueueDefault, true);
  EXPECT_EQ(store_.deleteQueue("Q", false), Result::QueueNotEmpty);
  EXPECT_EQ(depth(), 2);
  // With purge, the queue goes together with both messages, including the uncommitted one from
  // this connection's own open unit of work.
  EXPECT_EQ(store_.deleteQueue("Q", true), Result::Ok);
  EXPECT_FALSE(store_.queue("Q"));
  // Once the queue is gone, purge does not turn a missing queue into success.
  EXPECT_EQ(store_.deleteQueue("Q", true), Result::QueueNotFound);
  // Ends the unit of work opened at the uncommitted put. The recreated "Q" then starts at depth 0,
  // so nothing of the purged queue carries over to a new queue of the same name.
  store_.commit();

  create("Q");
  EXPECT_EQ(depth(), 0);
  EXPECT_EQ(store_.get("Q", {}).result, Result::NoMessage);
  // An empty queue can be deleted without purge.
  EXPECT_EQ(store_.deleteQueue("Q", false), Result::Ok);
}

TEST_F(QueueStoreTest, SetMaxDepthChangesLimitAndModifyTime) {
  // A limit of 1 is filled by the first put. The second put further down succeeds only because the
  // limit was raised to 2, and the helper's EXPECT checks that.
  create("Q", 1);
  const QueueInfo before = *store_.queue("Q");
  put("one");
  EXPECT_EQ(store_.setMaxDepth("Q", 2), Result::Ok);
  EXPECT_EQ(store_.queue("Q")->maxDepth, 2);
  // The check is >= rather than >, because the clock's milliseconds may not advance between create
  // and change.
  EXPECT_GE(store_.queue("Q")->modifyTimeMs, before.modifyTimeMs);
  EXPECT_EQ(store_.queue("Q")->createTimeMs, before.createTimeMs);
  put("two");
  EXPECT_EQ(store_.setMaxDepth("Q", -1), Result::InvalidValue);
  EXPECT_EQ(store_.setMaxDepth("nope", 3), Result::QueueNotFound);
}

TEST_F(QueueStoreTest, EveryOperationOnAMissingQueueSaysSo) {
  OutgoingMessage message;
  message.body = "x";
  EXPECT_EQ(store_.put("nope", message, false).result, Result::QueueNotFound);
  EXPECT_EQ(store_.get("nope", {}).result, Result::QueueNotFound);
  EXPECT_EQ(store_.browseFirst("nope", {}).result, Result::QueueNotFound);
  EXPECT_EQ(store_.browseNext("nope", Position{}, {}).result, Result::QueueNotFound);
  EXPECT_EQ(store_.getById("nope", 1, {}).result, Result::QueueNotFound);
  // dump answers with an empty optional rather than an empty list.
  EXPECT_FALSE(store_.dump("nope"));
  // A wait does not wait for a queue to appear.
  ReadOptions wait;
  // Even an unlimited wait returns QueueNotFound at once instead of blocking.
  wait.waitMs = kWaitForever;
  EXPECT_EQ(store_.get("nope", wait).result, Result::QueueNotFound);
}

// --- Ordering and expiry ---

TEST_F(QueueStoreTest, HigherPriorityFirstThenFirstInFirstOut) {
  create("Q");
  // Priorities 1,4,9,4,1,9 for a..f. Reading order is highest priority first, then arrival order:
  // c,f at 9, b,d at 4, a,e at 1.
  put("a", 1);
  put("b");  // the queue's default, 4
  put("c", 9);
  put("d", 4);
  put("e", 1);
  put("f", 9);
  EXPECT_EQ(depth(), 6);
  // Six one-byte bodies, so bytesUsed is 6. After the drain it falls back to 0 along with the
  // depth.
  EXPECT_EQ(store_.queue("Q")->bytesUsed, 6);
  // browseFirst reads without consuming, so the drain below still starts with "c".
  const ReadResult first = store_.browseFirst("Q", {});
  EXPECT_EQ(first.message.body, "c");
  EXPECT_EQ(first.message.position.priority, 9);
  EXPECT_EQ(drain(store_), (std::vector<std::string>{"c", "f", "b", "d", "a", "e"}));
  EXPECT_EQ(depth(), 0);
  EXPECT_EQ(store_.queue("Q")->bytesUsed, 0);
}

// Priorities run from 0 to kHighestPriority; beyond it a put or a queue
// default is refused rather than misplaced.
TEST_F(QueueStoreTest, PrioritiesAboveTheHighestAreRefused) {
  create("Q");
  // Both ends of the range, kHighestPriority and 0, are accepted.
  put("top", kHighestPriority);
  put("low", 0);
  OutgoingMessage message;
  message.body = "x";
  message.priority = kHighestPriority + 1;
  EXPECT_EQ(store_.put("Q", message, false).result, Result::InvalidValue);
  // The refused put stored nothing, so the depth stays at the two accepted messages.
  EXPECT_EQ(depth(), 2);
  const ReadResult first = store_.get("Q", {});
  EXPECT_EQ(first.message.body, "top");
  EXPECT_EQ(first.message.position.priority, kHighestPriority);
  EXPECT_EQ(store_.get("Q", {}).message.position.priority, 0);

  QueueDefinition definition;
  definition.name = "R";
  // The queue default obeys the same range: one above kHighestPriority and -1 are both refused.
  definition.defaultPriority = kHighestPriority + 1;
  EXPECT_EQ(store_.createQueue(definition), Result::InvalidValue);
  definition.defaultPriority = -1;
  EXPECT_EQ(store_.createQueue(definition), Result::InvalidValue);
}

// A position need not be a message's: browsing goes on after it in reading
// order, whatever stands there.
TEST_F(QueueStoreTest, BrowseNextFromAnyPosition) {
  create("Q");
  // After these puts, the reading order is a(7), b(5), c(5), d(2).
  put("a", 7);
  put("b", 5);
  put("c", 5);
  put("d", 2);
  // dump lists messages in reading order, so index 2 is c.
  const MessageId c = store_.dump("Q")->at(2).id;
  struct Case {
    Position after;
    const char* first;
  };
  // Positions compare by priority and then by identity. {highest+5,0} and {8,0} lie above
  // everything, so a comes first. {7,0} lies ahead of a's own identity at 7. {6,123} falls between
  // priorities, so b, the first at 5, comes next. {5,c} is just past c, so d comes next.
  // {2,INT64_MAX} is past every identity at 2, and {-1,0} is below the lowest priority, so both
  // find nothing.
  const Case cases[] = {{{kHighestPriority + 5, 0}, "a"}, {{8, 0}, "a"}, {{7, 0}, "a"}, {{6, 123}, "b"},
                        {{5, c}, "d"},                     {{2, INT64_MAX}, nullptr}, {{-1, 0}, nullptr}};
  for (const Case& k : cases) {
    const ReadResult r = store_.browseNext("Q", k.after, {});
    if (k.first) {
      // Streaming the priority labels which case failed.
      EXPECT_EQ(r.message.body, k.first) << k.after.priority;
    } else {
      EXPECT_EQ(r.result, Result::NoMessage) << k.after.priority;
    }
  }
}

TEST_F(QueueStoreTest, MessageFieldsAndDefaultsComeBack) {
  QueueDefinition definition;
  definition.name = "Q";
  // Defaults of priority 2 and persistence 1. The first put leaves its message's priority and
  // persistence at their initial values, and the read returning 2 and 1 shows the defaults were
  // applied.
  definition.defaultPriority = 2;
  definition.defaultPersistence = 1;
  ASSERT_EQ(store_.createQueue(definition), Result::Ok);
  OutgoingMessage message;
  // Seven bytes with an embedded NUL, so the body must be kept by length rather than cut at the
  // first zero byte.
  const std::string body("bin\0ary", 7);
  message.body = body;
  message.label = "label";
  const int64_t expiry = nowMs() + 3600000;
  message.expiresAtMs = expiry;
  const PutResult put = store_.put("Q", message, false);
  ASSERT_EQ(put.result, Result::Ok);
  // An explicit persistence of 0 comes back as 0. It is not replaced by the queue default of 1.
  message.persistence = 0;
  message.priority = 7;
  message.expiresAtMs.reset();
  ASSERT_EQ(store_.put("Q", message, false).result, Result::Ok);

  // The second message, at priority 7, reads ahead of the first message at the default priority of
  // 2.
  ReadResult r = store_.get("Q", {});
  ASSERT_EQ(r.result, Result::Ok);
  EXPECT_EQ(r.message.position.priority, 7);
  EXPECT_EQ(r.message.persistence, 0);
  EXPECT_FALSE(r.message.expiresAtMs);
  r = store_.get("Q", {});
  ASSERT_EQ(r.result, Result::Ok);
  EXPECT_EQ(r.message.id, put.id);
  EXPECT_EQ(r.message.body, body);
  EXPECT_EQ(r.message.bodySize, 7u);
  EXPECT_FALSE(r.message.truncated);
  EXPECT_EQ(r.message.label, "label");
  EXPECT_EQ(r.message.position.priority, 2);
  EXPECT_EQ(r.message.persistence, 1);
  EXPECT_EQ(r.message.expiresAtMs, expiry);
}

// The expired message arrives first at the same priority, so readers must pass over it before
// reaching "live".
TEST_F(QueueStoreTest, ExpiredMessagesAreInvisibleAndRemovedByReaders) {
  create("Q");
  OutgoingMessage message;
  message.body = "expired";
  message.expiresAtMs = nowMs() - 1000;
  ASSERT_EQ(store_.put("Q", message, false).result, Result::Ok);
  put("live");
  message.body = "later";
  message.expiresAtMs = nowMs() + 3600000;
  ASSERT_EQ(store_.put("Q", message, false).result, Result::Ok);
  // The depth counts the expired message until something removes it.
  EXPECT_EQ(depth(), 3);

  EXPECT_EQ(store_.browseFirst("Q", {}).message.body, "live");
  EXPECT_EQ(store_.get("Q", {}).message.body, "live");
  // After the get, only "later" remains. The get took "live" and removed the expired message it
  // passed over.
  EXPECT_EQ(depth(), 1);  // the expired one went with the get
  const std::vector<StoredMessage> left = *store_.dump("Q");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].bodyPrefix, "later");
}

TEST_F(QueueStoreTest, ExpiredMessagesMakeRoomInAFullQueue) {
  // maxDepth 1. The expired message fills the queue, yet the put of "live" still succeeds. Expired
  // messages therefore make room when a put finds the queue full. The third put is refused because
  // "live" really occupies the single slot.
  create("Q", 1);
  OutgoingMessage message;
  message.body = "expired";
  message.expiresAtMs = nowMs() - 1000;
  ASSERT_EQ(store_.put("Q", message, false).result, Result::Ok);
  put("live");
  EXPECT_EQ(depth(), 1);
  OutgoingMessage another;
  another.body = "full";
  EXPECT_EQ(store_.put("Q", another, false).result, Result::QueueFull);
}

// --- Browsing ---

TEST_F(QueueStoreTest, CursorWalksPastAOneMebibyteMessage) {
  create("Q");
  // One mebibyte of varied byte values, including zeros, so the round trip is checked byte for
  // byte. EXPECT_TRUE on == keeps a mismatch from printing megabyte-long strings.
  std::string big(1 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
  put("small1");
  const MessageId bigId = put(big);
  put("small2");

  ReadResult r = store_.browseFirst("Q", {});
  ASSERT_EQ(r.result, Result::Ok);
  EXPECT_EQ(r.message.body, "small1");
  r = store_.browseNext("Q", r.message.position, {});
  ASSERT_EQ(r.result, Result::Ok);
  EXPECT_EQ(r.message.id, bigId);
  EXPECT_EQ(r.message.bodySize, big.size());
  EXPECT_TRUE(r.message.body == big);
  const Position atBig = r.message.position;

  ReadOptions small;
  small.bodyLimit = 1000;
  // The 1000-byte limit applies only to the message read. From the big message's position, the
  // next one is "small2", which fits.
  r = store_.browseNext("Q", r.message.position, small);
  ASSERT_EQ(r.result, Result::Ok);
  EXPECT_EQ(r.message.body, "small2");
  // Too big under the cursor: the caller's cursor stays where it was, so the
  // same message comes again, cut when truncation is accepted.
  r = store_.browseNext("Q", store_.browseFirst("Q", {}).message.position, small);
  EXPECT_EQ(r.result, Result::BodyTooBig);
  EXPECT_EQ(r.message.id, bigId);
  EXPECT_EQ(r.message.bodySize, big.size());
  EXPECT_TRUE(r.message.body.empty());
  small.acceptTruncated = true;
  r = store_.browseNext("Q", store_.browseFirst("Q", {}).message.position, small);
  ASSERT_EQ(r.result, Result::Ok);
  EXPECT_TRUE(r.message.truncated);
  // The first 1000 bytes come back, with truncated set and bodySize still the full length.
  EXPECT_TRUE(r.message.body == big.substr(0, 1000));
  EXPECT_EQ(r.message.bodySize, big.size());

  // A position saved earlier stays usable. Browsing consumed nothing, as the depth of 3 confirms.
  r = store_.browseNext("Q", atBig, {});
  EXPECT_EQ(r.message.body, "small2");
  EXPECT_EQ(store_.browseNext("Q", r.message.position, {}).result, Result::NoMessage);
  EXPECT_EQ(depth(), 3);
}

TEST_F(QueueStoreTest, NextSeesNeitherEarlierArrivalsNorTheRemovedMessage) {
  create("Q");
  const MessageId a = put("a", 5);
  put("b", 5);
  put("c", 3);
  const ReadResult first = store_.browseFirst("Q", {});
  ASSERT_EQ(first.message.id, a);
  // z at 9 reads before the cursor's position at 5. d at 5 arrives after b, so it follows b at the
  // cursor's priority.
  put("z", 9);       // ahead of the cursor
  put("d", 5);       // behind it, at the cursor's priority
  // The message under the cursor is removed before the walk. browseNext still continues from its
  // position.
  ASSERT_EQ(store_.getById("Q", a, {}).result, Result::Ok);

  std::vector<std::string> seen;
  Position cursor = first.message.position;
  for (ReadResult r = store_.browseNext("Q", cursor, {}); r.result == Result::Ok;
       r = store_.browseNext("Q", cursor, {})) {
    seen.push_back(r.message.body);
    cursor = r.message.position;
  }
  // b, d, c: z is never reached because it lies before the starting position, though browseFirst
  // finds it.
  EXPECT_EQ(seen, (std::vector<std::string>{"b", "d", "c"}));
  EXPECT_EQ(store_.browseFirst("Q", {}).message.body, "z");
}

TEST_F(QueueStoreTest, GetByIdTakesThatMessageOnlyOnce) {
  create("Q");
  put("a");
  const MessageId b = put("b");
  const ReadResult r = store_.getById("Q", b, {});
  ASSERT_EQ(r.result, Result::Ok);
  EXPECT_EQ(r.message.body, "b");
  // A second take of the same identity reports MessageGone rather than NoMessage.
  EXPECT_EQ(store_.getById("Q", b, {}).result, Result::MessageGone);
  create("OTHER");
  const MessageId a = store_.browseFirst("Q", {}).message.id;
  // An identity from "Q" used on another queue is MessageGone, and the depth of 1 shows "a" stayed
  // in "Q".
  EXPECT_EQ(store_.getById("OTHER", a, {}).result, Result::MessageGone);
  EXPECT_EQ(depth(), 1);
}

// Identities are never handed out twice, not even after the newest message
// went: a caller holding an old identity must never take a new message.
TEST_F(QueueStoreTest, IdentitiesAreNotReused) {
  create("Q");
  const MessageId first = put("a");
  // The get empties the queue, so the newest message is gone before the next put is given its
  // identity.
  ASSERT_EQ(store_.get("Q", {}).result, Result::Ok);
  const MessageId second = put("b");
  EXPECT_NE(first, second);
  // The old identity does not take "b", which the depth of 1 confirms.
  EXPECT_EQ(store_.getById("Q", first, {}).result, Result::MessageGone);
  EXPECT_EQ(depth(), 1);
}

// --- Body limits ---

// Each read kind with a body larger than the limit: refused without
// consuming anything, or cut (and, for gets, consumed) when accepted.
TEST_F(QueueStoreTest, TooBigConsumesNothingUnlessTruncationIsAccepted) {
  enum class Kind { Get, GetById, BrowseFirst, BrowseNext };
  struct Case {
    Kind kind;
    bool consumes;
  };
  // Gets must remove the message when they accept a cut body, and browses must leave it.
  const Case cases[] = {{Kind::Get, true}, {Kind::GetById, true}, {Kind::BrowseFirst, false}, {Kind::BrowseNext, false}};
  const std::string body = "0123456789abcdefghijklmno";
  for (const Case& c : cases) {
    // "Q" is recreated on each pass and purged at the end of it, so each case starts with just
    // these two messages.
    create("Q");
    // "lead" at priority 1 sits behind the body at 5. Get and BrowseFirst reach the body first,
    // BrowseNext from {9,0} starts above 5, and GetById names it directly.
    put("lead", 1);
    const MessageId id = put(body, 5);
    auto read = [&](const ReadOptions& options) {
      switch (c.kind) {
        case Kind::Get: return store_.get("Q", options);
        case Kind::GetById: return store_.getById("Q", id, options);
        case Kind::BrowseFirst: return store_.browseFirst("Q", options);
        case Kind::BrowseNext: return store_.browseNext("Q", Position{9, 0}, options);
      }
      // Reached only for a value outside the four enumerators.
      return ReadResult{};
    };
    ReadOptions options;
    // The 25-character body exceeds a limit of 10. The refusal must report its identity and full
    // size and leave both messages in place.
    options.bodyLimit = 10;
    ReadResult r = read(options);
    EXPECT_EQ(r.result, Result::BodyTooBig);
    EXPECT_EQ(r.message.bodySize, body.size());
    EXPECT_EQ(r.message.id, id);
    EXPECT_EQ(depth(), 2);
    options.acceptTruncated = true;
    r = read(options);
    ASSERT_EQ(r.result, Result::Ok);
    // The cut body is "0123456789", the first ten characters.
    EXPECT_EQ(r.message.body, body.substr(0, 10));
    EXPECT_TRUE(r.message.truncated);
    EXPECT_EQ(r.message.bodySize, body.size());
    EXPECT_EQ(depth(), c.consumes ? 1 : 2);
    if (!c.consumes) {
      // A browse left the message whole, and a plain get now returns all 25 characters.
      EXPECT_EQ(store_.get("Q", {}).message.body, body);
    }
    ASSERT_EQ(store_.deleteQueue("Q", true), Result::Ok);
  }
}

TEST_F(QueueStoreTest, PutLimits) {
  // maxDepth 2 and maxMessageLength 8.
  create("Q", 2, 8);
  OutgoingMessage message;
  const std::string nine(9, 'x');
  message.body = nine;
  // Nine bytes exceed the queue's 8. Eight bytes pass, so the limit is inclusive.
  EXPECT_EQ(store_.put("Q", message, false).result, Result::TooBigForQueue);
  message.body = std::string_view(nine).substr(0, 8);
  EXPECT_EQ(store_.put("Q", message, false).result, Result::Ok);
  // The manager-wide limit is checked as well as the queue's. At 5, the 8-byte body that the queue
  // allows is refused as TooBigForManager. The refused -1 leaves 5 in force.
  EXPECT_EQ(store_.setManagerMaxMessageLength(5), Result::Ok);
  EXPECT_EQ(store_.setManagerMaxMessageLength(-1), Result::InvalidValue);
  EXPECT_EQ(store_.put("Q", message, false).result, Result::TooBigForManager);
  message.body = std::string_view(nine).substr(0, 5);
  EXPECT_EQ(store_.put("Q", message, false).result, Result::Ok);
  // Two messages now fill maxDepth 2. bytesUsed is 8 + 5 = 13.
  EXPECT_EQ(store_.put("Q", message, false).result, Result::QueueFull);
  EXPECT_EQ(depth(), 2);
  EXPECT_EQ(store_.queue("Q")->bytesUsed, 13);

  // A maxDepth of 0 refuses every put.
  create("NONE", 0);
  EXPECT_EQ(store_.put("NONE", message, false).result, Result::QueueFull);
}

// --- Units of work ---

TEST_F(QueueStoreTest, PutsUnderAUnitOfWorkAreInvisibleUntilCommit) {
  create("Q");
  QueueStore other(StoreAddress::manager("QM1"));
  EXPECT_FALSE(store_.inUnitOfWork());
  // A put under a unit of work opens one. Its message is counted in the depth but is readable by
  // no connection, not even its own, until commit.
  put(store_, "x", kQueueDefault, true);
  EXPECT_TRUE(store_.inUnitOfWork());
  EXPECT_EQ(other.browseFirst("Q", {}).result, Result::NoMessage);
  EXPECT_EQ(store_.get("Q", {}).result, Result::NoMessage);  // not even to its own connection
  EXPECT_EQ(depth(), 1);                                     // uncommitted puts count
  store_.commit();
  EXPECT_FALSE(store_.inUnitOfWork());
  // After commit, the other connection sees and takes it.
  EXPECT_EQ(drain(other), (std::vector<std::string>{"x"}));
}

TEST_F(QueueStoreTest, BackOutPutsGotMessagesBackInTheirPlace) {
  create("Q");
  QueueStore other(StoreAddress::manager("QM1"));
  put("a");
  put("b");
  put("c");
  ReadOptions underUnitOfWork;
  underUnitOfWork.underUnitOfWork = true;
  // a and b are taken under the unit of work. The other connection's browse then starts at c, so
  // got messages are hidden from others while held.
  EXPECT_EQ(store_.get("Q", underUnitOfWork).message.body, "a");
  EXPECT_EQ(store_.get("Q", underUnitOfWork).message.body, "b");
  put(store_, "uncommitted", kQueueDefault, true);
  EXPECT_EQ(other.browseFirst("Q", {}).message.body, "c");
  put(other, "d");
  // Five: a and b held, the uncommitted put, c, and the other connection's committed d.
  EXPECT_EQ(depth(), 5);
  store_.backOut();
  EXPECT_FALSE(store_.inUnitOfWork());
  // backOut discards the uncommitted put, so the depth drops to 4. It returns a and b ahead of c
  // and d, where they stood before.
  EXPECT_EQ(depth(), 4);
  EXPECT_EQ(drain(other), (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST_F(QueueStoreTest, CommitDeletesGotMessages) {
  create("Q");
  QueueStore other(StoreAddress::manager("QM1"));
  const MessageId a = put("a");
  put("b");
  ReadOptions underUnitOfWork;
  underUnitOfWork.underUnitOfWork = true;
  ASSERT_EQ(store_.getById("Q", a, underUnitOfWork).result, Result::Ok);
  // A message held by one connection's unit of work is MessageGone to every other connection.
  EXPECT_EQ(other.getById("Q", a, {}).result, Result::MessageGone);
  // Until commit, the held message still counts in the depth.
  EXPECT_EQ(depth(), 2);
  store_.commit();
  EXPECT_EQ(depth(), 1);
  // Only the one-byte "b" remains in bytesUsed.
  EXPECT_EQ(store_.queue("Q")->bytesUsed, 1);
  store_.backOut();  // nothing left to undo
  EXPECT_EQ(drain(other), (std::vector<std::string>{"b"}));
}

TEST_F(QueueStoreTest, ClosingAConnectionBacksItsUnitOfWorkOut) {
  create("Q");
  put("a");
  {
    // Destroyed at the closing brace with its unit of work still open.
    QueueStore doomed(StoreAddress::manager("QM1"));
    put(doomed, "x", kQueueDefault, true);
    ReadOptions underUnitOfWork;
    underUnitOfWork.underUnitOfWork = true;
    EXPECT_EQ(doomed.get("Q", underUnitOfWork).message.body, "a");
  }
  // Its uncommitted put vanished and the "a" it held came back, so only "a" remains.
  EXPECT_EQ(drain(store_), (std::vector<std::string>{"a"}));
  EXPECT_EQ(depth(), 0);
}

TEST_F(QueueStoreTest, DumpShowsEveryStateInReadingOrder) {
  create("Q");
  QueueStore other(StoreAddress::manager("QM1"));
  OutgoingMessage message;
  message.label = "L";
  const std::string body(100, 'b');
  message.body = body;
  message.priority = 1;
  // An expiry of 1 is long past. dump still lists the message, with its expiry.
  message.expiresAtMs = 1;
  ASSERT_EQ(store_.put("Q", message, false).result, Result::Ok);
  put("ready", 5);
  put("got", 6);
  // The other connection's uncommitted put at 7 is invisible to store_. store_'s get at the next
  // line therefore takes "got" at 6.
  put(other, "put", 7, true);
  ReadOptions underUnitOfWork;
  underUnitOfWork.underUnitOfWork = true;
  ASSERT_EQ(store_.get("Q", underUnitOfWork).message.body, "got");

  // The second argument caps bodyPrefix: "ready" shows as "read" and the 100 b's as "bbbb". The
  // list follows priority 7,6,5,1 whatever each message's state.
  const std::vector<StoredMessage> dump = *store_.dump("Q", 4);
  ASSERT_EQ(dump.size(), 4u);
  EXPECT_EQ(dump[0].bodyPrefix, "put");
  EXPECT_EQ(dump[0].state, MessageState::PutUncommitted);
  EXPECT_EQ(dump[1].bodyPrefix, "got");
  EXPECT_EQ(dump[1].state, MessageState::GotUncommitted);
  EXPECT_EQ(dump[2].bodyPrefix, "read");
  EXPECT_EQ(dump[2].state, MessageState::Ready);
  EXPECT_EQ(dump[3].bodyPrefix, "bbbb");
  EXPECT_EQ(dump[3].bodySize, 100u);
  EXPECT_EQ(dump[3].label, "L");
  EXPECT_EQ(dump[3].expiresAtMs, 1);
  EXPECT_EQ(dump[3].position.priority, 1);
}

// --- Control state ---

TEST_F(QueueStoreTest, StoppedFlagsAreSharedByConnectionsOfOneStoreOnly) {
  QueueStore other(StoreAddress::manager("QM1"));
  QueueStore otherManager(StoreAddress::manager("QM2"));
  // QM2 and the messageQuing address open stores of their own, so their flags stay clear.
  QueueStore messageQueuing(StoreAddress::messageQueuing());
  EXPECT_FALSE(other.controlState().managerStopped);
  store_.setManagerStopped(true);
  EXPECT_TRUE(other.controlState().managerStopped);
  EXPECT_FALSE(other.controlState().commandServerStopped);
  store_.setCommandServerStopped(true);
  EXPECT_TRUE(other.controlState().commandServerStopped);
  EXPECT_FALSE(otherManager.controlState().managerStopped);
  EXPECT_FALSE(messageQueuing.controlState().managerStopped);
  store_.setManagerStopped(false);
  // The two flags are independent: clearing managerStopped leaves commandServerStopped set.
  EXPECT_FALSE(other.controlState().managerStopped);
  EXPECT_TRUE(other.controlState().commandServerStopped);
  // The value a store reports before any setManagerMaxMessageLength call. After the call, every
  // connection to the same store sees the new value.
  EXPECT_EQ(other.controlState().maxMessageLength, 104857600);
  ASSERT_EQ(store_.setManagerMaxMessageLength(1000), Result::Ok);
  EXPECT_EQ(other.controlState().maxMessageLength, 1000);
}

TEST_F(QueueStoreTest, FaultsMatchByEntryAndQueueAndCountDown) {
  QueueStore other(StoreAddress::manager("QM1"));
  EXPECT_FALSE(other.faultFor("get", "Q"));
  Fault counted;
  counted.entry = "get";
  counted.queue = "Q";
  counted.code = 2033;
  // Applies to "get" on "Q" only, for two uses. anyQueue leaves queue empty and remaining unset,
  // so it matches "get" on any queue with no limit.
  counted.remaining = 2;
  const int64_t countedId = store_.addFault(counted);
  Fault anyQueue;
  anyQueue.entry = "get";
  anyQueue.code = 2009;
  store_.addFault(anyQueue);
  Fault put;
  put.entry = "put";
  put.code = 2053;
  store_.addFault(put);

  // Entries are listed in the order added, with the identity addFault returned, read back through
  // another connection.
  const std::vector<Fault> listed = other.listFaults();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].id, countedId);
  EXPECT_EQ(listed[0].remaining, 2);
  EXPECT_EQ(listed[1].queue, "");
  EXPECT_FALSE(listed[1].remaining);

  // The first matching entry in list order answers, and each use counts its remaining down, as
  // store_ sees at once. After its second use the counted entry is removed, and anyQueue answers
  // next.
  EXPECT_EQ(other.faultFor("get", "Q"), 2033);
  EXPECT_EQ(store_.listFaults()[0].remaining, 1);
  EXPECT_EQ(store_.faultFor("get", "Q"), 2033);
  EXPECT_EQ(other.faultFor("get", "Q"), 2009);  // the counted one is used up and gone
  EXPECT_EQ(other.listFaults().size(), 2u);
  EXPECT_EQ(other.faultFor("get", "R"), 2009);
  EXPECT_EQ(other.faultFor("put", "R"), 2053);
  EXPECT_FALSE(other.faultFor("browse", "Q"));
  // Entry names match exactly and case-sensitively.
  EXPECT_FALSE(other.faultFor("GET", "Q"));

  // Removal matches the queue exactly. "Q" does not remove the entry with an empty queue, but ""
  // removes that one entry.
  EXPECT_EQ(store_.removeFaults("get", "Q"), 0);
  EXPECT_EQ(store_.removeFaults("get", ""), 1);
  EXPECT_FALSE(other.faultFor("get", "Q"));
  EXPECT_EQ(other.faultFor("put", "Q"), 2053);
  // clearFaults returns how many entries it removed, here the one left for "put".
  EXPECT_EQ(store_.clearFaults(), 1);
  EXPECT_FALSE(other.faultFor("put", "Q"));
}

// --- Store files that cannot be used ---

void expectStoreError(const std::function<void()>& open, const std::string& path, const std::string& text) {
  // open must throw a StoreError whose text names the path and the reason and whose cause is
  // Unavailable. Returning normally is a failure, and any other exception type escapes this
  // helper.
  try {
    open();
    ADD_FAILURE() << "no error for " << path;
  } catch (const StoreError& e) {
    EXPECT_THAT(e.what(), HasSubstr(path));
    EXPECT_THAT(e.what(), HasSubstr(text));
    EXPECT_EQ(e.cause(), StoreError::Cause::Unavailable);
  }
}

TEST(QueueStoreFilesTest, CorruptedStoreFile) {
  StoreDir dir;
  { QueueStore store(StoreAddress::manager("QM1")); }
  const std::string path = dir.path() + "/" + StoreAddress::manager("QM1").fileName();
  // With the side files gone, only the overwritten main file is left for SQLite to read.
  std::filesystem::remove(path + "-wal");
  std::filesystem::remove(path + "-shm");
  // 8192 bytes with no valid database header.
  nlx::testing::writeFile(path, std::string(8192, 'G'));
  expectStoreError([] { QueueStore store(StoreAddress::manager("QM1")); }, path, "not a database");
  // A second open only to check the SQLite result code carried by the error. A missing throw was
  // already reported by expectStoreError.
  try {
    QueueStore store(StoreAddress::manager("QM1"));
  } catch (const StoreError& e) {
    EXPECT_EQ(e.sqliteCode(), SQLITE_NOTADB);
  }
}

// A store whose messages SQLite reads as an empty table without complaint,
// while the depth still counts them: every reader says the store is
// damaged, and nothing is removed.
TEST(QueueStoreFilesTest, DamagedMessagesReadAsAnErrorNotAsAnEmptyQueue) {
  StoreDir dir;
  const std::string path = dir.path() + "/" + StoreAddress::manager("QM1").fileName();
  MessageId firstId = 0;
  {
    QueueStore store(StoreAddress::manager("QM1"));
    QueueDefinition definition;
    definition.name = "Q";
    // Raised so the hundred puts below fit.
    definition.maxDepth = 1000;
    ASSERT_EQ(store.createQueue(definition), Result::Ok);
    OutgoingMessage message;
    for (int i = 0; i < 100; ++i) {
      const std::string body = "<M>" + std::to_string(i) + std::string(500, 'x') + "</M>";
      message.body = body;
      const PutResult put = store.put("Q", message, false);
      ASSERT_EQ(put.result, Result::Ok);
      if (i == 0) firstId = put.id;
    }
  }
  // Done on the closed file. The depth recorded for the queue still says 100.
  testing::hideMessages(path);

  QueueStore store(StoreAddress::manager("QM1"));
  EXPECT_EQ(store.queue("Q")->depth, 100);
  ReadOptions underUnitOfWork;
  underUnitOfWork.underUnitOfWork = true;
  // Every read path, including a get under a unit of work, dump and browseNext from above the
  // highest priority (which starts at the beginning). Each must throw a "damaged" StoreError
  // naming the path.
  const std::pair<const char*, std::function<void()>> readers[] = {
      {"get", [&] { store.get("Q", {}); }},
      {"get under a unit of work", [&] { store.get("Q", underUnitOfWork); }},
      {"browse first", [&] { store.browseFirst("Q", {}); }},
      {"browse next", [&] { store.browseNext("Q", Position{kHighestPriority + 1, 0}, {}); }},
      {"get by id", [&] { store.getById("Q", firstId, {}); }},
      {"dump", [&] { store.dump("Q"); }},
  };
  for (const auto& [name, read] : readers) {
    // Names the reader in any failure from the loop body.
    SCOPED_TRACE(name);
    expectStoreError(read, path, "damaged");
  }
  // No reader removed anything, and the failed get under a unit of work left none open.
  EXPECT_EQ(store.queue("Q")->depth, 100);
  EXPECT_FALSE(store.inUnitOfWork());
}

// Looking and reading leave no store file behind; the first call with
// something to keep creates it, and a connection made before that sees it.
TEST(QueueStoreFilesTest, OnlyACallThatKeepsSomethingCreatesTheStore) {
  StoreDir dir;
  const auto fileOf = [&](const std::string& manager) {
    return dir.path() + "/" + StoreAddress::manager(manager).fileName();
  };
  // Opened before any store file exists. It is reused at the end to show that it sees the file a
  // later connection creates.
  QueueStore reader(StoreAddress::manager("QM1"));
  OutgoingMessage message;
  message.body = "x";
  EXPECT_EQ(reader.put("Q", message, false).result, Result::QueueNotFound);
  EXPECT_EQ(reader.get("Q", {}).result, Result::QueueNotFound);
  EXPECT_EQ(reader.browseFirst("Q", {}).result, Result::QueueNotFound);
  EXPECT_EQ(reader.getById("Q", 1, {}).result, Result::QueueNotFound);
  EXPECT_EQ(reader.deleteQueue("Q", true), Result::QueueNotFound);
  EXPECT_EQ(reader.setMaxDepth("Q", 1), Result::QueueNotFound);
  EXPECT_FALSE(reader.dump("Q"));
  EXPECT_FALSE(reader.queue("Q"));
  EXPECT_TRUE(reader.listQueues().empty());
  EXPECT_FALSE(reader.controlState().managerStopped);
  EXPECT_FALSE(reader.faultFor("lqGet", "Q"));
  EXPECT_EQ(reader.clearFaults(), 0);
  reader.commit();
  reader.backOut();
  // Lookups, reads, control-state reads, clearFaults and commit or backOut with nothing open all
  // answer as for an empty store and write nothing.
  EXPECT_FALSE(std::filesystem::exists(fileOf("QM1")));

  const std::pair<const char*, std::function<void(QueueStore&)>> keepers[] = {
      {"QM2", [](QueueStore& s) { s.setManagerStopped(true); }},
      {"QM3", [](QueueStore& s) { s.setCommandServerStopped(true); }},
      {"QM4", [](QueueStore& s) { s.setManagerMaxMessageLength(10); }},
      {"QM5", [](QueueStore& s) { s.addFault({0, "lqGet", "", 2009, 1}); }},
  };
  // Each control-state write on a fresh manager is enough to create that manager's file.
  for (const auto& [manager, keep] : keepers) {
    SCOPED_TRACE(manager);
    QueueStore store(StoreAddress::manager(manager));
    keep(store);
    EXPECT_TRUE(std::filesystem::exists(fileOf(manager)));
  }

  QueueStore writer(StoreAddress::manager("QM1"));
  QueueDefinition definition;
  definition.name = "Q";
  definition.maxDepth = 10;
  ASSERT_EQ(writer.createQueue(definition), Result::Ok);
  EXPECT_TRUE(std::filesystem::exists(fileOf("QM1")));
  ASSERT_EQ(writer.put("Q", message, false).result, Result::Ok);
  // The connection opened before the file existed reads the writer's committed message.
  const ReadResult read = reader.get("Q", {});
  EXPECT_EQ(read.result, Result::Ok);
  EXPECT_EQ(read.message.body, "x");
}

TEST(QueueStoreFilesTest, DirectoryThatIsAFile) {
  StoreDir dir;
  // A regular file where the store directory should be.
  nlx::testing::writeFile(dir.path(), "a file");
  expectStoreError([] { QueueStore store(StoreAddress::messageQueuing()); }, dir.path(), "directory");
  const std::string below = dir.path() + "/below";
  // An explicit store directory below that file also fails, and the error names the directory
  // asked for.
  expectStoreError([&] { QueueStore store(StoreAddress::messageQueuing(), below); }, below, "directory");
}

// A store directory that cannot be written, empty or holding a store: run as
// an unprivileged user in a child, since privileges would write anyway.
TEST(QueueStoreFilesTest, ReadOnlyDirectory) {
  // Run once with an empty directory and once with a store created in it before the permissions
  // change.
  for (const bool withStore : {false, true}) {
    StoreDir dir;
    // Made explicitly so the directory exists even when no store is created in it.
    std::filesystem::create_directory(dir.path());
    if (withStore) {
      QueueStore store(StoreAddress::manager("QM1"));
      QueueDefinition definition;
      definition.name = "Q";
      ASSERT_EQ(store.createQueue(definition), Result::Ok);
    }
    // The parent is opened to others so that a child running as another user can reach the
    // directory. The directory itself is left without write permission.
    ASSERT_EQ(::chmod(dir.parent().path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
    const std::string file = dir.path() + "/" + StoreAddress::manager("QM1").fileName();
    if (withStore) {
      // The store file stays writable only by its owner.
      ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    }
    // Carries the child's error text back to the parent.
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(pipeFds[0]);
      // Running as root would write despite the permissions, so a root child switches to another
      // user and exits with 3 if it cannot.
      if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
      std::string report;
      // Exit codes: 0 for StoreError with cause Unavailable, 2 for another cause, 1 when the store
      // opened or another exception was thrown, 4 when the report could not be written.
      int code = 1;
      try {
        QueueStore store(StoreAddress::manager("QM1"));
        // A query after opening, so the store must be used and not only constructed.
        store.listQueues();
        report = "opened";
      } catch (const StoreError& e) {
        report = e.what();
        code = e.cause() == StoreError::Cause::Unavailable ? 0 : 2;
      } catch (...) {
        report = "other exception";
      }
      if (write(pipeFds[1], report.data(), report.size()) < 0) _exit(4);
      // _exit skips atexit handlers and static destructors, and it leaves the enclosing scope
      // unwound. The copied StoreDir and test state are therefore not torn down in the child.
      _exit(code);
    }
    // The parent closes its write end so that read returns end-of-file once the child exits.
    close(pipeFds[1]);
    std::string report;
    char buffer[512];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, n);
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ::chmod(dir.path().c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << report;
    // The error must name the store directory.
    EXPECT_THAT(report, HasSubstr(dir.path())) << withStore;
  }
}

}  // namespace
}  // namespace nlx::queuestore
