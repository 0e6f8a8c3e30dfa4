/*
 * Carries one connection's opens, puts, gets and unit-of-work calls to its queue store, and turns
 * each store result into the completion the caller answers with. Open queues live in objects_
 * under an integer handle. Each keeps the OpenRequest that decides what it may do and an optional
 * browse cursor. get dispatches on the read kind to one of three paths: a plain get, a browse that
 * moves that cursor, or a removal by the identity the cursor holds. Units of work are the store's
 * own: begin only checks for one, and commit and backOut pass straight through.
 */
#include "platform/lorquin/queue_connection.h"

namespace nlx::lorquin {

namespace qs = nlx::queuestore;

namespace {

// The completion of a read that came to `result`.
Completion readCompletion(const qs::ReadResult& read) {
  // Ok with a truncated body is a warning, not a failure: the message was read, but only part of
  // it was handed over. Any store result not listed maps to a resource problem.
  switch (read.result) {
    case qs::Result::Ok:
      return read.message.truncated ? Completion::warning(LQ_RC_TRUNCATED_MSG_ACCEPTED) : Completion::ok();
    case qs::Result::NoMessage: return Completion::failed(LQ_RC_NO_MSG_AVAILABLE);
    case qs::Result::BodyTooBig: return Completion::failed(LQ_RC_TRUNCATED_MSG_FAILED);
    case qs::Result::MessageGone: return Completion::failed(LQ_RC_NO_MSG_UNDER_CURSOR);
    case qs::Result::QueueNotFound: return Completion::failed(LQ_RC_QUEUE_DELETED);
    default: return Completion::failed(LQ_RC_RESOURCE_PROBLEM);
  }
}

// A capped priority shows only when the put itself succeeded, so a full queue still answers
// LQ_RC_QUEUE_FULL rather than the priority warning.
Completion putCompletion(qs::Result result, bool priorityCapped) {
  switch (result) {
    case qs::Result::Ok:
      return priorityCapped ? Completion::warning(LQ_RC_PRIORITY_EXCEEDS_MAXIMUM) : Completion::ok();
    case qs::Result::QueueNotFound: return Completion::failed(LQ_RC_QUEUE_DELETED);
    case qs::Result::QueueFull: return Completion::failed(LQ_RC_QUEUE_FULL);
    case qs::Result::TooBigForQueue: return Completion::failed(LQ_RC_TOO_BIG_FOR_QUEUE);
    case qs::Result::TooBigForManager: return Completion::failed(LQ_RC_TOO_BIG_FOR_MANAGER);
    default: return Completion::failed(LQ_RC_RESOURCE_PROBLEM);
  }
}

}  // namespace

// The store is addressed by the manager's name alone.
QueueConnection::QueueConnection(const std::string& manager) : store_(qs::StoreAddress::manager(manager)) {}

std::optional<int32_t> QueueConnection::injectedFault(std::string_view entry, std::string_view queue) {
  return store_.faultFor(entry, queue);
}

std::string QueueConnection::queueOf(int32_t object) {
  const OpenQueue* queue = objects_.find(object);
  return queue == nullptr ? std::string() : queue->access.queue;
}

Completion QueueConnection::open(const OpenRequest& request, int32_t& object) {
  // Only the queue's existence is checked here. The access flags are stored as asked and checked
  // on each put or get. The new handle has no cursor, so under-cursor reads fail until a browse
  // succeeds.
  if (!store_.queue(request.queue)) return Completion::failed(LQ_RC_UNKNOWN_OBJECT_NAME);
  object = objects_.add(OpenQueue{request, std::nullopt});
  return Completion::ok();
}

Completion QueueConnection::close(int32_t object) {
  OpenQueue closed;
  // The removed entry, cursor included, is copied into a local and dropped.
  return objects_.remove(object, closed) ? Completion::ok() : Completion::failed(LQ_RC_OBJECT_HANDLE_NOT_VALID);
}

Completion QueueConnection::put(int32_t object, const PutRequest& request, std::string_view body,
                                qs::MessageId& id) {
  const OpenQueue* queue = objects_.find(object);
  if (queue == nullptr) return Completion::failed(LQ_RC_OBJECT_HANDLE_NOT_VALID);
  // Access is checked before anything reaches the store, so a put through an input-only handle
  // leaves no message behind.
  if (!queue->access.output) return Completion::failed(LQ_RC_NOT_OPEN_FOR_OUTPUT);
  qs::OutgoingMessage message;
  message.body = body;
  // The store's label is free for the message's format: this product has no labels.
  message.label = request.format;
  message.priority = request.priority;
  message.persistence = request.persistence;
  message.expiresAtMs = request.expiresAtMs;
  const qs::PutResult put = store_.put(queue->access.queue, message, request.underUnitOfWork);
  // id is written only on success; on any failure the caller's value stays as it was.
  if (put.result == qs::Result::Ok) id = put.id;
  return putCompletion(put.result, request.priorityCapped);
}

Completion QueueConnection::get(int32_t object, const GetRequest& request, qs::ReceivedMessage& message) {
  OpenQueue* queue = objects_.find(object);
  if (queue == nullptr) return Completion::failed(LQ_RC_OBJECT_HANDLE_NOT_VALID);
  // Browse and under-cursor reads check their own access flags, so only a plain get reaches the
  // input check below.
  switch (request.kind) {
    case ReadKind::BrowseFirst:
    case ReadKind::BrowseNext: return browse(*queue, request, message);
    case ReadKind::UnderCursor: return takeUnderCursor(*queue, request, message);
    case ReadKind::Get: break;
  }
  if (!queue->access.input) return Completion::failed(LQ_RC_NOT_OPEN_FOR_INPUT);
  // The read's message is handed over whatever the result; that is how the body's size reaches the
  // caller after BodyTooBig.
  qs::ReadResult read = store_.get(queue->access.queue, request.options);
  message = std::move(read.message);
  return readCompletion(read);
}

Completion QueueConnection::browse(OpenQueue& queue, const GetRequest& request, qs::ReceivedMessage& message) {
  if (!queue.access.browse) return Completion::failed(LQ_RC_NOT_OPEN_FOR_BROWSE);
  // Browse next without a cursor reads the first message.
  qs::ReadResult read = request.kind == ReadKind::BrowseNext && queue.cursor
                            ? store_.browseNext(queue.access.queue, queue.cursor->position, request.options)
                            : store_.browseFirst(queue.access.queue, request.options);
  // Only a message handed over moves the cursor: a refused body is read again by the next browse.
  if (read.result == qs::Result::Ok) queue.cursor = Cursor{read.message.position, read.message.id, true};
  message = std::move(read.message);
  return readCompletion(read);
}

Completion QueueConnection::takeUnderCursor(OpenQueue& queue, const GetRequest& request,
                                            qs::ReceivedMessage& message) {
  if (!queue.access.input) return Completion::failed(LQ_RC_NOT_OPEN_FOR_INPUT);
  if (!queue.cursor || !queue.cursor->onMessage) return Completion::failed(LQ_RC_NO_MSG_UNDER_CURSOR);
  // By identity: exactly the message browsed, wherever it now stands in the queue.
  qs::ReadResult read = store_.getById(queue.access.queue, queue.cursor->id, request.options);
  // The cursor keeps its place for the next browse, but no message stands under it any more.
  if (read.result == qs::Result::Ok || read.result == qs::Result::MessageGone) queue.cursor->onMessage = false;
  // After any other result, such as a body too big for the buffer, onMessage stays set, so the
  // same message can be taken again with more room.
  message = std::move(read.message);
  return readCompletion(read);
}

Completion QueueConnection::begin() {
  // Nothing is started here, so begin can only refuse.
  return store_.inUnitOfWork() ? Completion::failed(LQ_RC_UNIT_OF_WORK_IN_PROGRESS) : Completion::ok();
}

Completion QueueConnection::commit() {
  // The completion is ok whatever the store did, short of throwing.
  store_.commit();
  return Completion::ok();
}

Completion QueueConnection::backOut() {
  store_.backOut();
  return Completion::ok();
}

}  // namespace nlx::lorquin
