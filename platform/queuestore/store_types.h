#pragma once
// The values that pass in and out of a queue store connection: results,
// queue attributes, messages, read options, faults and control flags.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nlx::queuestore {

// A message's identity, unique within one store database and never reused.
using MessageId = int64_t;

// A put priority or persistence of this value takes the queue's default.
constexpr int32_t kQueueDefault = -1;
// Priorities run from 0 (read last) to this value (read first).
constexpr int32_t kHighestPriority = 255;
// A wait of this value (or any negative value) has no time limit.
constexpr int64_t kWaitForever = -1;
// A body limit of this value reads whole bodies.
constexpr std::size_t kNoBodyLimit = SIZE_MAX;

// What an operation came to. Failures of the store itself are thrown as
// StoreError; these are the answers a queue product turns into its own codes.
enum class Result {
  Ok,
  NoMessage,         // no visible message within the wait
  QueueNotFound,
  QueueExists,       // create: a queue of that name is there already
  QueueNotEmpty,     // delete without purge of a queue that holds messages
  QueueFull,         // put: the queue holds its maximum depth
  TooBigForQueue,    // put: body longer than the queue's maximum message length
  TooBigForManager,  // put: body longer than the store's (manager's) maximum message length
  BodyTooBig,        // read: body longer than the caller's limit; nothing was consumed
  MessageGone,       // get by identity: that message is no longer there to take
  InvalidName,       // an empty queue name
  InvalidValue,      // a negative depth or length, or a priority above kHighestPriority
};

// A short English name of the result ("queue full"), for logs and tools.
const char* resultText(Result result);

// A queue as it is created: the attributes that the queue products keep.
struct QueueDefinition {
  std::string name;            // unique in the database, not empty
  std::string label;           // free text; several queues may share one
  std::string alternateName;   // alternate (cluster) name
  std::string remoteManager;   // empty for a local queue
  std::string pathName;        // the path under which the Message Queuing side knows it
  bool transactional = false;  // kept for the products; the store treats every queue alike
  int64_t maxDepth = 5000;              // puts beyond this many messages answer QueueFull
  int64_t maxMessageLength = 4194304;   // longest body the queue takes, in bytes
  int32_t defaultPriority = 0;          // used for puts with kQueueDefault; 0 to kHighestPriority
  int32_t defaultPersistence = 0;       // used for puts with kQueueDefault
};

// A queue as the store holds it.
struct QueueInfo : QueueDefinition {
  std::string instanceId;     // GUID-like text, fixed at creation ("0c4e…-…")
  int64_t createTimeMs = 0;   // milliseconds since 1970 (UTC)
  int64_t modifyTimeMs = 0;   // last change of an attribute, milliseconds since 1970
  // Messages on the queue: ready ones, uncommitted puts and uncommitted gets
  // alike, and expired ones not yet removed; kept in step with every change.
  int64_t depth = 0;
  int64_t bytesUsed = 0;      // sum of the body sizes of those messages
};

// A message to put. Body and label are only read during the call.
struct OutgoingMessage {
  std::string_view body;
  std::string_view label;
  int32_t priority = kQueueDefault;       // higher first, up to kHighestPriority; negative: the queue's default
  int32_t persistence = kQueueDefault;    // negative: the queue's default
  std::optional<int64_t> expiresAtMs;     // absolute, milliseconds since 1970; none: never
};

// A place in a queue's reading order: higher priority first, then lower
// sequence (first in, first out). A message's sequence is its identity. A
// browse cursor is the position of the last message browsed.
struct Position {
  int32_t priority = 0;
  int64_t sequence = 0;
};

// How a read behaves.
struct ReadOptions {
  int64_t waitMs = 0;                      // 0: answer at once; negative: wait without limit
  std::size_t bodyLimit = kNoBodyLimit;    // the longest body the caller takes
  bool acceptTruncated = false;            // a longer body is cut to bodyLimit instead of refused
  bool underUnitOfWork = false;            // gets only: take the message inside the unit of work
};

// A message as read. After BodyTooBig every field but the body is filled.
struct ReceivedMessage {
  MessageId id = 0;
  Position position;                   // priority and sequence
  std::string label;
  int32_t persistence = 0;
  std::optional<int64_t> expiresAtMs;
  std::string body;                    // the whole body, or its first bodyLimit bytes when truncated
  uint64_t bodySize = 0;               // the real length of the body
  bool truncated = false;              // body holds less than bodySize bytes
};

struct ReadResult {
  Result result = Result::NoMessage;
  ReceivedMessage message;             // meaningful for Ok and BodyTooBig
};

struct PutResult {
  Result result = Result::Ok;
  MessageId id = 0;                    // the new message's identity when Ok
};

// Where a message stands with respect to units of work.
enum class MessageState {
  Ready,           // visible to readers
  PutUncommitted,  // put inside a unit of work not yet committed: invisible
  GotUncommitted,  // taken inside a unit of work not yet committed: invisible
};

// A message as a dump shows it, whatever its state.
struct StoredMessage {
  MessageId id = 0;
  Position position;
  MessageState state = MessageState::Ready;
  std::string label;
  int32_t persistence = 0;
  std::optional<int64_t> expiresAtMs;
  uint64_t bodySize = 0;
  std::string bodyPrefix;              // the first bytes of the body
};

// An injected failure: the next calls of product entry point `entry` on
// `queue` (empty: any queue) answer `code`; with `remaining`, only that many.
struct Fault {
  int64_t id = 0;                      // assigned by the store
  std::string entry;
  std::string queue;
  int32_t code = 0;
  std::optional<int64_t> remaining;
};

// The control state of one store database (a queue manager, or the Message
// Queuing side), shared by every process.
struct ControlState {
  bool managerStopped = false;
  bool commandServerStopped = false;
  int64_t maxMessageLength = 104857600;  // the manager's limit on a body, in bytes
};

}  // namespace nlx::queuestore
