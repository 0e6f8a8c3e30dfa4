/*
 * Checks the records and option words that callers pass to the entry points, turns them into
 * requests for the queue store, and writes get results back into the caller's records. Each read
 * function checks the pointer, tag and version first, then the fields, and returns a failed
 * Completion with the reason of the first check that fails. A failed read may leave its request
 * partly filled. Expiry is kept as absolute milliseconds, computed from the caller's `nowMs`, and
 * is turned back into tenths left when a message is received.
 */
#include "platform/lorquin/message_records.h"

#include <algorithm>
#include <cstring>

#include "platform/lorquin/fixed_text.h"

namespace nlx::lorquin {

namespace {

// Open option bits that are accepted; any other bit fails with LQ_RC_OPTIONS_NOT_VALID.
constexpr int32_t kOpenOptions = LQ_OPEN_INPUT_SHARED | LQ_OPEN_BROWSE | LQ_OPEN_OUTPUT | LQ_OPEN_FAIL_IF_QUIESCING;
constexpr int32_t kGetOptions = LQ_GET_WAIT | LQ_GET_SYNCPOINT | LQ_GET_BROWSE_FIRST | LQ_GET_BROWSE_NEXT |
                                LQ_GET_ACCEPT_TRUNCATED | LQ_GET_MESSAGE_UNDER_CURSOR;
// Expiry in descriptors counts tenths of a second: expiry 50 put at nowMs 1000 expires at 6000.
constexpr int64_t kMillisPerTenth = 100;

// Tags have no terminator, so only the first four bytes are compared.
bool hasTag(const char* tag, const char* expected) { return std::memcmp(tag, expected, 4) == 0; }

bool validMessageDescriptor(const lq_message_descriptor* descriptor) {
  return descriptor != nullptr && hasTag(descriptor->tag, LQ_MESSAGE_DESCRIPTOR_TAG) &&
         (descriptor->version == LQ_MESSAGE_DESCRIPTOR_VERSION_1 ||
          descriptor->version == LQ_MESSAGE_DESCRIPTOR_VERSION_2);
}

}  // namespace

Completion readManagerName(const char* name, std::string& manager) {
  if (name == nullptr) return Completion::failed(LQ_RC_MANAGER_NAME_NOT_VALID);
  // A limit of LQ_NAME_LENGTH + 1 tells a 48-byte name from a longer one without reading more than
  // 49 bytes; a 49-byte name fails.
  const std::size_t length = strnlen(name, LQ_NAME_LENGTH + 1);
  if (length > LQ_NAME_LENGTH) return Completion::failed(LQ_RC_MANAGER_NAME_NOT_VALID);
  manager = fieldText(name, length);
  return Completion::ok();
}

Completion readConnectOptions(const lq_connect_options* options) {
  // Only LQ_CONNECT_HANDLE_UNSHARED may be set, so options 0 and 32 pass.
  if (options == nullptr || !hasTag(options->tag, LQ_CONNECT_OPTIONS_TAG) ||
      options->version < LQ_CONNECT_OPTIONS_VERSION_1 || options->version > LQ_CONNECT_OPTIONS_VERSION_4 ||
      (options->options & ~LQ_CONNECT_HANDLE_UNSHARED) != 0)
    return Completion::failed(LQ_RC_OPTIONS_NOT_VALID);
  return Completion::ok();
}

Completion readOpenRequest(const lq_object_descriptor* descriptor, int32_t options, const std::string& manager,
                           OpenRequest& request) {
  if (descriptor == nullptr || !hasTag(descriptor->tag, LQ_OBJECT_DESCRIPTOR_TAG) ||
      descriptor->version != LQ_OBJECT_DESCRIPTOR_VERSION_1)
    return Completion::failed(LQ_RC_OBJECT_DESCRIPTOR_NOT_VALID);
  if (descriptor->objectType != LQ_OBJECT_QUEUE) return Completion::failed(LQ_RC_OBJECT_TYPE_NOT_VALID);
  // At least one of input, browse or output is needed, so LQ_OPEN_FAIL_IF_QUIESCING alone (8192)
  // fails.
  if ((options & ~kOpenOptions) != 0 ||
      (options & (LQ_OPEN_INPUT_SHARED | LQ_OPEN_BROWSE | LQ_OPEN_OUTPUT)) == 0)
    return Completion::failed(LQ_RC_OPTIONS_NOT_VALID);
  const std::string named = fieldText(descriptor->managerName, LQ_NAME_LENGTH);
  // The queue name is stored before the name checks, so it may be set even when the open fails.
  request.queue = fieldText(descriptor->objectName, LQ_NAME_LENGTH);
  // Queues of other managers are not reachable from here.
  if (request.queue.empty() || (!named.empty() && named != manager))
    return Completion::failed(LQ_RC_UNKNOWN_OBJECT_NAME);
  request.input = (options & LQ_OPEN_INPUT_SHARED) != 0;
  request.browse = (options & LQ_OPEN_BROWSE) != 0;
  request.output = (options & LQ_OPEN_OUTPUT) != 0;
  return Completion::ok();
}

Completion readPutRequest(const lq_message_descriptor* descriptor, const lq_put_options* options,
                          int32_t dataLength, const void* data, int64_t nowMs, PutRequest& request) {
  if (!validMessageDescriptor(descriptor)) return Completion::failed(LQ_RC_MESSAGE_DESCRIPTOR_NOT_VALID);
  if (options == nullptr || !hasTag(options->tag, LQ_PUT_OPTIONS_TAG) ||
      options->version != LQ_PUT_OPTIONS_VERSION_1 || (options->options & ~LQ_PUT_SYNCPOINT) != 0)
    return Completion::failed(LQ_RC_OPTIONS_NOT_VALID);
  if (dataLength < 0) return Completion::failed(LQ_RC_DATA_LENGTH_NOT_VALID);
  // A null buffer is allowed only for an empty body.
  if (data == nullptr && dataLength > 0) return Completion::failed(LQ_RC_BUFFER_NOT_VALID);

  // Priority -1 selects the queue default and anything lower fails. Priority 12 is put as 9, with
  // priorityCapped set so that the caller can warn with LQ_RC_PRIORITY_EXCEEDS_MAXIMUM.
  if (descriptor->priority < LQ_PRIORITY_QUEUE_DEFAULT) return Completion::failed(LQ_RC_PRIORITY_NOT_VALID);
  request.priorityCapped = descriptor->priority > LQ_PRIORITY_MAXIMUM;
  request.priority = descriptor->priority == LQ_PRIORITY_QUEUE_DEFAULT
                         ? queuestore::kQueueDefault
                         : std::min<int32_t>(descriptor->priority, LQ_PRIORITY_MAXIMUM);

  // Values 0 and 1 pass as they are, 2 maps to the store's queue default, and any other value,
  // such as 3, fails.
  switch (descriptor->persistence) {
    case LQ_PERSISTENCE_NONE:
    case LQ_PERSISTENCE_PERSISTENT: request.persistence = descriptor->persistence; break;
    case LQ_PERSISTENCE_QUEUE_DEFAULT: request.persistence = queuestore::kQueueDefault; break;
    default: return Completion::failed(LQ_RC_PERSISTENCE_NOT_VALID);
  }

  if (descriptor->expiry == LQ_EXPIRY_UNLIMITED) {
    request.expiresAtMs.reset();
  } else if (descriptor->expiry > 0) {
    // The 64-bit product cannot overflow even for INT32_MAX tenths.
    request.expiresAtMs = nowMs + int64_t{descriptor->expiry} * kMillisPerTenth;
  } else {
    return Completion::failed(LQ_RC_EXPIRY_NOT_VALID);
  }

  // Trailing blanks are dropped, so LQ_FORMAT_STRING reads as "LQTEXT".
  request.format = fieldText(descriptor->format, LQ_FORMAT_LENGTH);
  request.underUnitOfWork = (options->options & LQ_PUT_SYNCPOINT) != 0;
  return Completion::ok();
}

Completion readGetRequest(const lq_message_descriptor* descriptor, const lq_get_options* options,
                          int32_t bufferLength, const void* buffer, const int32_t* dataLength,
                          GetRequest& request) {
  if (!validMessageDescriptor(descriptor)) return Completion::failed(LQ_RC_MESSAGE_DESCRIPTOR_NOT_VALID);
  if (options == nullptr || !hasTag(options->tag, LQ_GET_OPTIONS_TAG) ||
      (options->version != LQ_GET_OPTIONS_VERSION_1 && options->version != LQ_GET_OPTIONS_VERSION_2))
    return Completion::failed(LQ_RC_OPTIONS_NOT_VALID);
  // Version 1 ends before the match options.
  if (options->version >= LQ_GET_OPTIONS_VERSION_2 && options->matchOptions != LQ_MATCH_NONE)
    return Completion::failed(LQ_RC_OPTIONS_NOT_VALID);
  if (bufferLength < 0) return Completion::failed(LQ_RC_BUFFER_LENGTH_NOT_VALID);
  if (buffer == nullptr && bufferLength > 0) return Completion::failed(LQ_RC_BUFFER_NOT_VALID);
  // The body's real length must be written back, so a null length pointer fails.
  if (dataLength == nullptr) return Completion::failed(LQ_RC_DATA_LENGTH_NOT_VALID);

  const int32_t bits = options->options;
  const bool browseFirst = (bits & LQ_GET_BROWSE_FIRST) != 0;
  const bool browseNext = (bits & LQ_GET_BROWSE_NEXT) != 0;
  const bool underCursor = (bits & LQ_GET_MESSAGE_UNDER_CURSOR) != 0;
  const bool syncPoint = (bits & LQ_GET_SYNCPOINT) != 0;
  // One way of reading at a time; browsing is outside any unit of work.
  if ((bits & ~kGetOptions) != 0 || int{browseFirst} + int{browseNext} + int{underCursor} > 1 ||
      ((browseFirst || browseNext) && syncPoint))
    return Completion::failed(LQ_RC_OPTIONS_NOT_VALID);

  // The check above leaves at most one of the three bits set; none of them means a get that takes
  // the message.
  request.kind = browseFirst ? ReadKind::BrowseFirst
                 : browseNext ? ReadKind::BrowseNext
                 : underCursor ? ReadKind::UnderCursor
                               : ReadKind::Get;
  // The options are reset so that no wait or limit from an earlier use of the request remains.
  request.options = queuestore::ReadOptions{};
  // A wait is ignored when taking the message under the cursor. An interval of -1 waits forever, 0
  // and up count milliseconds, and anything below -1 fails.
  if ((bits & LQ_GET_WAIT) != 0 && !underCursor) {
    if (options->waitInterval < LQ_WAIT_UNLIMITED) return Completion::failed(LQ_RC_WAIT_INTERVAL_NOT_VALID);
    request.options.waitMs =
        options->waitInterval == LQ_WAIT_UNLIMITED ? queuestore::kWaitForever : options->waitInterval;
  }
  // bufferLength was checked to be non-negative, so the cast keeps its value.
  request.options.bodyLimit = static_cast<std::size_t>(bufferLength);
  request.options.acceptTruncated = (bits & LQ_GET_ACCEPT_TRUNCATED) != 0;
  request.options.underUnitOfWork = syncPoint;
  return Completion::ok();
}

void writeMessageId(lq_message_descriptor& descriptor, queuestore::MessageId id) {
  // The identity, most significant byte first, then zeros.
  std::memset(descriptor.messageId, 0, LQ_ID_LENGTH);
  // The id is written big-endian: 0x0102030405060708 gives bytes 01 through 08, followed by 16
  // zeros.
  for (int i = 0; i < 8; ++i) {
    descriptor.messageId[i] = static_cast<unsigned char>(static_cast<uint64_t>(id) >> (56 - 8 * i));
  }
}

void writeReceived(const queuestore::ReceivedMessage& message, int64_t nowMs, lq_message_descriptor& descriptor) {
  writeMessageId(descriptor, message.id);
  descriptor.priority = message.position.priority;
  descriptor.persistence = message.persistence;
  if (message.expiresAtMs) {
    // Tenths left, rounded up: a message that is still there has at least one.
    const int64_t left = (*message.expiresAtMs - nowMs + kMillisPerTenth - 1) / kMillisPerTenth;
    descriptor.expiry = static_cast<int32_t>(std::clamp<int64_t>(left, 1, INT32_MAX));
  } else {
    descriptor.expiry = LQ_EXPIRY_UNLIMITED;
  }
  // The label is cut or blank-padded to exactly 8 bytes.
  fillField(descriptor.format, LQ_FORMAT_LENGTH, message.label);
}

void writeGetResult(const std::string& queue, int32_t returnedLength, lq_get_options& options) {
  fillField(options.resolvedQueueName, LQ_NAME_LENGTH, queue);
  // Version 1 options end before returnedLength, so it is written only from version 2 on.
  if (options.version >= LQ_GET_OPTIONS_VERSION_2) options.returnedLength = returnedLength;
}

}  // namespace nlx::lorquin
