// The message-queuing service as a program uses it: through the shim, which
// loads the service's shared object named by $NLX_MSGQUEUING_LIBRARY. Each
// test has a store directory of its own.

#include "platform/msgqueuing/msgqueuing.h"

#include <gtest/gtest.h>
#include <chrono>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/testing/temp_dir.h"
#include "platform/queuestore/queue_store.h"

namespace nlx::msgqueuing {
namespace {

// The properties of one call, added one at a time.
class PropertyList {
 public:
  // Appends the id and a zero-initialised value whose only field set is its type, so ids_ and
  // values_ stay index-aligned and value(i) later reads the i-th property added. Returning *this
  // lets calls chain. A value left at MQ_TYPE_EMPTY serves as a slot for the service to fill.
  PropertyList& add(MQPropertyId id, MQValueType type) {
    MQPropertyValue value{};
    value.type = type;
    ids_.push_back(id);
    values_.push_back(value);
    return *this;
  }
  PropertyList& byte(MQPropertyId id, uint8_t byte) {
    // back() is the value add() just pushed, so the payload lands on the property being added.
    add(id, MQ_TYPE_BYTE).values_.back().byteValue = byte;
    return *this;
  }
  PropertyList& uint32(MQPropertyId id, uint32_t number) {
    add(id, MQ_TYPE_UINT32).values_.back().uint32Value = number;
    return *this;
  }
  PropertyList& wide(MQPropertyId id, const char16_t* text) {
    // Only the pointer is stored, so the text must stay alive until the call that uses get() has
    // returned.
    add(id, MQ_TYPE_WIDE_STRING).values_.back().wideString = text;
    return *this;
  }
  PropertyList& bytes(MQPropertyId id, std::string& buffer) {
    // Points the vector at the string's own storage, with the current size as its length. On a
    // receive this is the buffer the service writes the body into, so the string must not be
    // resized or destroyed before the call returns. The parameter is a non-const reference because
    // data() must give a writable pointer.
    add(id, MQ_TYPE_BYTE_VECTOR).values_.back().byteVector = {static_cast<uint32_t>(buffer.size()),
                                                              reinterpret_cast<uint8_t*>(buffer.data())};
    return *this;
  }
  // An untyped slot that asks the service to fill in the value with whatever type it chooses.
  PropertyList& empty(MQPropertyId id) { return add(id, MQ_TYPE_EMPTY); }

  MQProperties* get() {
    // Rebuilt on every call from the vectors' current data pointers. A later add() can reallocate
    // the vectors and leave a previously returned block pointing at freed memory, so call get()
    // after the last add and just before the service call.
    properties_ = {static_cast<uint32_t>(ids_.size()), ids_.data(), values_.data()};
    return &properties_;
  }
  // at() throws std::out_of_range for an index past the properties added, rather than reading
  // beyond the vector.
  MQPropertyValue& value(std::size_t index) { return values_.at(index); }

 private:
  // ids_[i] and values_[i] describe the same property; only add() pushes to them, and it always
  // pushes to both.
  std::vector<MQPropertyId> ids_;
  std::vector<MQPropertyValue> values_;
  // Holds the count and pointers that get() hands out; it stays valid only as long as this list
  // does.
  MQProperties properties_{};
};

// Takes a text the service allocated and frees it.
std::u16string takeServiceString(MQPropertyValue& value) {
  // A value of any other type gives a placeholder text, so a comparison fails visibly instead of
  // reading the wrong member of the value.
  if (value.type != MQ_TYPE_SERVICE_STRING) return u"<not a service string>";
  // The text is copied up to its terminator before the service's memory is freed on the next line.
  std::u16string text(value.serviceString);
  MQFreeMemory(value.serviceString);
  // Marking the slot empty makes a second call return the placeholder instead of freeing the same
  // memory twice.
  value.type = MQ_TYPE_EMPTY;
  return text;
}

// One send's settings. Without a priority, send() omits the priority property and the queue's
// default applies. Both time limits default to INFINITE.
struct Outgoing {
  std::string body;
  std::u16string label = u"ZMB Message";
  std::optional<uint8_t> priority;
  uint32_t timeToReachQueue = INFINITE;
  uint32_t timeToBeReceived = INFINITE;
};

// Which fields hold data depends on result, as the trailing notes say. bodySize is filled for an
// overflow too, so a caller can learn the size the body needs. priority stays -1 unless the
// receive succeeded.
struct Received {
  HRESULT result = MQ_OK;
  std::string body;        // when MQ_OK
  uint32_t bodySize = 0;   // when MQ_OK or MQ_ERROR_BUFFER_OVERFLOW
  std::u16string label;    // when MQ_OK
  int priority = -1;       // when MQ_OK
};

// Defaults give a plain receive with no cursor and no transaction, a 4096-byte buffer and a 0 ms
// wait that returns at once on an empty queue. Tests fill it with designated initialisers, which
// must follow this declaration order, e.g. {.action, .cursor, .timeoutMs}.
struct ReceiveCall {
  uint32_t action = MQ_ACTION_RECEIVE;
  MQCursorHandle cursor{};
  ITransaction* transaction = nullptr;
  uint32_t room = 4096;
  uint32_t timeoutMs = 0;
};

// Fixture that routes every call through the shim into the library named at build time and into a
// queue store inside a temporary directory of its own.
class MessageQueuingTest : public ::testing::Test {
 protected:
  // dir_ is already constructed when this body runs, so its path is available. Overwriting both
  // variables points each test at its own directory.
  MessageQueuingTest() {
    ::setenv("NLX_MSGQUEUING_LIBRARY", MSGQUEUING_LIBRARY, 1);
    ::setenv("NLX_QUEUE_DIR", dir_.path().c_str(), 1);
  }
  // Only the store directory variable is removed; the library variable stays set for the next
  // test, which sets it again.
  ~MessageQueuingTest() override { ::unsetenv("NLX_QUEUE_DIR"); }

  // Creates ".\<label>" labelled `label` and returns its format name.
  std::u16string createQueue(const std::u16string& label, bool transactional = false) {
    // A label of "ORDERS" gives the path name ".\ORDERS", on the local machine.
    const std::u16string path = u".\\" + label;
    PropertyList properties;
    // Both pointers refer to strings that live until the function returns, which is after the
    // create call.
    properties.wide(PROPID_Q_PATHNAME, path.c_str()).wide(PROPID_Q_LABEL, label.c_str());
    // Without this byte the property is absent, and the test expects the queue's transaction
    // column to read 0.
    if (transactional) properties.byte(PROPID_Q_TRANSACTION, MQ_TRANSACTIONAL);
    char16_t formatName[256];
    // In-out length, counted in char16_t units: the capacity on the way in, the length written on
    // the way out.
    uint32_t length = 256;
    const HRESULT created = MQCreateQueue(properties.get(), formatName, &length);
    // EXPECT rather than ASSERT, because gtest's ASSERT cannot be used in a function that returns
    // a value. On failure the empty format name makes the caller's later calls fail.
    EXPECT_EQ(created, MQ_OK);
    return created == MQ_OK ? std::u16string(formatName) : u"";
  }

  MQQueueHandle openQueue(const std::u16string& formatName, uint32_t access) {
    MQQueueHandle queue{};
    // A failed open still returns the zero-initialised handle, and later calls on it then fail.
    EXPECT_EQ(MQOpenQueue(formatName.c_str(), access, MQ_DENY_NONE, &queue), MQ_OK);
    return queue;
  }

  // The message is taken by value because bytes() needs a writable string, and the caller's copy
  // is left untouched. Every send is marked recoverable and carries both time limits explicitly.
  HRESULT send(MQQueueHandle queue, Outgoing message, ITransaction* transaction = nullptr) {
    PropertyList properties;
    properties.bytes(PROPID_M_BODY, message.body)
        .wide(PROPID_M_LABEL, message.label.c_str())
        .byte(PROPID_M_DELIVERY, MQ_DELIVERY_RECOVERABLE)
        .uint32(PROPID_M_TIME_TO_BE_RECEIVED, message.timeToBeReceived)
        .uint32(PROPID_M_TIME_TO_REACH_QUEUE, message.timeToReachQueue);
    // Added only when set, so a message without a priority is ranked with the queue's default.
    if (message.priority) properties.byte(PROPID_M_PRIORITY, *message.priority);
    // get() is called after the last add, so the block's pointers match the final vectors.
    return MQSendMessage(queue, properties.get(), transaction);
  }

  // Sends a body with the default label, priority and time limits.
  HRESULT sendBody(MQQueueHandle queue, const std::string& body, ITransaction* transaction = nullptr) {
    Outgoing message;
    message.body = body;
    return send(queue, message, transaction);
  }

