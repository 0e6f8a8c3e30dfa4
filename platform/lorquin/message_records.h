#pragma once
// The records callers pass, read into what the queue store understands, and
// the fields of a message written back. Every reader checks the record's tag
// and version first and trusts no length or value it was given; a refusal
// comes back as the completion to answer, with nothing read.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/lorquin/completion.h"
#include "platform/lorquin/lorquin_api.h"
#include "platform/queuestore/store_types.h"

namespace nlx::lorquin {

// The manager a connect names: `name` is NUL-terminated, at most
// LQ_NAME_LENGTH bytes before trailing blanks are dropped; empty (or blank)
// is the default manager.
Completion readManagerName(const char* name, std::string& manager);
// Connect options: null, a wrong tag or version, or unknown options are refused.
Completion readConnectOptions(const lq_connect_options* options);

// What an open asks for.
struct OpenRequest {
  std::string queue;
  bool input = false;
  bool browse = false;
  bool output = false;
};
// An object descriptor and open options; a descriptor that names another
// manager than `manager` names an unknown object.
Completion readOpenRequest(const lq_object_descriptor* descriptor, int32_t options, const std::string& manager,
                           OpenRequest& request);

// What a put asks for; `format` (without its padding) travels with the message.
struct PutRequest {
  int32_t priority = queuestore::kQueueDefault;
  int32_t persistence = queuestore::kQueueDefault;
  std::optional<int64_t> expiresAtMs;
  std::string format;
  bool underUnitOfWork = false;
  bool priorityCapped = false;  // asked above the maximum, put at the maximum
};
// A message descriptor, put options and the data, at time `nowMs`.
Completion readPutRequest(const lq_message_descriptor* descriptor, const lq_put_options* options,
                          int32_t dataLength, const void* data, int64_t nowMs, PutRequest& request);

// The four kinds of reading.
enum class ReadKind { Get, BrowseFirst, BrowseNext, UnderCursor };

struct GetRequest {
  ReadKind kind = ReadKind::Get;
  queuestore::ReadOptions options;
};
// A message descriptor, get options and the caller's buffer and data length.
Completion readGetRequest(const lq_message_descriptor* descriptor, const lq_get_options* options,
                          int32_t bufferLength, const void* buffer, const int32_t* dataLength,
                          GetRequest& request);

// Writes a new message's identity into the descriptor.
void writeMessageId(lq_message_descriptor& descriptor, queuestore::MessageId id);
// Writes what a get tells of `message` into the descriptor, at time `nowMs`.
void writeReceived(const queuestore::ReceivedMessage& message, int64_t nowMs, lq_message_descriptor& descriptor);
// Writes the queue read and the bytes placed in the buffer into the get options.
void writeGetResult(const std::string& queue, int32_t returnedLength, lq_get_options& options);

}  // namespace nlx::lorquin
