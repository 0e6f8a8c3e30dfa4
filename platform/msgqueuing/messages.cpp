// Sending, receiving and peeking messages, and the cursors that peeks move.

#include <chrono>

#include "platform/msgqueuing/message_properties.h"
#include "platform/msgqueuing/msgqueuing.h"
#include "platform/msgqueuing/property_values.h"
#include "platform/msgqueuing/service.h"
#include "platform/msgqueuing/transaction.h"

namespace nlx::msgqueuing {

namespace {

using queuestore::ReadOptions;
using queuestore::ReadResult;
using queuestore::Result;

// Wall-clock milliseconds since 1970, the base readMessageToSend adds time limits to.
int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool isKnownAction(std::uint32_t action) {
  return action == MQ_ACTION_RECEIVE || action == MQ_ACTION_PEEK_CURRENT || action == MQ_ACTION_PEEK_NEXT;
}

// The message under `cursor` without waiting, read as the first message
// from just before its place; MessageGone when it is no longer there.
ReadResult peekUnderCursor(QueueStore& store, const std::string& queue, const Cursor& cursor, ReadOptions options) {
  // A peek at the cursor never waits, whatever timeout the caller gave.
  options.waitMs = 0;
  // Browsing from one place back returns the message at the cursor's own place if it is still
  // there; for example, a cursor at (3, 42) browses from (3, 41).
  const queuestore::Position justBefore{cursor.position.priority, cursor.position.sequence - 1};
  ReadResult read = store.browseNext(queue, justBefore, options);
  const bool found = read.result == Result::Ok || read.result == Result::BodyTooBig;
  // A different message at that place also means the cursor's message is gone. BodyTooBig counts
  // as found, so an overflow still reports the real size.
  if (read.result == Result::NoMessage || (found && read.message.id != cursor.id)) read.result = Result::MessageGone;
  return read;
}

// Reads as `action` asks, at `cursor` when there is one.
ReadResult readMessage(QueueStore& store, const std::string& queue, std::uint32_t action, const Cursor* cursor,
                       const ReadOptions& options) {
  // Without a cursor, or with one standing before the first message, every action reads from the
  // front of the queue.
  const bool atMessage = cursor != nullptr && cursor->atMessage;
  switch (action) {
    case MQ_ACTION_RECEIVE:
      // A receive at a cursor removes exactly that id rather than whatever is first.
      return atMessage ? store.getById(queue, cursor->id, options) : store.get(queue, options);
    case MQ_ACTION_PEEK_CURRENT:
      return atMessage ? peekUnderCursor(store, queue, *cursor, options) : store.browseFirst(queue, options);
    default:
      // A cursor before the first message has the first message next.
      return atMessage ? store.browseNext(queue, cursor->position, options) : store.browseFirst(queue, options);
  }
}

// Reads with `reader` on the queue's own store connection, or inside
// `transaction` when one is given (the read then joins its unit of work).
template <class Reader>
HRESULT readWithin(OpenQueue& open, ITransaction* transaction, ReadOptions& options, const Reader& reader,
                   ReadResult& read) {
  if (transaction == nullptr) {
    read = reader(*open.store, options);
    return MQ_OK;
  }
  // A pointer that is no live transaction answers MQ_ERROR_INVALID_HANDLE before anything is read.
  const std::shared_ptr<Transaction> unit = findTransaction(transaction);
  if (unit == nullptr) return MQ_ERROR_INVALID_HANDLE;
  // This flag is set on the caller's options before the read, so the store holds the removal until
  // commit.
  options.underUnitOfWork = true;
  return unit->use([&](QueueStore& store) {
    read = reader(store, options);
    return MQ_OK;
  });
}

}  // namespace

}  // namespace nlx::msgqueuing

using namespace nlx::msgqueuing;