  Received receive(MQQueueHandle queue, const ReceiveCall& call = {}) {
    // Zero-filled buffer of call.room bytes for the service to write the body into.
    std::string buffer(call.room, '\0');
    PropertyList properties;
    // The order is fixed: 0 body, 1 body size, 2 label, 3 priority. The value() indices below rely
    // on it.
    properties.bytes(PROPID_M_BODY, buffer).empty(PROPID_M_BODY_SIZE).empty(PROPID_M_LABEL).empty(PROPID_M_PRIORITY);
    Received received;
    received.result =
        MQReceiveMessage(queue, call.timeoutMs, call.action, properties.get(), call.cursor, call.transaction);
    // Read whenever the service filled the size, which includes MQ_ERROR_BUFFER_OVERFLOW. A
    // 100000-byte body received into 1000 bytes still reports 100000 here.
    if (properties.value(1).type == MQ_TYPE_UINT32) received.bodySize = properties.value(1).uint32Value;
    if (received.result == MQ_OK) {
      // The buffer has room bytes but only the first bodySize hold the body. An 11-byte body in
      // the default 4096-byte buffer yields those 11 bytes, embedded NULs included.
      received.body = buffer.substr(0, received.bodySize);
      // The label comes back as service memory; takeServiceString copies it and frees it.
      received.label = takeServiceString(properties.value(2));
      received.priority = properties.value(3).byteValue;
    }
    return received;
  }

  // The bodies a receive gets until the queue is empty.
  std::vector<std::string> drain(MQQueueHandle queue) {
    std::vector<std::string> bodies;
    // Each receive uses the default 0 ms wait, so the loop ends at the first result other than
    // MQ_OK, normally MQ_ERROR_IO_TIMEOUT once the queue is empty.
    for (Received received = receive(queue); received.result == MQ_OK; received = receive(queue)) {
      bodies.push_back(received.body);
    }
    return bodies;
  }

