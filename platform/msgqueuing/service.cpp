/*
 * Holds the state and helpers that the queue entry points share: two process-wide handle tables, a
 * factory for store connections, fault injection by queue label or path name, resolution of format
 * names to store queues, and the mapping of store results to HRESULTs. A format name goes from
 * UTF-16 to UTF-8, then to an instance id, then to a queue found by scanning the store.
 */
#include "platform/msgqueuing/service.h"

#include "platform/msgqueuing/queue_names.h"
#include "platform/msgqueuing/wide_text.h"

namespace nlx::msgqueuing {

HandleTable<OpenQueue, MQQueueHandle>& openQueues() {
  // A function-local static, built on first use with thread-safe initialisation, that lives for
  // the rest of the process.
  static HandleTable<OpenQueue, MQQueueHandle> table;
  return table;
}

HandleTable<Cursor, MQCursorHandle>& cursors() {
  static HandleTable<Cursor, MQCursorHandle> table;
  return table;
}

std::unique_ptr<QueueStore> connectToStore() {
  // Each call opens a fresh connection, owned by the caller.
  return std::make_unique<QueueStore>(queuestore::StoreAddress::messageQueuing());
}

std::optional<HRESULT> injectedResult(QueueStore& store, std::string_view entry, std::string_view label,
                                      std::string_view pathName) {
  if (std::optional<int32_t> code = store.faultFor(entry, label)) return *code;
  // The path name is asked about only when it differs from the label, so a queue whose label
  // equals its path is looked up once.
  if (pathName != label) {
    if (std::optional<int32_t> code = store.faultFor(entry, pathName)) return *code;
  }
  return std::nullopt;
}

std::optional<HRESULT> injectedResult(QueueStore& store, std::string_view entry, const QueueInfo& queue) {
  return injectedResult(store, entry, queue.label, queue.pathName);
}

QueueLookup findByFormatName(QueueStore& store, const char16_t* formatName) {
  const std::optional<std::string> text = toUtf8(formatName);
  if (!text) return {MQ_ERROR_ILLEGAL_FORMATNAME, {}};
  return findByFormatName(store, *text);
}

QueueLookup findByFormatName(QueueStore& store, std::string_view formatName) {
  const std::optional<std::string> instanceId = instanceIdOf(formatName);
  if (!instanceId) return {MQ_ERROR_ILLEGAL_FORMATNAME, {}};
  return findByInstance(store, *instanceId);
}

QueueLookup findByInstance(QueueStore& store, std::string_view instanceId) {
  // The store finds queues by name and label only; the queues of one
  // machine are few enough to look through.
  for (QueueInfo& queue : store.listQueues()) {
    // The found queue is moved out of the listed copy, and the first match wins.
    if (queue.instanceId == instanceId) return {MQ_OK, std::move(queue)};
  }
  return {MQ_ERROR_QUEUE_NOT_FOUND, {}};
}

HRESULT resultOf(queuestore::Result result) {
  using queuestore::Result;
  switch (result) {
    case Result::Ok: return MQ_OK;
    case Result::NoMessage: return MQ_ERROR_IO_TIMEOUT;
    // A queue the store no longer finds is reported as deleted.
    case Result::QueueNotFound: return MQ_ERROR_QUEUE_DELETED;
    case Result::QueueExists: return MQ_ERROR_QUEUE_EXISTS;
    case Result::QueueFull: return MQ_ERROR_QUEUE_NOT_AVAILABLE;
    case Result::TooBigForQueue:
    case Result::TooBigForManager: return MQ_ERROR_ILLEGAL_PROPERTY_SIZE;
    case Result::BodyTooBig: return MQ_ERROR_BUFFER_OVERFLOW;
    case Result::MessageGone: return MQ_ERROR_MESSAGE_ALREADY_RECEIVED;
    case Result::QueueNotEmpty:
    case Result::InvalidName:
    case Result::InvalidValue: return MQ_ERROR;
  }
  // This is reached only for a value outside the listed enumerators.
  return MQ_ERROR;
}

}  // namespace nlx::msgqueuing