HRESULT MQSendMessage(MQQueueHandle queue, const MQProperties* properties, ITransaction* transaction) {
  return guarded([&] {
    const std::shared_ptr<OpenQueue> open = openQueues().find(queue);
    if (open == nullptr) return MQ_ERROR_INVALID_HANDLE;
    if (!wellFormed(properties)) return MQ_ERROR;
    // The lock makes calls on one handle run one at a time; the injected result is checked only
    // after it is held.
    std::lock_guard lock(open->mutex);
    if (auto injected = injectedResult(*open->store, "MQSendMessage", open->queue)) return *injected;
    // Access is checked after the injected result, so an injected failure wins even on a
    // receive-only handle.
    if (open->access != MQ_SEND_ACCESS) return MQ_ERROR_ACCESS_DENIED;
    MessageToSend request;
    // The clock is read once, and both time limits count from this moment.
    if (const HRESULT read = readMessageToSend(*properties, nowMs(), request); read != MQ_OK) return read;
    if (transaction == nullptr) {
      // Without a transaction, only a queue that is not transactional accepts the send.
      if (open->queue.transactional) return MQ_ERROR_TRANSACTION_USAGE;
      return resultOf(open->store->put(open->queue.name, request.message, false).result);
    }
    const std::shared_ptr<Transaction> unit = findTransaction(transaction);
    if (unit == nullptr) return MQ_ERROR_INVALID_HANDLE;
    // The opposite rule applies here: under a transaction, only a transactional queue accepts the
    // send.
    if (!open->queue.transactional) return MQ_ERROR_TRANSACTION_USAGE;
    return unit->use(
        [&](QueueStore& store) { return resultOf(store.put(open->queue.name, request.message, true).result); });
  });
}

HRESULT MQReceiveMessage(MQQueueHandle queue, std::uint32_t timeoutMs, std::uint32_t action,
                         MQProperties* properties, MQCursorHandle cursor, ITransaction* transaction) {
  return guarded([&] {
    const std::shared_ptr<OpenQueue> open = openQueues().find(queue);
    if (open == nullptr) return MQ_ERROR_INVALID_HANDLE;
    std::shared_ptr<Cursor> at;
    // A zero cursor handle means no cursor.
    if (cursor != MQCursorHandle{}) {
      at = cursors().find(cursor);
      // A cursor opened on another queue handle is refused, which keeps its state under this
      // handle's lock.
      if (at == nullptr || at->queueHandle != queue) return MQ_ERROR_INVALID_HANDLE;
    }
    // The cursor belongs to this queue, so its state is guarded by the same lock.
    std::lock_guard lock(open->mutex);
    if (auto injected = injectedResult(*open->store, "MQReceiveMessage", open->queue)) return *injected;
    if (open->access != MQ_RECEIVE_ACCESS) return MQ_ERROR_ACCESS_DENIED;
    // A peek next needs a cursor; the other two actions work without one.
    if (!isKnownAction(action) || (action == MQ_ACTION_PEEK_NEXT && at == nullptr)) {
      return MQ_ERROR_ILLEGAL_CURSOR_ACTION;
    }
    ReceivePlaces places;
    if (const HRESULT read = readReceivePlaces(properties, places); read != MQ_OK) return read;
    ReadOptions options;
    // INFINITE becomes the store's wait-forever value, and any other timeout passes through as
    // milliseconds.
    options.waitMs = timeoutMs == INFINITE ? nlx::queuestore::kWaitForever : int64_t{timeoutMs};
    // The caller's room goes to the store, so a body that is too big comes back as BodyTooBig
    // instead of being taken.
    options.bodyLimit = places.bodyLimit();
    ReadResult read;
    // Peeks take nothing, so only a receive joins the transaction.
    const HRESULT used = readWithin(
        *open, action == MQ_ACTION_RECEIVE ? transaction : nullptr, options,
        [&](QueueStore& store, const ReadOptions& with) {
          return readMessage(store, open->queue.name, action, at.get(), with);
        },
        read);
    if (used != MQ_OK) return used;
    // The real size is written before the error is returned, so the caller can retry with a larger
    // vector.
    if (read.result == Result::BodyTooBig) tellBodySize(places, read.message);
    if (read.result != Result::Ok) return resultOf(read.result);
    deliver(places, read.message);
    // Only peeks move the cursor, and every failure has already returned, so a failed call leaves
    // the cursor where it was.
    if (at != nullptr && action != MQ_ACTION_RECEIVE) {
      at->atMessage = true;
      at->position = read.message.position;
      at->id = read.message.id;
    }
    return MQ_OK;
  });
}