  // One temporary directory per fixture instance, so queues never carry over from one test to the
  // next.
  testing::TempDir dir_;
};

// --- Queues, the directory and a message's way through ---

TEST_F(MessageQueuingTest, CreateLookUpOpenSendAndReceive) {
  // Creates ".\ORDERS", a non-transactional queue, through the fixture.
  const std::u16string formatName = createQueue(u"ORDERS");

  // The directory finds the queue by label, with its instance and transaction columns.
  MQPropertyRestriction byLabel{};
  // A single equality restriction on the label; only queues labelled exactly "ORDERS" match.
  byLabel.relation = MQ_RELATION_EQUAL;
  byLabel.id = PROPID_Q_LABEL;
  byLabel.value.type = MQ_TYPE_WIDE_STRING;
  byLabel.value.wideString = u"ORDERS";
  const MQRestriction restriction{1, &byLabel};
  // Each row comes back as two values in this column order: the instance, then the transaction
  // flag.
  const MQPropertyId columnIds[] = {PROPID_Q_INSTANCE, PROPID_Q_TRANSACTION};
  const MQColumnSet columns{2, columnIds};
  MQLocateHandle locate{};
  ASSERT_EQ(MQLocateBegin(&restriction, &columns, &locate), MQ_OK);
  MQPropertyValue row[2]{};
  // count is in-out: the number of values the row array can hold, then the number written.
  uint32_t count = 2;
  ASSERT_EQ(MQLocateNext(locate, &count, row), MQ_OK);
  ASSERT_EQ(count, 2u);
  // The queue was created without a transaction property, so its flag reads 0.
  EXPECT_EQ(row[1].type, MQ_TYPE_BYTE);
  EXPECT_EQ(row[1].byteValue, 0);
  // The instance is service memory; it is copied here and freed.
  const std::u16string instance = takeServiceString(row[0]);
  // The previous call overwrote count, so the capacity must be set again before the next call.
  count = 2;
  EXPECT_EQ(MQLocateNext(locate, &count, row), MQ_OK);
  // An exhausted search still returns MQ_OK and signals the end with a count of 0.
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(MQLocateEnd(locate), MQ_OK);

  // The instance and the path name lead to the format name that creation gave.
  char16_t byInstance[256];
  uint32_t length = 256;
  ASSERT_EQ(MQInstanceToFormatName(instance.c_str(), byInstance, &length), MQ_OK);
  EXPECT_EQ(std::u16string(byInstance), formatName);
  // The reported length includes the terminating zero.
  EXPECT_EQ(length, formatName.size() + 1);
  char16_t byPath[256];
  length = 256;
  ASSERT_EQ(MQPathNameToFormatName(u".\\ORDERS", byPath, &length), MQ_OK);
  EXPECT_EQ(std::u16string(byPath), formatName);

  const MQQueueHandle sender = openQueue(formatName, MQ_SEND_ACCESS);
  Outgoing message;
  // The explicit length keeps the embedded NUL: "first" (5) + NUL (1) + "line" (4) + newline (1) =
  // 11 bytes.
  message.body = std::string("first\0line\n", 11);
  // A non-ASCII character checks that the label survives the trip as UTF-16.
  message.label = u"ZMB Message \u00e9";
  message.priority = 5;
  ASSERT_EQ(send(sender, message), MQ_OK);

  const MQQueueHandle receiver = openQueue(formatName, MQ_RECEIVE_ACCESS);
  const Received received = receive(receiver);
  ASSERT_EQ(received.result, MQ_OK);
  EXPECT_EQ(received.body, message.body);
  EXPECT_EQ(received.bodySize, 11u);
  EXPECT_EQ(received.label, message.label);
  EXPECT_EQ(received.priority, 5);
  // With the default 0 ms wait, the now-empty queue answers at once with a timeout.
  EXPECT_EQ(receive(receiver).result, MQ_ERROR_IO_TIMEOUT);
  EXPECT_EQ(MQCloseQueue(sender), MQ_OK);
  EXPECT_EQ(MQCloseQueue(receiver), MQ_OK);
}

TEST_F(MessageQueuingTest, LabelSearchFindsEveryQueueOfThatLabelAndNoOther) {
  const std::u16string first = createQueue(u"SHARED");
  createQueue(u"OTHER");
  PropertyList second;
  // A second queue under the same label, transactional, next to "OTHER", which must not match.
  second.wide(PROPID_Q_PATHNAME, u".\\SECOND").wide(PROPID_Q_LABEL, u"SHARED").byte(PROPID_Q_TRANSACTION, 1);
  char16_t formatName[256];
  uint32_t length = 256;
  ASSERT_EQ(MQCreateQueue(second.get(), formatName, &length), MQ_OK);

  MQPropertyRestriction byLabel{};
  byLabel.relation = MQ_RELATION_EQUAL;
  byLabel.id = PROPID_Q_LABEL;
  byLabel.value.type = MQ_TYPE_WIDE_STRING;
  byLabel.value.wideString = u"SHARED";
  const MQRestriction restriction{1, &byLabel};
  // Each row is two values: the path name, then the transaction flag.
  const MQPropertyId columnIds[] = {PROPID_Q_PATHNAME, PROPID_Q_TRANSACTION};
  const MQColumnSet columns{2, columnIds};
  MQLocateHandle locate{};
  ASSERT_EQ(MQLocateBegin(&restriction, &columns, &locate), MQ_OK);
  // Room for one and a half rows takes one row at a time.
  MQPropertyValue values[3]{};
  std::vector<std::pair<std::u16string, int>> rows;
  // Capped at three calls: two rows are expected, then a call with a count of 0 ends the loop.
  for (int call = 0; call < 3; ++call) {
    // A capacity of 3 values fits one two-value row but not two, so each call is expected to
    // return exactly 2.
    uint32_t count = 3;
    ASSERT_EQ(MQLocateNext(locate, &count, values), MQ_OK);
    if (count == 0) break;
    ASSERT_EQ(count, 2u);
    // The path name is service memory and is freed as the pair is built.
    rows.emplace_back(takeServiceString(values[0]), values[1].byteValue);
  }
  // A capacity of 1 cannot hold even one two-value row, so the call is refused.
  uint32_t tooSmall = 1;
  EXPECT_EQ(MQLocateNext(locate, &tooSmall, values), MQ_ERROR_RESULT_BUFFER_TOO_SMALL);
  EXPECT_EQ(MQLocateEnd(locate), MQ_OK);
  // A handle that has been ended once is no longer valid.
  EXPECT_EQ(MQLocateEnd(locate), MQ_ERROR_INVALID_HANDLE);
  // rows is compared as a vector, so the order matters: the queues come back in the order they
  // were created.
  const std::vector<std::pair<std::u16string, int>> expected = {{u".\\SHARED", 0}, {u".\\SECOND", 1}};
  EXPECT_EQ(rows, expected);
}

TEST_F(MessageQueuingTest, QueuePropertiesAsCreated) {
  // The clock the store stamps with: time() reads a coarser clock that can
  // still show the second before at a second\'s edge.
  const auto before = static_cast<uint32_t>(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
  const std::u16string formatName = createQueue(u"PAYMENTS", true);
  const auto after = static_cast<uint32_t>(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
  PropertyList properties;
  // The service overwrites the typed placeholders (byte 0, uint32 0) and fills the empty slots
  // with types of its own.
  properties.empty(PROPID_Q_PATHNAME)
      .empty(PROPID_Q_LABEL)
      .byte(PROPID_Q_TRANSACTION, 0)
      .uint32(PROPID_Q_CREATE_TIME, 0)
      .empty(PROPID_Q_MODIFY_TIME);
  ASSERT_EQ(MQGetQueueProperties(formatName.c_str(), properties.get()), MQ_OK);
  EXPECT_EQ(takeServiceString(properties.value(0)), u".\\PAYMENTS");
  EXPECT_EQ(takeServiceString(properties.value(1)), u"PAYMENTS");
  EXPECT_EQ(properties.value(2).byteValue, MQ_TRANSACTIONAL);
  ASSERT_EQ(properties.value(3).type, MQ_TYPE_UINT32);
  // The creation time must fall within [before, after], both in whole seconds.
  EXPECT_GE(properties.value(3).uint32Value, before);
  EXPECT_LE(properties.value(3).uint32Value, after);
  ASSERT_EQ(properties.value(4).type, MQ_TYPE_UINT32);
  // Nothing has changed the queue since it was created, so its modify time equals its creation
  // time.
  EXPECT_EQ(properties.value(4).uint32Value, properties.value(3).uint32Value);
}

TEST_F(MessageQueuingTest, ExistingAndMissingQueues) {
  const std::u16string formatName = createQueue(u"ORDERS");
  PropertyList again;
  again.wide(PROPID_Q_PATHNAME, u".\\ORDERS").wide(PROPID_Q_LABEL, u"ANOTHER");
  char16_t buffer[256];
  uint32_t length = 256;
  // The path name is already taken; a different label does not make this a new queue.
  EXPECT_EQ(MQCreateQueue(again.get(), buffer, &length), MQ_ERROR_QUEUE_EXISTS);

  length = 256;
  EXPECT_EQ(MQPathNameToFormatName(u".\\NOWHERE", buffer, &length), MQ_ERROR_QUEUE_NOT_FOUND);
  // Opened before the delete, to show below what an existing handle sees afterwards.
  const MQQueueHandle sender = openQueue(formatName, MQ_SEND_ACCESS);
  ASSERT_EQ(MQDeleteQueue(formatName.c_str()), MQ_OK);
  MQQueueHandle queue{};
  // After the delete, opening, deleting again and reading properties each report the queue as not
  // found.
  EXPECT_EQ(MQOpenQueue(formatName.c_str(), MQ_RECEIVE_ACCESS, MQ_DENY_NONE, &queue), MQ_ERROR_QUEUE_NOT_FOUND);
  EXPECT_EQ(MQDeleteQueue(formatName.c_str()), MQ_ERROR_QUEUE_NOT_FOUND);
  PropertyList pathName;
  pathName.empty(PROPID_Q_PATHNAME);
  EXPECT_EQ(MQGetQueueProperties(formatName.c_str(), pathName.get()), MQ_ERROR_QUEUE_NOT_FOUND);
  // A handle opened before the queue went answers for the queue's absence.
  EXPECT_EQ(sendBody(sender, "late"), MQ_ERROR_QUEUE_DELETED);
  // The same path name can be created again, as another queue.
  EXPECT_NE(createQueue(u"ORDERS"), formatName);
}

TEST_F(MessageQueuingTest, HandlesAreClosedOnce) {
  const std::u16string formatName = createQueue(u"ORDERS");
  const MQQueueHandle queue = openQueue(formatName, MQ_RECEIVE_ACCESS);
  MQCursorHandle cursor{};
  // Closing a cursor twice fails the second time, and the closed cursor is then refused as a
  // handle for a peek.
  ASSERT_EQ(MQCreateCursor(queue, &cursor), MQ_OK);
  EXPECT_EQ(MQCloseCursor(cursor), MQ_OK);
  EXPECT_EQ(MQCloseCursor(cursor), MQ_ERROR_INVALID_HANDLE);
  EXPECT_EQ(receive(queue, {.action = MQ_ACTION_PEEK_CURRENT, .cursor = cursor}).result, MQ_ERROR_INVALID_HANDLE);

  ASSERT_EQ(MQCreateCursor(queue, &cursor), MQ_OK);
  // A new cursor is opened on the queue before the queue itself is closed.
  EXPECT_EQ(MQCloseQueue(queue), MQ_OK);
  EXPECT_EQ(MQCloseQueue(queue), MQ_ERROR_INVALID_HANDLE);
  // Closing the queue closed its cursor too.
  EXPECT_EQ(MQCloseCursor(cursor), MQ_ERROR_INVALID_HANDLE);
  // A closed queue handle is refused for a receive as well as for a send.
  EXPECT_EQ(receive(queue).result, MQ_ERROR_INVALID_HANDLE);
  EXPECT_EQ(sendBody(queue, "x"), MQ_ERROR_INVALID_HANDLE);
}

// --- Order, time limits and waits ---

TEST_F(MessageQueuingTest, HigherPriorityFirstAndTheQueueDefaultInTheMiddle) {
  const std::u16string formatName = createQueue(u"ORDERS");
  const MQQueueHandle sender = openQueue(formatName, MQ_SEND_ACCESS);
  // The optional priorities cover a message with no priority property, which takes the queue's
  // default.
  const std::pair<const char*, std::optional<uint8_t>> sent[] = {
      {"low", 1}, {"default", std::nullopt}, {"top", 7}, {"three", 3}, {"zero", 0}, {"four", 4}};
  for (const auto& [body, priority] : sent) {
    Outgoing message;
    message.body = body;
    message.priority = priority;
    ASSERT_EQ(send(sender, message), MQ_OK) << body;
  }
  const MQQueueHandle receiver = openQueue(formatName, MQ_RECEIVE_ACCESS);
  // Highest priority first. Per these expectations, the default ranks after 4 and before 3, and
  // equal priorities keep sending order.
  const std::vector<std::string> expected = {"top", "four", "default", "three", "low", "zero"};
  EXPECT_EQ(drain(receiver), expected);
}

TEST_F(MessageQueuingTest, MessageExpiresAtTheEarlierTimeLimit) {
  struct Case {
    uint32_t timeToReachQueue;
    uint32_t timeToBeReceived;
    bool expired;
  };
  // Either limit at 0 expires the message; INFINITE and the nonzero finite value both leave it
  // receivable. An expired message leaves nothing behind for the next case.
  const Case cases[] = {{INFINITE, INFINITE, false}, {0, INFINITE, true},   {INFINITE, 0, true},
                        {0, 3600, true},             {3600, 0, true},       {3600, 3600, false},
                        {INFINITE, 3600, false},     {3600, INFINITE, false}};
  const std::u16string formatName = createQueue(u"ORDERS");
  const MQQueueHandle sender = openQueue(formatName, MQ_SEND_ACCESS);
  const MQQueueHandle receiver = openQueue(formatName, MQ_RECEIVE_ACCESS);
  for (const Case& c : cases) {
    Outgoing message;
    message.body = "timed";
    message.timeToReachQueue = c.timeToReachQueue;
    message.timeToBeReceived = c.timeToBeReceived;
    ASSERT_EQ(send(sender, message), MQ_OK);
    // Sent and received with a 0 ms wait, so a live message is taken at once and an expired one
    // gives a timeout. Each case leaves the queue empty for the next.
    EXPECT_EQ(receive(receiver).result, c.expired ? MQ_ERROR_IO_TIMEOUT : MQ_OK)
        << c.timeToReachQueue << " / " << c.timeToBeReceived;
  }
}

TEST_F(MessageQueuingTest, ReceiveWaitsForAMessage) {
  const std::u16string formatName = createQueue(u"ORDERS");
  const MQQueueHandle receiver = openQueue(formatName, MQ_RECEIVE_ACCESS);
  // A 20 ms wait on an empty queue ends in a timeout.
  EXPECT_EQ(receive(receiver, {.timeoutMs = 20}).result, MQ_ERROR_IO_TIMEOUT);
  MQCursorHandle cursor{};
  ASSERT_EQ(MQCreateCursor(receiver, &cursor), MQ_OK);
  // A peek through a new cursor on the empty queue also waits its 20 ms and times out.
  EXPECT_EQ(receive(receiver, {.action = MQ_ACTION_PEEK_CURRENT, .cursor = cursor, .timeoutMs = 20}).result,
            MQ_ERROR_IO_TIMEOUT);

  // Without a time limit the receive returns when another thread sends.
  Received received;
  // received is captured by reference and written only by this thread; join() below orders that
  // write before the reads that follow it.
  std::thread waiting([&] { received = receive(receiver, {.timeoutMs = INFINITE}); });
  // The pause makes it likely the receive is already waiting when the send arrives; with an
  // INFINITE wait the test passes either way.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const MQQueueHandle sender = openQueue(formatName, MQ_SEND_ACCESS);
  EXPECT_EQ(sendBody(sender, "awaited"), MQ_OK);
  // Without join() the checks below could read received while the thread still writes it.
  waiting.join();
  EXPECT_EQ(received.result, MQ_OK);
  EXPECT_EQ(received.body, "awaited");
}

// --- Cursors ---

class CursorTest : public MessageQueuingTest {
 protected:
  // Every cursor test starts with ".\ORDERS", one send handle, one receive handle and a cursor on
  // the receive handle. The ASSERT ends the test if the cursor cannot be created.
  void SetUp() override {
    formatName_ = createQueue(u"ORDERS");
    sender_ = openQueue(formatName_, MQ_SEND_ACCESS);
    receiver_ = openQueue(formatName_, MQ_RECEIVE_ACCESS);
    ASSERT_EQ(MQCreateCursor(receiver_, &cursor_), MQ_OK);
  }

  // Peeks through the cursor with the given action, with room as the buffer size.
  Received peek(uint32_t action, uint32_t room = 4096) {
    return receive(receiver_, {.action = action, .cursor = cursor_, .room = room});
  }
  // The default action, MQ_ACTION_RECEIVE, together with the cursor, takes the message the cursor
  // stands on.
  Received receiveAtCursor(uint32_t room = 4096) { return receive(receiver_, {.cursor = cursor_, .room = room}); }

  std::u16string formatName_;
  MQQueueHandle sender_{};
  MQQueueHandle receiver_{};
  MQCursorHandle cursor_{};
};

TEST_F(CursorTest, PeekPeekReceivePeek) {
  for (const char* body : {"A", "B", "C", "D"}) ASSERT_EQ(sendBody(sender_, body), MQ_OK);
  // A new cursor's first peek-current lands on the front message. Peeking neither removes the
  // message nor moves the cursor, so the second peek sees A again.
  EXPECT_EQ(peek(MQ_ACTION_PEEK_CURRENT).body, "A");
  EXPECT_EQ(peek(MQ_ACTION_PEEK_CURRENT).body, "A");
  // Peek-next moves the cursor to B, and the receive then takes B.
  EXPECT_EQ(peek(MQ_ACTION_PEEK_NEXT).body, "B");
  EXPECT_EQ(receiveAtCursor().body, "B");
  // The cursor stays where B was: the current message is gone, the next is C.
  EXPECT_EQ(peek(MQ_ACTION_PEEK_CURRENT).result, MQ_ERROR_MESSAGE_ALREADY_RECEIVED);
  EXPECT_EQ(receiveAtCursor().result, MQ_ERROR_MESSAGE_ALREADY_RECEIVED);
  EXPECT_EQ(peek(MQ_ACTION_PEEK_NEXT).body, "C");
  EXPECT_EQ(peek(MQ_ACTION_PEEK_NEXT).body, "D");
  // With a 0 ms wait, peeking past the last message times out at once.
  EXPECT_EQ(peek(MQ_ACTION_PEEK_NEXT).result, MQ_ERROR_IO_TIMEOUT);
  // Peeking past the end did not move the cursor off D.
  EXPECT_EQ(peek(MQ_ACTION_PEEK_CURRENT).body, "D");
  const std::vector<std::string> left = {"A", "C", "D"};
  // Only B was taken; A, C and D are still there in sending order.
  EXPECT_EQ(drain(receiver_), left);
}

TEST_F(CursorTest, ReceiveAtTheCursorTakesThatMessageByIdentity) {
  ASSERT_EQ(sendBody(sender_, "browsed"), MQ_OK);
  ASSERT_EQ(sendBody(sender_, "after"), MQ_OK);
  // The peek places the cursor on "browsed", which is the front message at this point.
  EXPECT_EQ(peek(MQ_ACTION_PEEK_CURRENT).body, "browsed");
  // A message that goes ahead of the browsed one does not change what the
  // cursor stands on.
  Outgoing urgent;
  urgent.body = "urgent";
  urgent.priority = 7;
  // Priority 7 puts "urgent" ahead of both earlier messages.
  ASSERT_EQ(send(sender_, urgent), MQ_OK);
  EXPECT_EQ(receiveAtCursor().body, "browsed");
  const std::vector<std::string> left = {"urgent", "after"};
  // The drain takes "urgent" before "after" because of its priority.
  EXPECT_EQ(drain(receiver_), left);
}

TEST_F(CursorTest, MessageTakenByAnotherHandleIsGoneUnderTheCursor) {
  ASSERT_EQ(sendBody(sender_, "only"), MQ_OK);
  EXPECT_EQ(peek(MQ_ACTION_PEEK_CURRENT).body, "only");
  const MQQueueHandle other = openQueue(formatName_, MQ_RECEIVE_ACCESS);
  // A second receive handle takes the message the cursor stands on.
  EXPECT_EQ(receive(other).body, "only");
  // The cursor still stands on the removed message, so both a peek and a receive there report it
  // as already received.
  EXPECT_EQ(peek(MQ_ACTION_PEEK_CURRENT).result, MQ_ERROR_MESSAGE_ALREADY_RECEIVED);
  EXPECT_EQ(receiveAtCursor().result, MQ_ERROR_MESSAGE_ALREADY_RECEIVED);
}

TEST_F(CursorTest, ReceiveWithAFreshCursorTakesTheFirstMessage) {
  ASSERT_EQ(sendBody(sender_, "first"), MQ_OK);
  ASSERT_EQ(sendBody(sender_, "second"), MQ_OK);
  // A receive through a new cursor takes the front message.
  EXPECT_EQ(receiveAtCursor().body, "first");
  // Peek-next then returns the message after the one that was taken.
  EXPECT_EQ(peek(MQ_ACTION_PEEK_NEXT).body, "second");
}

TEST_F(CursorTest, PeekNextWithoutACursorIsIllegal) {
  ASSERT_EQ(sendBody(sender_, "A"), MQ_OK);
  // Peek-next needs a cursor. Action 7 is refused with the same error.
  EXPECT_EQ(receive(receiver_, {.action = MQ_ACTION_PEEK_NEXT}).result, MQ_ERROR_ILLEGAL_CURSOR_ACTION);
  EXPECT_EQ(receive(receiver_, {.action = 7}).result, MQ_ERROR_ILLEGAL_CURSOR_ACTION);
  // Peek-current without a cursor reads the front message and leaves it in the queue.
  EXPECT_EQ(receive(receiver_, {.action = MQ_ACTION_PEEK_CURRENT}).body, "A");
}

// A peek tells each message's identity; the removal by identity takes
// exactly that message, wherever it stands and whatever came ahead of it.
TEST_F(CursorTest, RemovalByLookupIdTakesExactlyTheMessagePeeked) {
  for (const char* body : {"A", "B", "C"}) ASSERT_EQ(sendBody(sender_, body), MQ_OK);
  // Asks only for the body size and the lookup id; no body buffer is passed. Slot 1 holds the
  // 64-bit id.
  auto peekId = [&](uint32_t action) {
    PropertyList properties;
    properties.empty(PROPID_M_BODY_SIZE).empty(PROPID_M_LOOKUPID);
    EXPECT_EQ(MQReceiveMessage(receiver_, 0, action, properties.get(), cursor_, nullptr), MQ_OK);
    return properties.value(1).uint64Value;
  };
  // a is A's identity, and b, reached by peek-next, is B's.
  const uint64_t a = peekId(MQ_ACTION_PEEK_CURRENT);
  const uint64_t b = peekId(MQ_ACTION_PEEK_NEXT);
  EXPECT_NE(a, b);
  Outgoing urgent;
  urgent.body = "urgent";
  urgent.priority = 7;
  ASSERT_EQ(send(sender_, urgent), MQ_OK);

  // The 16-byte buffer is large enough for every body here. On failure the HRESULT is returned as
  // text, so one string comparison checks either outcome.
  auto removeById = [&](uint64_t id, ITransaction* transaction = nullptr) {
    std::string buffer(16, '\0');
    PropertyList properties;
    properties.bytes(PROPID_M_BODY, buffer).empty(PROPID_M_BODY_SIZE);
    const HRESULT result =
        MQReceiveMessageByLookupId(receiver_, id, MQ_LOOKUP_RECEIVE_CURRENT, properties.get(), transaction);
    return result == MQ_OK ? buffer.substr(0, properties.value(1).uint32Value) : std::to_string(result);
  };
  EXPECT_EQ(removeById(a), "A");
  // Once A has been removed, its identity finds nothing.
  EXPECT_EQ(removeById(a), std::to_string(MQ_ERROR_MESSAGE_NOT_FOUND));
  PropertyList none;
  // MQ_ACTION_RECEIVE is not accepted as a lookup action; the refused call leaves B in place.
  EXPECT_EQ(MQReceiveMessageByLookupId(receiver_, b, MQ_ACTION_RECEIVE, none.get(), nullptr),
            MQ_ERROR_ILLEGAL_CURSOR_ACTION);
  EXPECT_EQ(removeById(b), "B");
  const std::vector<std::string> left = {"urgent", "C"};
  // "urgent" comes first because of its priority, and C was never touched.
  EXPECT_EQ(drain(receiver_), left);
}

// --- Bodies larger than the buffer ---

TEST_F(CursorTest, BodyOverTheBufferConsumesNothingAndMovesNoCursor) {
  const std::string small = "small";
  const std::string large(100000, 'L');
  ASSERT_EQ(sendBody(sender_, small), MQ_OK);
  ASSERT_EQ(sendBody(sender_, large), MQ_OK);

  // A receive without a cursor.
  const MQQueueHandle other = openQueue(formatName_, MQ_RECEIVE_ACCESS);
  // 4 bytes cannot hold the 5-byte "small", so the receive reports an overflow and takes nothing.
  EXPECT_EQ(receive(other, {.room = 4}).result, MQ_ERROR_BUFFER_OVERFLOW);
  // The same receive, repeated, still finds "small" and reports the 5 bytes it needs.
  EXPECT_EQ(receive(other, {.room = 4}).bodySize, small.size());

  // Peeks with the cursor: the cursor stays before the first message, then on it.
  Received overflow = peek(MQ_ACTION_PEEK_CURRENT, 4);
  EXPECT_EQ(overflow.result, MQ_ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(overflow.bodySize, small.size());
  EXPECT_EQ(peek(MQ_ACTION_PEEK_NEXT).body, small);
  // The cursor now stands on "small". A peek-next into 1000 bytes reaches the 100000-byte body,
  // overflows, and leaves the cursor where it was.
  overflow = peek(MQ_ACTION_PEEK_NEXT, 1000);
  EXPECT_EQ(overflow.result, MQ_ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(overflow.bodySize, large.size());
  EXPECT_EQ(peek(MQ_ACTION_PEEK_CURRENT).body, small);
  // A buffer of exactly the body's size is enough.
  EXPECT_EQ(peek(MQ_ACTION_PEEK_NEXT, large.size()).body, large);

  // A receive at the cursor.
  overflow = receiveAtCursor(1000);
  EXPECT_EQ(overflow.result, MQ_ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(overflow.bodySize, large.size());
  EXPECT_EQ(peek(MQ_ACTION_PEEK_CURRENT, large.size()).body, large);
  EXPECT_EQ(receiveAtCursor(large.size()).body, large);
  // The other handle takes "small" with a buffer of exactly 5 bytes.
  EXPECT_EQ(receive(other, {.room = static_cast<uint32_t>(small.size())}).body, small);
  // Both messages have now been taken, one through each handle.
  EXPECT_EQ(receive(other).result, MQ_ERROR_IO_TIMEOUT);
}

// --- Transactions ---

TEST_F(MessageQueuingTest, TransactionSendsAreInvisibleUntilCommit) {
  const std::u16string formatName = createQueue(u"PAYMENTS", true);
  const MQQueueHandle sender = openQueue(formatName, MQ_SEND_ACCESS);
  const MQQueueHandle receiver = openQueue(formatName, MQ_RECEIVE_ACCESS);
  ITransaction* transaction = nullptr;
  ASSERT_EQ(MQBeginTransaction(&transaction), MQ_OK);
  // Three sends inside one open transaction.
  for (const char* body : {"one", "two", "three"}) ASSERT_EQ(sendBody(sender, body, transaction), MQ_OK);
  // Until the commit, neither a receive nor a peek sees the messages.
  EXPECT_EQ(receive(receiver).result, MQ_ERROR_IO_TIMEOUT);
  EXPECT_EQ(receive(receiver, {.action = MQ_ACTION_PEEK_CURRENT}).result, MQ_ERROR_IO_TIMEOUT);
  ASSERT_EQ(transaction->Commit(), MQ_OK);
  // A committed transaction refuses a second commit and any further send.
  EXPECT_EQ(transaction->Commit(), MQ_ERROR_TRANSACTION_SEQUENCE);
  EXPECT_EQ(sendBody(sender, "late", transaction), MQ_ERROR_TRANSACTION_SEQUENCE);
  // Release returns the reference count that remains, 0 here.
  EXPECT_EQ(transaction->Release(), 0u);
  const std::vector<std::string> expected = {"one", "two", "three"};
  // The committed messages arrive in the order they were sent.
  EXPECT_EQ(drain(receiver), expected);
}

TEST_F(MessageQueuingTest, AbortPutsReceivedMessagesBackInTheirPlace) {
  const std::u16string formatName = createQueue(u"PAYMENTS", true);
  const MQQueueHandle sender = openQueue(formatName, MQ_SEND_ACCESS);
  ITransaction* filling = nullptr;
  ASSERT_EQ(MQBeginTransaction(&filling), MQ_OK);
  // A committed filling transaction puts A to D on the transactional queue.
  for (const char* body : {"A", "B", "C", "D"}) ASSERT_EQ(sendBody(sender, body, filling), MQ_OK);
  ASSERT_EQ(filling->Commit(), MQ_OK);
  filling->Release();

  const MQQueueHandle receiver = openQueue(formatName, MQ_RECEIVE_ACCESS);
  const MQQueueHandle other = openQueue(formatName, MQ_RECEIVE_ACCESS);
  ITransaction* draining = nullptr;
  ASSERT_EQ(MQBeginTransaction(&draining), MQ_OK);
  // A is taken inside the transaction.
  EXPECT_EQ(receive(receiver, {.transaction = draining}).body, "A");
  MQCursorHandle cursor{};
  ASSERT_EQ(MQCreateCursor(receiver, &cursor), MQ_OK);
  // With A held by the transaction, a new cursor's peek-current lands on B.
  EXPECT_EQ(receive(receiver, {.action = MQ_ACTION_PEEK_CURRENT, .cursor = cursor}).body, "B");
  EXPECT_EQ(receive(receiver, {.action = MQ_ACTION_PEEK_NEXT, .cursor = cursor}).body, "C");
  // The receive at the cursor takes C, inside the same transaction.
  EXPECT_EQ(receive(receiver, {.cursor = cursor, .transaction = draining}).body, "C");
  // Another handle sees what the transaction holds as gone.
  EXPECT_EQ(receive(other, {.action = MQ_ACTION_PEEK_CURRENT}).body, "B");
  ASSERT_EQ(draining->Abort(), MQ_OK);
  // An aborted transaction cannot be aborted again.
  EXPECT_EQ(draining->Abort(), MQ_ERROR_TRANSACTION_SEQUENCE);
  draining->Release();
  const std::vector<std::string> expected = {"A", "B", "C", "D"};
  // The abort returned A and C to their original places, so all four come back in sending order.
  EXPECT_EQ(drain(other), expected);
}

TEST_F(MessageQueuingTest, ReleaseWithoutCommitUndoesTheTransaction) {
  const std::u16string formatName = createQueue(u"PAYMENTS", true);
  const MQQueueHandle sender = openQueue(formatName, MQ_SEND_ACCESS);
  const MQQueueHandle receiver = openQueue(formatName, MQ_RECEIVE_ACCESS);
  ITransaction* transaction = nullptr;
  ASSERT_EQ(MQBeginTransaction(&transaction), MQ_OK);
  ASSERT_EQ(sendBody(sender, "kept", transaction), MQ_OK);
  ASSERT_EQ(transaction->Commit(), MQ_OK);
  // "kept" is committed before the second transaction begins.
  transaction->Release();

  // The pointer is reused for a new transaction.
  ASSERT_EQ(MQBeginTransaction(&transaction), MQ_OK);
  ASSERT_EQ(sendBody(sender, "dropped", transaction), MQ_OK);
  EXPECT_EQ(receive(receiver, {.transaction = transaction}).body, "kept");
  // Released without a commit, the transaction undoes both its send of "dropped" and its receive
  // of "kept".
  transaction->Release();
  // Only "kept" is left.
  EXPECT_EQ(drain(receiver), std::vector<std::string>{"kept"});
}

TEST_F(MessageQueuingTest, TransactionUsageMustFitTheQueue) {
  // The transactional queue is created and opened for sending in one line; its format name is not
  // kept.
  const MQQueueHandle transactional = openQueue(createQueue(u"PAYMENTS", true), MQ_SEND_ACCESS);
  const std::u16string plainFormatName = createQueue(u"ORDERS");
  const MQQueueHandle plain = openQueue(plainFormatName, MQ_SEND_ACCESS);
  ITransaction* transaction = nullptr;
  ASSERT_EQ(MQBeginTransaction(&transaction), MQ_OK);
  // A transactional queue refuses a send outside a transaction, and a plain queue refuses one
  // inside a transaction.
  EXPECT_EQ(sendBody(transactional, "outside"), MQ_ERROR_TRANSACTION_USAGE);
  EXPECT_EQ(sendBody(plain, "inside", transaction), MQ_ERROR_TRANSACTION_USAGE);
  // Committing after a refused send still succeeds, with nothing to commit.
  ASSERT_EQ(transaction->Commit(), MQ_OK);
  transaction->Release();
  // The refused send left nothing on the plain queue.
  EXPECT_EQ(drain(openQueue(plainFormatName, MQ_RECEIVE_ACCESS)), std::vector<std::string>{});
}

TEST_F(MessageQueuingTest, SendsTheQueueCannotTakeLeaveNothingBehind) {
  const std::u16string formatName = createQueue(u"ORDERS");
  const MQQueueHandle sender = openQueue(formatName, MQ_SEND_ACCESS);
  // A new queue takes bodies of up to 4 MiB.
  EXPECT_EQ(sendBody(sender, std::string(4194305, 'x')), MQ_ERROR_ILLEGAL_PROPERTY_SIZE);
  // 4194304 bytes, exactly 4 MiB, is accepted; one byte more is refused.
  EXPECT_EQ(sendBody(sender, std::string(4194304, 'x')), MQ_OK);
  // Opens the store directly in the fixture's directory to change a queue setting the shim does
  // not expose.
  queuestore::QueueStore store(queuestore::StoreAddress::messageQueuing(), dir_.path());
  // The store names the queue by its narrow path name. A depth of 1 is already reached by the 4
  // MiB message.
  ASSERT_EQ(store.setMaxDepth(".\\ORDERS", 1), queuestore::Result::Ok);
  // A full queue refuses the send.
  EXPECT_EQ(sendBody(sender, "one too many"), MQ_ERROR_QUEUE_NOT_AVAILABLE);
  const MQQueueHandle receiver = openQueue(formatName, MQ_RECEIVE_ACCESS);
  // The buffer must hold the whole 4 MiB body, so the room matches it exactly.
  EXPECT_EQ(receive(receiver, {.room = 4194304}).bodySize, 4194304u);
  // Neither refused send left a message behind.
  EXPECT_EQ(receive(receiver).result, MQ_ERROR_IO_TIMEOUT);
}

// --- Management ---

TEST_F(MessageQueuingTest, ManagementInformationCountsTheMessages) {
  const std::u16string formatName = createQueue(u"ORDERS");
  const MQQueueHandle sender = openQueue(formatName, MQ_SEND_ACCESS);
  // Two bodies of 5 and 3 bytes; the used quota is expected to be their sum, 8.
  ASSERT_EQ(sendBody(sender, "12345"), MQ_OK);
  ASSERT_EQ(sendBody(sender, "123"), MQ_OK);

  // Every management property but 15, all for the service to fill.
  PropertyList properties;
  // Ids 1 to 24 except 15 give 23 empty slots.
  for (MQPropertyId id = 1; id <= 24; ++id) {
    if (id != 15) properties.empty(id);
  }
  const std::u16string object = u"queue=" + formatName;
  ASSERT_EQ(MQMgmtGetInfo(u".", object.c_str(), properties.get()), MQ_OK);
  // The slots follow id order with 15 skipped: ids below 15 sit at id-1, the rest at id-2. Id 16
  // is at index 14.
  auto valueOf = [&](MQPropertyId id) -> MQPropertyValue& { return properties.value(id < 15 ? id - 1 : id - 2); };
  ASSERT_EQ(valueOf(PROPID_MGMT_QUEUE_MESSAGE_COUNT).type, MQ_TYPE_UINT32);
  EXPECT_EQ(valueOf(PROPID_MGMT_QUEUE_MESSAGE_COUNT).uint32Value, 2u);
  ASSERT_EQ(valueOf(PROPID_MGMT_QUEUE_USED_QUOTA).type, MQ_TYPE_UINT32);
  EXPECT_EQ(valueOf(PROPID_MGMT_QUEUE_USED_QUOTA).uint32Value, 8u);
  // Each of these comes back as non-empty text in service memory, freed as it is read.
  for (MQPropertyId text : {PROPID_MGMT_QUEUE_TYPE, PROPID_MGMT_QUEUE_LOCATION, PROPID_MGMT_QUEUE_STATE}) {
    EXPECT_FALSE(takeServiceString(valueOf(text)).empty()) << text;
  }
  // Property 1 is expected to stay untouched, left empty by the service.
  EXPECT_EQ(valueOf(1).type, MQ_TYPE_EMPTY);

  const MQQueueHandle receiver = openQueue(formatName, MQ_RECEIVE_ACCESS);
  ASSERT_EQ(receive(receiver).result, MQ_OK);
  PropertyList count;
  count.empty(PROPID_MGMT_QUEUE_MESSAGE_COUNT);
  // A null machine name is accepted like "." and reads the local machine. After one receive, one
  // message remains.
  ASSERT_EQ(MQMgmtGetInfo(nullptr, object.c_str(), count.get()), MQ_OK);
  EXPECT_EQ(count.value(0).uint32Value, 1u);

  // A machine other than the local one is not found.
  EXPECT_EQ(MQMgmtGetInfo(u"ELSEWHERE", object.c_str(), count.get()), MQ_ERROR_MACHINE_NOT_FOUND);
  ASSERT_EQ(MQDeleteQueue(formatName.c_str()), MQ_OK);
  // Information about a deleted queue is refused with the generic error.
  EXPECT_EQ(MQMgmtGetInfo(u".", object.c_str(), count.get()), MQ_ERROR);
}

// --- What callers get wrong ---

TEST_F(MessageQueuingTest, NamesThatNameNoQueue) {
  const std::u16string formatName = createQueue(u"ORDERS");
  // A high surrogate with no low surrogate after it is not valid UTF-16.
  const char16_t loneSurrogate[] = {u'.', u'\\', 0xD800, 0};
  struct Case {
    const char16_t* formatName;
    HRESULT opened;
  };
  // A path name, a bare "INSTANCE=", an empty or null name and invalid UTF-16 are all malformed.
  // Only the well-formed instance that names no queue reaches the lookup, which reports not found.
  const Case formatNames[] = {{u"", MQ_ERROR_ILLEGAL_FORMATNAME},
                              {u"INSTANCE=", MQ_ERROR_ILLEGAL_FORMATNAME},
                              {u".\\ORDERS", MQ_ERROR_ILLEGAL_FORMATNAME},
                              {loneSurrogate, MQ_ERROR_ILLEGAL_FORMATNAME},
                              {nullptr, MQ_ERROR_ILLEGAL_FORMATNAME},
                              {u"INSTANCE=00000000-0000-0000-0000-000000000000", MQ_ERROR_QUEUE_NOT_FOUND}};
  for (const Case& c : formatNames) {
    MQQueueHandle queue{};
    EXPECT_EQ(MQOpenQueue(c.formatName, MQ_RECEIVE_ACCESS, MQ_DENY_NONE, &queue), c.opened);
  }
  struct PathCase {
    const char16_t* pathName;
    HRESULT result;
  };
  // Each path name must be "<machine>\<queue>" with a non-empty queue name; a well-formed name for
  // another machine is reported as machine not found.
  const PathCase pathNames[] = {{u"ORDERS", MQ_ERROR_ILLEGAL_QUEUE_PATHNAME},
                                {u".\\", MQ_ERROR_ILLEGAL_QUEUE_PATHNAME},
                                {u"\\ORDERS", MQ_ERROR_ILLEGAL_QUEUE_PATHNAME},
                                {u"", MQ_ERROR_ILLEGAL_QUEUE_PATHNAME},
                                {loneSurrogate, MQ_ERROR_ILLEGAL_QUEUE_PATHNAME},
                                {u"ELSEWHERE\\ORDERS", MQ_ERROR_MACHINE_NOT_FOUND}};
  for (const PathCase& c : pathNames) {
    char16_t buffer[256];
    uint32_t length = 256;
    EXPECT_EQ(MQPathNameToFormatName(c.pathName, buffer, &length), c.result);
    PropertyList properties;
    // The null check only guards against a null pointer; every case here sets the path name.
    if (c.pathName != nullptr) properties.wide(PROPID_Q_PATHNAME, c.pathName);
    length = 256;
    // Creating the queue gives the same result as looking up its path name.
    EXPECT_EQ(MQCreateQueue(properties.get(), buffer, &length), c.result);
  }
  // A format name buffer that is too small is told with the length needed.
  char16_t shortBuffer[8];
  uint32_t length = 8;
  // 8 characters cannot hold the format name. The call fails and sets length to the size needed,
  // terminator included.
  EXPECT_EQ(MQPathNameToFormatName(u".\\ORDERS", shortBuffer, &length), MQ_ERROR_USER_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, formatName.size() + 1);
}

TEST_F(MessageQueuingTest, PropertiesOfTheWrongKindAreRefused) {
  const std::u16string formatName = createQueue(u"ORDERS");
  const MQQueueHandle sender = openQueue(formatName, MQ_SEND_ACCESS);
  const MQQueueHandle receiver = openQueue(formatName, MQ_RECEIVE_ACCESS);
  // body outlives the lambdas that capture it by reference.
  std::string body = "body";
  const char16_t loneSurrogate[] = {0xDC00, 0};
  // Each case adds one property that is wrong in value, type or place for a send to an otherwise
  // valid body property.
  const std::vector<std::pair<const char*, std::function<void(PropertyList&)>>> sends = {
      {"priority 8", [](PropertyList& p) { p.byte(PROPID_M_PRIORITY, 8); }},
      {"priority as 32 bits", [](PropertyList& p) { p.uint32(PROPID_M_PRIORITY, 1); }},
      {"delivery 2", [](PropertyList& p) { p.byte(PROPID_M_DELIVERY, 2); }},
      {"label as bytes", [&](PropertyList& p) { p.bytes(PROPID_M_LABEL, body); }},
      {"label not UTF-16", [&](PropertyList& p) { p.wide(PROPID_M_LABEL, loneSurrogate); }},
      {"body as text", [](PropertyList& p) { p.wide(PROPID_M_BODY, u"text"); }},
      {"body size on a send", [](PropertyList& p) { p.uint32(PROPID_M_BODY_SIZE, 4); }},
      {"time limit as a byte", [](PropertyList& p) { p.byte(PROPID_M_TIME_TO_REACH_QUEUE, 1); }},
      {"queue property", [](PropertyList& p) { p.byte(PROPID_Q_TRANSACTION, 1); }},
  };
  for (const auto& [name, fill] : sends) {
    PropertyList properties;
    properties.bytes(PROPID_M_BODY, body);
    fill(properties);
    // The case's name is printed with a failure to show which property was accepted.
    EXPECT_EQ(MQSendMessage(sender, properties.get(), nullptr), MQ_ERROR_INVALID_PROPERTY) << name;
  }
  // A null property list is refused with the generic error.
  EXPECT_EQ(MQSendMessage(sender, nullptr, nullptr), MQ_ERROR);

  // The refused sends left the queue empty; this message is the one the refused receives must not
  // take.
  ASSERT_EQ(sendBody(sender, "untouched"), MQ_OK);
  // On a receive the label must be a slot for the service to fill, the body size must not be typed
  // as a byte, and a time limit is refused.
  const std::vector<std::pair<const char*, std::function<void(PropertyList&)>>> receives = {
      {"label as a caller's text", [](PropertyList& p) { p.wide(PROPID_M_LABEL, u"mine"); }},
      {"body size as a byte", [](PropertyList& p) { p.byte(PROPID_M_BODY_SIZE, 0); }},
      {"time limit", [](PropertyList& p) { p.empty(PROPID_M_TIME_TO_BE_RECEIVED); }},
  };
  for (const auto& [name, fill] : receives) {
    PropertyList properties;
    fill(properties);
    // 0 ms wait, no cursor, no transaction.
    EXPECT_EQ(MQReceiveMessage(receiver, 0, MQ_ACTION_RECEIVE, properties.get(), {}, nullptr),
              MQ_ERROR_INVALID_PROPERTY)
        << name;
  }
  PropertyList queueProperties;
  // A path name given as a byte is refused when reading queue properties.
  queueProperties.byte(PROPID_Q_PATHNAME, 0);
  EXPECT_EQ(MQGetQueueProperties(formatName.c_str(), queueProperties.get()), MQ_ERROR_INVALID_PROPERTY);
  PropertyList management;
  // Id 25 lies past the 1–24 range the management test reads, and is refused.
  management.empty(25);
  const std::u16string object = u"queue=" + formatName;
  EXPECT_EQ(MQMgmtGetInfo(u".", object.c_str(), management.get()), MQ_ERROR_INVALID_PROPERTY);
  // Nothing was taken by the refused receives.
  EXPECT_EQ(drain(receiver), std::vector<std::string>{"untouched"});
}

TEST_F(MessageQueuingTest, AccessModesKeepSendAndReceiveApart) {
  const std::u16string formatName = createQueue(u"ORDERS");
  const MQQueueHandle sender = openQueue(formatName, MQ_SEND_ACCESS);
  const MQQueueHandle receiver = openQueue(formatName, MQ_RECEIVE_ACCESS);
  // A handle opened for receiving cannot send, and one opened for sending can neither receive nor
  // open a cursor.
  EXPECT_EQ(sendBody(receiver, "x"), MQ_ERROR_ACCESS_DENIED);
  EXPECT_EQ(receive(sender).result, MQ_ERROR_ACCESS_DENIED);
  MQCursorHandle cursor{};
  EXPECT_EQ(MQCreateCursor(sender, &cursor), MQ_ERROR_ACCESS_DENIED);
  MQQueueHandle queue{};
  // Access 3 is refused, and so is share mode 1.
  EXPECT_EQ(MQOpenQueue(formatName.c_str(), 3, MQ_DENY_NONE, &queue), MQ_ERROR);
  EXPECT_EQ(MQOpenQueue(formatName.c_str(), MQ_RECEIVE_ACCESS, 1, &queue), MQ_ERROR);
}

// --- Injected faults and a store that cannot be used ---

TEST_F(MessageQueuingTest, InjectedFaultsReachTheCaller) {
  // Each case runs on a queue of its own, ready for any call; the fault is
  // injected after the set-up, for the queue's label or path name or for any queue.
  struct Ready {
    // Handles opened before the fault is injected, so that each case's call can be made on a ready
    // queue.
    std::u16string label;
    std::u16string formatName;
    MQQueueHandle sender{};
    MQQueueHandle receiver{};
    MQCursorHandle cursor{};
    MQLocateHandle locate{};
    ITransaction* transaction = nullptr;
  };
  struct Case {
    const char* entry;
    // The scope is matched against the fault's queue key built below.
    const char* queue;  // "label", "path" or "" (any queue)
    std::function<HRESULT(Ready&)> call;
  };
  const MQPropertyId instanceColumn[] = {PROPID_Q_INSTANCE};
  const MQColumnSet columns{1, instanceColumn};
  // The restriction points into ready.label and lives only for this call, which is all
  // MQLocateBegin needs it for here.
  auto locate = [&](Ready& ready, MQLocateHandle* handle) {
    MQPropertyRestriction byLabel{};
    byLabel.relation = MQ_RELATION_EQUAL;
    byLabel.id = PROPID_Q_LABEL;
    byLabel.value.type = MQ_TYPE_WIDE_STRING;
    byLabel.value.wideString = ready.label.c_str();
    const MQRestriction restriction{1, &byLabel};
    return MQLocateBegin(&restriction, &columns, handle);
  };
  // One case per entry point of the shim, plus Commit and Abort on the transaction.
  const Case cases[] = {
      {"MQLocateBegin", "label", [&](Ready& r) { MQLocateHandle h{}; return locate(r, &h); }},
      {"MQLocateNext", "label",
       [](Ready& r) {
         MQPropertyValue value{};
         uint32_t count = 1;
         return MQLocateNext(r.locate, &count, &value);
       }},
      {"MQLocateEnd", "label", [](Ready& r) { return MQLocateEnd(r.locate); }},
      {"MQInstanceToFormatName", "path",
       [](Ready& r) {
         char16_t buffer[256];
         uint32_t length = 256;
         // Everything after the first '=' in the format name is passed as the instance.
         const std::u16string instance = r.formatName.substr(r.formatName.find(u'=') + 1);
         return MQInstanceToFormatName(instance.c_str(), buffer, &length);
       }},
      {"MQPathNameToFormatName", "path",
       [](Ready& r) {
         char16_t buffer[256];
         uint32_t length = 256;
         return MQPathNameToFormatName((u".\\" + r.label).c_str(), buffer, &length);
       }},
      {"MQGetQueueProperties", "label",
       [](Ready& r) {
         PropertyList properties;
         properties.empty(PROPID_Q_TRANSACTION);
         return MQGetQueueProperties(r.formatName.c_str(), properties.get());
       }},
      {"MQCreateQueue", "path",
       [](Ready& r) {
         PropertyList properties;
         const std::u16string path = u".\\" + r.label;
         properties.wide(PROPID_Q_PATHNAME, path.c_str());
         char16_t buffer[256];
         uint32_t length = 256;
         return MQCreateQueue(properties.get(), buffer, &length);
       }},
      {"MQDeleteQueue", "label", [](Ready& r) { return MQDeleteQueue(r.formatName.c_str()); }},
      {"MQOpenQueue", "path",
       [](Ready& r) {
         MQQueueHandle queue{};
         return MQOpenQueue(r.formatName.c_str(), MQ_SEND_ACCESS, MQ_DENY_NONE, &queue);
       }},
      {"MQCloseQueue", "label", [](Ready& r) { return MQCloseQueue(r.sender); }},
      {"MQSendMessage", "path", [this](Ready& r) { return sendBody(r.sender, "x"); }},
      {"MQReceiveMessage", "label", [this](Ready& r) { return receive(r.receiver).result; }},
      {"MQReceiveMessageByLookupId", "path",
       [](Ready& r) {
         PropertyList none;
         return MQReceiveMessageByLookupId(r.receiver, 1, MQ_LOOKUP_RECEIVE_CURRENT, none.get(), nullptr);
       }},
      {"MQCreateCursor", "label",
       [](Ready& r) {
         MQCursorHandle cursor{};
         return MQCreateCursor(r.receiver, &cursor);
       }},
      {"MQCloseCursor", "path", [](Ready& r) { return MQCloseCursor(r.cursor); }},
      {"MQBeginTransaction", "",
       [](Ready&) {
         ITransaction* transaction = nullptr;
         const HRESULT begun = MQBeginTransaction(&transaction);
         // A transaction that was begun is released, so the case leaves nothing open.
         if (begun == MQ_OK) transaction->Release();
         return begun;
       }},
      {"MQMgmtGetInfo", "label",
       [](Ready& r) {
         PropertyList properties;
         properties.empty(PROPID_MGMT_QUEUE_MESSAGE_COUNT);
         return MQMgmtGetInfo(u".", (u"queue=" + r.formatName).c_str(), properties.get());
       }},
      {"Commit", "", [](Ready& r) { return r.transaction->Commit(); }},
      {"Abort", "", [](Ready& r) { return r.transaction->Abort(); }},
  };
  // A direct store handle on the same directory, used to inject faults and remove them.
  queuestore::QueueStore store(queuestore::StoreAddress::messageQueuing(), dir_.path());
  // Each case increments this before injecting, so every case expects a distinct result code.
  int32_t code = static_cast<int32_t>(0xC00E0069);
  int number = 0;
  for (const Case& c : cases) {
    Ready ready;
    // Labels run QA, QB and so on, one letter per case; 19 cases end at QS.
    ready.label = u"Q" + std::u16string(1, static_cast<char16_t>(u'A' + number++));
    ready.formatName = createQueue(ready.label);
    ready.sender = openQueue(ready.formatName, MQ_SEND_ACCESS);
    ready.receiver = openQueue(ready.formatName, MQ_RECEIVE_ACCESS);
    // One waiting message gives the receive and lookup cases something to act on.
    ASSERT_EQ(sendBody(ready.sender, "waiting"), MQ_OK);
    ASSERT_EQ(MQCreateCursor(ready.receiver, &ready.cursor), MQ_OK);
    ASSERT_EQ(locate(ready, &ready.locate), MQ_OK);
    ASSERT_EQ(MQBeginTransaction(&ready.transaction), MQ_OK);
    // Narrows each char16_t to char, which keeps these ASCII labels intact.
    const std::string label(ready.label.begin(), ready.label.end());
    // "label" keys the fault to "QA", "path" to ".\QA", and "" to any queue.
    const std::string queue = std::string(c.queue) == "label" ? label : std::string(c.queue) == "path" ? ".\\" + label : "";
    // A fault for another queue is not this one's.
    store.addFault({0, c.entry, "elsewhere", code - 1, std::nullopt});
    // A fault with a count of 1 and the new code. The call must return exactly this code.
    store.addFault({0, c.entry, queue, ++code, 1});
    EXPECT_EQ(c.call(ready), code) << c.entry;
    // removeFaults finding 0 to remove shows the one-shot fault was used up.
    EXPECT_EQ(store.removeFaults(c.entry, queue), 0) << c.entry << ": the fault was not used up";
    // Clears the decoy before the next case.
    store.clearFaults();
    // Clean-up results are not checked.
    ready.transaction->Release();
    MQCloseQueue(ready.sender);
    MQCloseQueue(ready.receiver);
    MQLocateEnd(ready.locate);
  }
}

TEST_F(MessageQueuingTest, StoreThatCannotBeUsedIsAFailureNotACrash) {
  const std::u16string formatName = createQueue(u"ORDERS");
  // Opened while the store is usable, before the store directory is changed.
  const MQQueueHandle receiver = openQueue(formatName, MQ_RECEIVE_ACCESS);
  // The file name the store's database uses inside its directory.
  const std::string fileName = queuestore::StoreAddress::messageQueuing().fileName();
  struct Case {
    const char* name;
    std::function<std::string()> prepare;  // returns the store directory to use
  };
  const Case cases[] = {
      {"directory that is a file",
       [&] {
         // A regular file stands where a directory is expected.
         testing::writeFile(dir_.file("plain"), "not a directory");
         return dir_.file("plain");
       }},
      {"database that is no database",
       [&] {
         std::filesystem::create_directory(dir_.file("garbage"));
         // A database file of 8192 'x' bytes in an otherwise valid directory.
         testing::writeFile(dir_.file("garbage") + "/" + fileName, std::string(8192, 'x'));
         return dir_.file("garbage");
       }},
  };
  for (const Case& c : cases) {
    ::setenv("NLX_QUEUE_DIR", c.prepare().c_str(), 1);
    PropertyList properties;
    properties.wide(PROPID_Q_PATHNAME, u".\\ORDERS");
    char16_t buffer[256];
    uint32_t length = 256;
    EXPECT_EQ(MQCreateQueue(properties.get(), buffer, &length), MQ_ERROR_SERVICE_NOT_AVAILABLE) << c.name;
    EXPECT_EQ(MQPathNameToFormatName(u".\\ORDERS", buffer, &length), MQ_ERROR_SERVICE_NOT_AVAILABLE) << c.name;
    MQQueueHandle queue{};
    EXPECT_EQ(MQOpenQueue(formatName.c_str(), MQ_RECEIVE_ACCESS, MQ_DENY_NONE, &queue),
              MQ_ERROR_SERVICE_NOT_AVAILABLE)
        << c.name;
    ITransaction* transaction = nullptr;
    EXPECT_EQ(MQBeginTransaction(&transaction), MQ_ERROR_SERVICE_NOT_AVAILABLE) << c.name;
  }
  // A handle opened before keeps its own connection.
  ::setenv("NLX_QUEUE_DIR", dir_.path().c_str(), 1);
  // The handle opened earlier still works: the empty queue times out normally.
  EXPECT_EQ(receive(receiver).result, MQ_ERROR_IO_TIMEOUT);
}

// --- Several processes ---

TEST_F(MessageQueuingTest, MessagesSentByAnotherProcessArriveInOrder) {
  const std::u16string formatName = createQueue(u"ORDERS");
  const MQQueueHandle receiver = openQueue(formatName, MQ_RECEIVE_ACCESS);
  constexpr int kMessages = 50;
  // The child inherits the parent's handles but uses none of them.
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // The child uses no connection of its parent's: it opens its own handle.
    MQQueueHandle sender{};
    bool sent = MQOpenQueue(formatName.c_str(), MQ_SEND_ACCESS, MQ_DENY_NONE, &sender) == MQ_OK;
    // Sends stop at the first failure, and the exit status reports it.
    for (int i = 0; sent && i < kMessages; ++i) sent = sendBody(sender, std::to_string(i)) == MQ_OK;
    // _Exit skips atexit handlers and static destructors, so the child never returns into gtest to
    // run further tests or tear down the fixture the parent still uses.
    std::_Exit(sent ? 0 : 1);
  }
  std::vector<std::string> bodies;
  // At most 50 receives; any result other than MQ_OK stops the loop.
  for (int i = 0; i < kMessages; ++i) {
    // A bounded wait, so that a child that failed ends the test.
    const Received received = receive(receiver, {.timeoutMs = 30000});
    if (received.result != MQ_OK) break;
    bodies.push_back(received.body);
  }
  int status = 0;
  // Reaping the child also collects its exit status.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::vector<std::string> expected;
  for (int i = 0; i < kMessages; ++i) expected.push_back(std::to_string(i));
  // The receiver must get "0" to "49" in the order the child sent them.
  EXPECT_EQ(bodies, expected);
}

}  // namespace
}  // namespace nlx::msgqueuing
