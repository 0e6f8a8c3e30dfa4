#pragma once
// A connection to one queue store database: the queues of one queue manager
// (or of the Message Queuing side), shared with other connections in this
// and other processes on the machine.
//
// Units of work are states of message rows, not open SQLite transactions:
// a put or get under a unit of work marks its message as put-uncommitted or
// got-uncommitted for this connection, which makes it invisible to every
// reader (this connection's too) until commit() or backOut(). A connection
// that is destroyed, or whose process dies, has its unit of work backed out;
// a dead process is found through a lock on a file of its own that the kernel
// releases when the process ends, checked when any connection opens and,
// about once a second, while reads run or wait.
//
// One connection is used by one thread at a time; any number of connections
// may be open in one process. A connection does not survive fork().
//
// Every call throws StoreError when the store's files cannot be used.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/queuestore/store_error.h"
#include "platform/queuestore/store_location.h"
#include "platform/queuestore/store_types.h"

namespace nlx::queuestore {

class QueueStore {
 public:
  // Connects to the database of `address` in `directory`, creating the
  // directory (mode 0700) when needed. An existing database is opened at
  // once and the units of work of connections whose processes have died are
  // backed out. A database that does not exist yet is created by the first
  // call that has something to keep (a queue, a flag, a fault); until then
  // every other call answers as an empty store would, so that a look or a
  // read that fails leaves no file behind.
  explicit QueueStore(const StoreAddress& address, const std::string& directory = queueDirectory());
  // Backs out this connection's unit of work, if any, and closes.
  ~QueueStore();
  QueueStore(const QueueStore&) = delete;
  QueueStore& operator=(const QueueStore&) = delete;

  const StoreAddress& address() const;
  // The database file's path.
  const std::string& path() const;

  // --- Queues ---

  // Creates a queue; QueueExists when the name is taken, InvalidName for an
  // empty name, InvalidValue for a negative depth or length or a default
  // priority outside 0 to kHighestPriority. Creation and modification time
  // are now; the instance id is new.
  Result createQueue(const QueueDefinition& definition);
  // Deletes a queue. Without `purge`, QueueNotEmpty while its depth is not 0;
  // with it, its messages go too, uncommitted ones included.
  Result deleteQueue(const std::string& name, bool purge);
  // The queue of that name, if any.
  std::optional<QueueInfo> queue(const std::string& name);
  // Every queue whose label is exactly `label`, in creation order.
  std::vector<QueueInfo> findQueuesByLabel(const std::string& label);
  // Every queue, sorted by name.
  std::vector<QueueInfo> listQueues();
  // Changes a queue's maximum depth (and its modification time). Messages
  // already beyond it stay.
  Result setMaxDepth(const std::string& name, int64_t maxDepth);

  // --- Messages ---

  // Puts a message at the end of its priority. Under a unit of work it stays
  // invisible until commit. QueueNotFound, InvalidValue (priority above
  // kHighestPriority), QueueFull (depth at maximum), TooBigForQueue or
  // TooBigForManager (the store's limit) leave nothing behind.
  PutResult put(const std::string& queue, const OutgoingMessage& message, bool underUnitOfWork);
  // Removes and returns the first visible message, waiting up to
  // options.waitMs for one. BodyTooBig (body longer than options.bodyLimit
  // and truncation not accepted) removes nothing and tells the real size.
  ReadResult get(const std::string& queue, const ReadOptions& options);
  // Returns the first visible message without removing it; waits and body
  // limit as get(). A cut body is never an error when truncation is accepted.
  ReadResult browseFirst(const std::string& queue, const ReadOptions& options);
  // Returns the first visible message after position `after` in reading
  // order, without removing it: messages of higher priority that arrive
  // later are not seen, and a removed message under `after` does not matter.
  // A priority above kHighestPriority stands before every message, a
  // negative one after every message.
  ReadResult browseNext(const std::string& queue, const Position& after, const ReadOptions& options);
  // Removes and returns message `id` of `queue`; MessageGone when it is not
  // (or no longer) visible there. options.waitMs is not used.
  ReadResult getById(const std::string& queue, MessageId id, const ReadOptions& options);
  // Every message of the queue in reading order, in whatever state, expired
  // ones included, each with at most `prefixLength` bytes of its body; none
  // when the queue does not exist.
  std::optional<std::vector<StoredMessage>> dump(const std::string& queue, std::size_t prefixLength = 32);

  // --- Unit of work ---

  // Whether this connection has put or got anything under a unit of work
  // since its last commit or back-out.
  bool inUnitOfWork() const;
  // Makes the unit of work permanent: its puts become visible, its gets are
  // deleted. Without a unit of work it does nothing.
  void commit();
  // Undoes the unit of work: its puts are deleted, its gets become visible
  // again in their original place (same priority and sequence). Without a
  // unit of work it does nothing.
  void backOut();

  // --- Control state ---

  // The flags and the manager's message length limit; cheap (one small read
  // when nothing changed since the last call).
  ControlState controlState();
  void setManagerStopped(bool stopped);
  void setCommandServerStopped(bool stopped);
  // Changes the manager's maximum message length; InvalidValue when negative.
  Result setManagerMaxMessageLength(int64_t length);

  // The code of the first fault (in order of addition) that matches
  // product entry point `entry` and `queue`: a fault for that queue or for
  // any queue. A match with a remaining count uses one up and is removed at
  // 0. Cheap while no fault is set (one small read).
  std::optional<int32_t> faultFor(std::string_view entry, std::string_view queue);
  // Adds a fault (its id is ignored) and returns its id.
  int64_t addFault(const Fault& fault);
  // Removes the faults of exactly this entry point and queue (empty: the
  // faults for any queue); returns how many.
  int64_t removeFaults(const std::string& entry, const std::string& queue);
  // Removes every fault; returns how many.
  int64_t clearFaults();
  // Every fault, in order of addition.
  std::vector<Fault> listFaults();

 private:
  struct Impl;
  // The open database: opened when its file exists (it may have been created
  // by another connection meanwhile) or, with `create`, created. None while
  // there is no file and `create` is false.
  Impl* opened(bool create);

  StoreAddress address_;
  std::string directory_;
  std::string path_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace nlx::queuestore
