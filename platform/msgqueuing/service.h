#pragma once
// What the calls of the service share: connections to the store of the
// message-queuing side, the open queues and cursors, finding a queue by its
// format name, the fault table, and turning store answers and failures into
// results.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/msgqueuing/handle_table.h"
#include "platform/msgqueuing/msgqueuing.h"
#include "platform/queuestore/queue_store.h"

namespace nlx::msgqueuing {

using queuestore::QueueInfo;
using queuestore::QueueStore;

// A queue opened by MQOpenQueue. Its calls run one at a time on its own
// connection, under `mutex`.
struct OpenQueue {
  QueueInfo queue;  // as it was when opened
  std::uint32_t access = 0;
  std::unique_ptr<QueueStore> store;
  std::mutex mutex;
};

// A cursor: before the first message, or at the message it read last.
struct Cursor {
  MQQueueHandle queueHandle{};
  std::shared_ptr<OpenQueue> queue;
  bool atMessage = false;
  queuestore::Position position;
  queuestore::MessageId id = 0;
};

HandleTable<OpenQueue, MQQueueHandle>& openQueues();
HandleTable<Cursor, MQCursorHandle>& cursors();

// A new connection to the store of the message-queuing side in the store
// directory of the moment. Throws StoreError.
std::unique_ptr<QueueStore> connectToStore();

// The result injected for `entry` on the queue with that label or path name
// (looked for in that order), if any.
std::optional<HRESULT> injectedResult(QueueStore& store, std::string_view entry, std::string_view label,
                                      std::string_view pathName);
std::optional<HRESULT> injectedResult(QueueStore& store, std::string_view entry, const QueueInfo& queue);

// A queue looked up by its format name or instance.
struct QueueLookup {
  HRESULT result = MQ_OK;  // MQ_OK, MQ_ERROR_ILLEGAL_FORMATNAME or MQ_ERROR_QUEUE_NOT_FOUND
  QueueInfo queue;         // when MQ_OK
};
QueueLookup findByFormatName(QueueStore& store, const char16_t* formatName);
QueueLookup findByFormatName(QueueStore& store, std::string_view formatName);
QueueLookup findByInstance(QueueStore& store, std::string_view instanceId);

// The result that answers a store result other than Ok about a queue named
// in a call (a queue that is gone was deleted under an open handle).
HRESULT resultOf(queuestore::Result result);

// Runs `call` and returns its result; whatever it throws (the store's files
// cannot be used, memory ran out) becomes MQ_ERROR_SERVICE_NOT_AVAILABLE, so
// that nothing is thrown across the service's edge.
template <class Call>
HRESULT guarded(Call&& call) noexcept {
  try {
    return call();
  } catch (...) {
    return MQ_ERROR_SERVICE_NOT_AVAILABLE;
  }
}

}  // namespace nlx::msgqueuing