HRESULT MQReceiveMessageByLookupId(MQQueueHandle queue, std::uint64_t lookupId, std::uint32_t action,
                                   MQProperties* properties, ITransaction* transaction) {
  return guarded([&] {
    const std::shared_ptr<OpenQueue> open = openQueues().find(queue);
    if (open == nullptr) return MQ_ERROR_INVALID_HANDLE;
    std::lock_guard lock(open->mutex);
    if (auto injected = injectedResult(*open->store, "MQReceiveMessageByLookupId", open->queue)) return *injected;
    if (open->access != MQ_RECEIVE_ACCESS) return MQ_ERROR_ACCESS_DENIED;
    // MQ_LOOKUP_RECEIVE_CURRENT is the only action accepted.
    if (action != MQ_LOOKUP_RECEIVE_CURRENT) return MQ_ERROR_ILLEGAL_CURSOR_ACTION;
    ReceivePlaces places;
    if (const HRESULT read = readReceivePlaces(properties, places); read != MQ_OK) return read;
    ReadOptions options;
    options.bodyLimit = places.bodyLimit();
    // The 64-bit lookup id is the same value deliver writes into PROPID_M_LOOKUPID.
    const auto id = static_cast<nlx::queuestore::MessageId>(lookupId);
    ReadResult read;
    const HRESULT used = readWithin(
        *open, transaction, options,
        [&](QueueStore& store, const ReadOptions& with) { return store.getById(open->queue.name, id, with); }, read);
    if (used != MQ_OK) return used;
    // A missing id is reported here as not found, instead of through resultOf's mapping.
    if (read.result == Result::MessageGone) return MQ_ERROR_MESSAGE_NOT_FOUND;
    if (read.result == Result::BodyTooBig) tellBodySize(places, read.message);
    if (read.result != Result::Ok) return resultOf(read.result);
    deliver(places, read.message);
    return MQ_OK;
  });
}

HRESULT MQCreateCursor(MQQueueHandle queue, MQCursorHandle* cursor) {
  return guarded([&] {
    // A null output pointer is refused before the queue is looked up.
    if (cursor == nullptr) return MQ_ERROR;
    const std::shared_ptr<OpenQueue> open = openQueues().find(queue);
    if (open == nullptr) return MQ_ERROR_INVALID_HANDLE;
    std::lock_guard lock(open->mutex);
    if (auto injected = injectedResult(*open->store, "MQCreateCursor", open->queue)) return *injected;
    if (open->access != MQ_RECEIVE_ACCESS) return MQ_ERROR_ACCESS_DENIED;
    auto created = std::make_shared<Cursor>();
    created->queueHandle = queue;
    // The cursor keeps the open queue, so MQCloseCursor can reach the queue's lock and store from
    // the cursor alone.
    created->queue = open;
    *cursor = cursors().add(std::move(created));
    return MQ_OK;
  });
}

HRESULT MQCloseCursor(MQCursorHandle cursor) {
  return guarded([&] {
    const std::shared_ptr<Cursor> closing = cursors().find(cursor);
    if (closing == nullptr) return MQ_ERROR_INVALID_HANDLE;
    {
      // The lock covers only the injected-result check and is released before the cursor is
      // removed.
      std::lock_guard lock(closing->queue->mutex);
      if (auto injected = injectedResult(*closing->queue->store, "MQCloseCursor", closing->queue->queue)) {
        return *injected;
      }
    }
    // If remove finds the cursor already gone, as after a concurrent close, the call answers
    // MQ_ERROR_INVALID_HANDLE.
    return cursors().remove(cursor) ? MQ_OK : MQ_ERROR_INVALID_HANDLE;
  });
}
