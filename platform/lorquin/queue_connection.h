#pragma once
// One connection to a queue manager: its own queue store connection (and so
// its own unit of work), the queues it has open, and a browse cursor per open
// queue. Used by one thread at a time: callers hold mutex() around every call.
// Every call may throw queuestore::StoreError when the store cannot be used.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/lorquin/completion.h"
#include "platform/lorquin/handle_map.h"
#include "platform/lorquin/message_records.h"
#include "platform/queuestore/queue_store.h"

namespace nlx::lorquin {

class QueueConnection {
 public:
  // Opens the store of manager `manager` (empty: the default manager),
  // creating it on first use.
  explicit QueueConnection(const std::string& manager);
  // Backs out the unit of work and closes everything.
  ~QueueConnection() = default;
  QueueConnection(const QueueConnection&) = delete;
  QueueConnection& operator=(const QueueConnection&) = delete;

  std::mutex& mutex() { return mutex_; }
  // The manager's name, as the store knows it (never empty).
  const std::string& managerName() const { return store_.address().managerName(); }
  queuestore::QueueStore& store() { return store_; }

  // The reason injected for entry point `entry` on `queue` (empty: no queue), if any.
  std::optional<int32_t> injectedFault(std::string_view entry, std::string_view queue);
  // The queue open under `object`; empty when there is no such handle.
  std::string queueOf(int32_t object);

  // Opens an existing queue; LQ_RC_UNKNOWN_OBJECT_NAME when there is none.
  Completion open(const OpenRequest& request, int32_t& object);
  // Forgets the handle and its cursor.
  Completion close(int32_t object);
  // Puts `body`; `id` is the new message's identity.
  Completion put(int32_t object, const PutRequest& request, std::string_view body, queuestore::MessageId& id);
  // Reads as `request` says. `message` is filled when the completion is not a
  // failure, and its size also after LQ_RC_TRUNCATED_MSG_FAILED.
  Completion get(int32_t object, const GetRequest& request, queuestore::ReceivedMessage& message);
  // LQ_RC_UNIT_OF_WORK_IN_PROGRESS while a unit of work is pending; otherwise
  // nothing to do: a unit of work begins with the first put or get under sync point.
  Completion begin();
  // Makes the unit of work permanent: its puts are seen, its gets are gone.
  Completion commit();
  // Undoes the unit of work: its puts go, its gets are back in their places.
  Completion backOut();

 private:
  // Where a browse stands: the message browsed last, while it is still there to take.
  struct Cursor {
    queuestore::Position position;
    queuestore::MessageId id = 0;
    bool onMessage = false;
  };
  struct OpenQueue {
    OpenRequest access;
    std::optional<Cursor> cursor;
  };

  Completion browse(OpenQueue& queue, const GetRequest& request, queuestore::ReceivedMessage& message);
  Completion takeUnderCursor(OpenQueue& queue, const GetRequest& request, queuestore::ReceivedMessage& message);

  std::mutex mutex_;
  queuestore::QueueStore store_;
  HandleMap<OpenQueue> objects_;
};

}  // namespace nlx::lorquin
