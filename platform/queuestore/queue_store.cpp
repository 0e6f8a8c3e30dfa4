#include "platform/queuestore/queue_store.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <system_error>
#include <thread>
#include <tuple>

#include <unistd.h>

#include <sqlite3.h>

#include "foundation/port/lock_file.h"
#include "platform/queuestore/sqlite_database.h"

namespace nlx::queuestore {

namespace {

// States of the rows of a unit of work, in the held table.
constexpr int64_t kPutUncommitted = 1;
constexpr int64_t kGotUncommitted = 2;

// A message's identity is also its place in the reading order: the queue's
// id in the high bits, then the priority turned upside down, then the
// queue's own running count. The message table's own order is thus the
// reading order (no second index to write on every put), and the count lives
// in the queue row that every put updates anyway. Identities stay unique in
// the database and are never handed out again (queue ids are not reused
// either); a message that leaves and comes back keeps its identity and so
// its place.
constexpr int kSequenceBits = 35;
constexpr int kPriorityBits = 8;
constexpr int kQueueShift = kSequenceBits + kPriorityBits;
constexpr int64_t kLastSequence = (int64_t{1} << kSequenceBits) - 1;
constexpr int64_t kLastQueueId = (int64_t{1} << (63 - kQueueShift)) - 1;
static_assert(kHighestPriority == (1 << kPriorityBits) - 1);

int64_t firstKey(int64_t queueId) { return queueId << kQueueShift; }
int64_t lastKey(int64_t queueId) { return firstKey(queueId) | ((int64_t{1} << kQueueShift) - 1); }
int64_t messageKey(int64_t queueId, int32_t priority, int64_t sequence) {
  return firstKey(queueId) | (int64_t{kHighestPriority - priority} << kSequenceBits) | sequence;
}
int32_t priorityOf(MessageId id) {
  return kHighestPriority - static_cast<int32_t>((id >> kSequenceBits) & kHighestPriority);
}
Position positionOf(MessageId id) { return Position{priorityOf(id), id}; }

// How often reads look for connections whose processes have died.
constexpr auto kRecoveryInterval = std::chrono::seconds(1);
constexpr auto kLongestPause = std::chrono::milliseconds(20);

// A connection's token, in random bytes; it names the connection's lock file
// "<token>.owner", which is made under the name "<token>.owner.new".
constexpr size_t kTokenBytes = 16;

// The layout below; a store file of another layout is refused.
constexpr int64_t kSchemaVersion = 1;

// Ready messages live in `messages`; the rows of units of work in `held`,
// by owner, so that readers never step over them and commit and back-out
// find them in one range.
const char* const kSchema = R"(
CREATE TABLE header(
  id INTEGER PRIMARY KEY CHECK (id = 1),
  control_version INTEGER NOT NULL,       -- raised by every change of flags or faults
  manager_stopped INTEGER NOT NULL,
  command_server_stopped INTEGER NOT NULL,
  max_message_length INTEGER NOT NULL);
INSERT INTO header VALUES (1, 0, 0, 0, 104857600);
CREATE TABLE queues(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE,
  label TEXT NOT NULL,
  alternate_name TEXT NOT NULL,
  remote_manager TEXT NOT NULL,
  path_name TEXT NOT NULL,
  transactional INTEGER NOT NULL,
  max_depth INTEGER NOT NULL,
  max_message_length INTEGER NOT NULL,
  default_priority INTEGER NOT NULL,
  default_persistence INTEGER NOT NULL,
  instance_id TEXT NOT NULL,
  create_time INTEGER NOT NULL,
  modify_time INTEGER NOT NULL,
  depth INTEGER NOT NULL,                 -- its rows in messages and held
  bytes INTEGER NOT NULL,                 -- their body sizes added up
  next_sequence INTEGER NOT NULL);
CREATE INDEX queues_by_label ON queues(label);
CREATE TABLE messages(
  id INTEGER PRIMARY KEY,                 -- identity and place in the reading order
  expiry INTEGER,                         -- milliseconds since 1970; NULL: never
  persistence INTEGER NOT NULL,
  label TEXT NOT NULL,
  body_size INTEGER NOT NULL,
  body BLOB NOT NULL);
CREATE TABLE held(
  owner INTEGER NOT NULL,                 -- the connection whose unit of work holds it
  id INTEGER NOT NULL,
  state INTEGER NOT NULL,                 -- put or got, uncommitted
  expiry INTEGER,
  persistence INTEGER NOT NULL,
  label TEXT NOT NULL,
  body_size INTEGER NOT NULL,
  body BLOB NOT NULL,
  PRIMARY KEY (owner, id)) WITHOUT ROWID;
CREATE TABLE owners(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  token TEXT NOT NULL UNIQUE,             -- names the owner's lock file
  started INTEGER NOT NULL);
CREATE TABLE faults(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  entry TEXT NOT NULL,
  queue TEXT NOT NULL,
  code INTEGER NOT NULL,
  remaining INTEGER);
PRAGMA user_version = 1;
)";

#define QUEUE_COLUMNS                                                                                       \
  "name, label, alternate_name, remote_manager, path_name, transactional, max_depth, max_message_length, " \
  "default_priority, default_persistence, instance_id, create_time, modify_time, depth, bytes"

// The message columns that messageHead reads, then the body.
#define MESSAGE_COLUMNS "id, expiry, persistence, label, body_size, body"

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string randomHex(size_t bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::random_device random;
  std::string text;
  while (text.size() < bytes * 2) {
    uint32_t value = random();
    for (int i = 0; i < 8 && text.size() < bytes * 2; ++i, value >>= 4) text += kHex[value & 15];
  }
  return text;
}

// A GUID-like text: 8-4-4-4-12 hexadecimal digits.
std::string newInstanceId() {
  const std::string hex = randomHex(16);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

// Creates the store directory when needed and returns the database's path.
std::string databasePath(const std::string& directory, const StoreAddress& address) {
  const std::string file = address.fileName();
  std::error_code error;
  const bool created = std::filesystem::create_directories(directory, error);
  if (error) {
    throw StoreError(StoreError::Cause::Unavailable, directory,
                     "cannot create the queue store directory " + directory + ": " + error.message());
  }
  if (!std::filesystem::is_directory(directory, error)) {
    throw StoreError(StoreError::Cause::Unavailable, directory,
                     "the queue store directory " + directory + " is not a directory");
  }
  if (created) {
    std::filesystem::permissions(directory, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                                 error);
  }
  return directory + "/" + file;
}

// False only when `path` is known not to exist: a file that cannot even be
// looked at is opened, so that its error is told.
bool mayExist(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(path, error) || error;
}

QueueInfo queueInfo(const Query& q) {
  QueueInfo info;
  info.name = q.text(0);
  info.label = q.text(1);
  info.alternateName = q.text(2);
  info.remoteManager = q.text(3);
  info.pathName = q.text(4);
  info.transactional = q.integer(5) != 0;
  info.maxDepth = q.integer(6);
  info.maxMessageLength = q.integer(7);
  info.defaultPriority = static_cast<int32_t>(q.integer(8));
  info.defaultPersistence = static_cast<int32_t>(q.integer(9));
  info.instanceId = q.text(10);
  info.createTimeMs = q.integer(11);
  info.modifyTimeMs = q.integer(12);
  info.depth = q.integer(13);
  info.bytesUsed = q.integer(14);
  return info;
}

// A message row of MESSAGE_COLUMNS; the body only when it is no longer than
// `bodyLimit`, so that a refused body is never read.
ReceivedMessage messageRow(const Query& q, std::size_t bodyLimit) {
  ReceivedMessage message;
  message.id = q.integer(0);
  message.position = positionOf(message.id);
  message.expiresAtMs = q.optionalInteger(1);
  message.persistence = static_cast<int32_t>(q.integer(2));
  message.label = q.text(3);
  message.bodySize = static_cast<uint64_t>(q.integer(4));
  if (message.bodySize <= bodyLimit) message.body = q.blob(5);
  return message;
}

bool expired(const ReceivedMessage& message, int64_t now) {
  return message.expiresAtMs && *message.expiresAtMs <= now;
}

}  // namespace

struct QueueStore::Impl {
  // The queue row as puts and reads need it, with the store's limit.
  struct QueueRow {
    int64_t id = 0;
    int64_t maxDepth = 0;
    int64_t maxMessageLength = 0;
    int32_t defaultPriority = 0;
    int32_t defaultPersistence = 0;
    int64_t depth = 0;
    int64_t nextSequence = 0;
    int64_t managerMaxMessageLength = 0;
  };
  enum class Take { Browse, Remove };

  Impl(const StoreAddress& storeAddress, const std::string& storeDirectory);
  ~Impl();

  void createSchema();
  std::string ownerFile(const std::string& token) const { return directory + "/" + token + ".owner"; }
  bool recoverDeadOwners();
  void removeDeadLockFiles();
  void recoverWhenDue();
  void settle(int64_t owner, bool commit);

  std::optional<QueueRow> findQueue(const std::string& name);
  void changeDepth(int64_t queueId, int64_t messages, int64_t bytes);
  void removeMessage(const ReceivedMessage& message);
  void removeExpired(QueueRow& queue, int64_t now);
  void checkNothingLost(const std::string& queueName, int64_t queueId);

  std::optional<ReceivedMessage> firstMessage(int64_t from, int64_t to, const ReadOptions& options);
  std::optional<ReceivedMessage> firstVisible(int64_t from, int64_t to, int64_t now, const ReadOptions& options);
  void finishRead(ReadResult& result, const ReadOptions& options, Take take);
  ReadResult browse(const std::string& queueName, const Position* after, const ReadOptions& options);
  ReadResult waitForMessage(const ReadOptions& options, const std::function<ReadResult()>& attempt);

  void refreshControl();
  void changeControl(const std::function<void()>& change);

  StoreAddress address;
  std::string directory;
  SqliteDatabase db;
  std::unique_ptr<LockFile> ownerLock;
  int64_t ownerId = 0;
  bool inUnitOfWork = false;
  std::chrono::steady_clock::time_point lastRecovery;
  // The control state and faults as last read, valid while the header's
  // control version is still controlVersion.
  int64_t controlVersion = -1;
  ControlState control;
  std::vector<Fault> faults;
};

QueueStore::Impl::Impl(const StoreAddress& storeAddress, const std::string& storeDirectory)
    : address(storeAddress), directory(storeDirectory), db(databasePath(storeDirectory, storeAddress)) {
  createSchema();
  // The lock file exists, locked, before the owner row that names it: a row
  // whose file is missing or unlocked belongs to a dead connection.
  const std::string token = randomHex(kTokenBytes);
  try {
    ownerLock = std::make_unique<LockFile>(ownerFile(token));
  } catch (const std::system_error& e) {
    throw StoreError(StoreError::Cause::Unavailable, ownerFile(token),
                     "queue store " + db.path() + ": cannot create the connection's lock file: " + e.what());
  }
  db.write([&] {
    Query q = db.query("INSERT INTO owners(token, started) VALUES (?1, ?2) RETURNING id");
    q.bind(1, token).bind(2, nowMs());
    if (q.step()) ownerId = q.integer(0);
  });
  recoverDeadOwners();
  removeDeadLockFiles();
}

QueueStore::Impl::~Impl() {
  try {
    db.write([&] {
      settle(ownerId, false);
      db.query("DELETE FROM owners WHERE id = ?1").bind(1, ownerId).run();
    });
  } catch (...) {
    // The lock goes with this object; the next connection backs the work out.
  }
}

// Creates the tables in a new store; refuses a file of another layout.
void QueueStore::Impl::createSchema() {
  int64_t version = 0;
  db.read([&] {
    Query q = db.query("PRAGMA user_version");
    version = q.step() ? q.integer(0) : 0;
  });
  if (version == kSchemaVersion) return;
  db.write([&] {
    Query q = db.query("PRAGMA user_version");
    version = q.step() ? q.integer(0) : 0;
    if (version != 0) return;  // another connection was first
    Query tables = db.query("SELECT count(*) FROM sqlite_schema");
    if (tables.step() && tables.integer(0) != 0) version = -1;
    if (version == 0) db.execute(kSchema);
  });
  if (version != 0 && version != kSchemaVersion) {
    throw StoreError(StoreError::Cause::Unavailable, db.path(),
                     "queue store " + db.path() + ": not a queue store of this version (layout " +
                         std::to_string(version) + ")");
  }
}

bool QueueStore::Impl::recoverDeadOwners() {
  lastRecovery = std::chrono::steady_clock::now();
  std::vector<std::pair<int64_t, std::string>> owners;
  {
    Query q = db.query("SELECT id, token FROM owners WHERE id <> ?1");
    q.bind(1, ownerId);
    while (q.step()) owners.emplace_back(q.integer(0), q.text(1));
  }
  bool recovered = false;
  for (const auto& [id, token] : owners) {
    if (LockFile::isHeld(ownerFile(token))) continue;
    db.write([&] {
      settle(id, false);
      db.query("DELETE FROM owners WHERE id = ?1").bind(1, id).run();
    });
    std::error_code ignored;
    std::filesystem::remove(ownerFile(token), ignored);
    recovered = true;
  }
  return recovered;
}

// A connection killed while it was being made leaves a lock file that no
// owner row names: "<token>.owner" before its row was written, and
// "<token>.owner.new" before the file got its own name. Such a file is
// unlocked, as is every file of a dead owner; a live connection's file is
// locked from before it has either name until it is removed, so it stays.
// A file made at this moment may be taken away before it is locked: its
// maker then makes it again.
void QueueStore::Impl::removeDeadLockFiles() { LockFile::removeUnheld(directory, ".owner", kTokenBytes * 2); }

void QueueStore::Impl::recoverWhenDue() {
  if (std::chrono::steady_clock::now() - lastRecovery >= kRecoveryInterval) recoverDeadOwners();
}

// Ends the unit of work of `owner`: commit deletes its gets and makes its
// puts ready; back-out deletes its puts and makes its gets ready again under
// their own identities, that is in their old places. Depth and bytes follow.
void QueueStore::Impl::settle(int64_t owner, bool commit) {
  const int64_t removed = commit ? kGotUncommitted : kPutUncommitted;
  const int64_t released = commit ? kPutUncommitted : kGotUncommitted;
  std::vector<std::tuple<int64_t, int64_t, int64_t>> perQueue;
  {
    Query q = db.query(
        "SELECT id >> ?3, count(*), sum(body_size) FROM held WHERE owner = ?1 AND state = ?2 GROUP BY 1");
    q.bind(1, owner).bind(2, removed).bind(3, int64_t{kQueueShift});
    while (q.step()) perQueue.emplace_back(q.integer(0), q.integer(1), q.integer(2));
  }
  for (const auto& [queueId, count, bytes] : perQueue) changeDepth(queueId, -count, -bytes);
  db.query("INSERT INTO messages(id, expiry, persistence, label, body_size, body)"
           " SELECT id, expiry, persistence, label, body_size, body FROM held WHERE owner = ?1 AND state = ?2")
      .bind(1, owner)
      .bind(2, released)
      .run();
  db.query("DELETE FROM held WHERE owner = ?1").bind(1, owner).run();
}

std::optional<QueueStore::Impl::QueueRow> QueueStore::Impl::findQueue(const std::string& name) {
  Query q = db.query(
      "SELECT q.id, q.max_depth, q.max_message_length, q.default_priority, q.default_persistence, q.depth,"
      " q.next_sequence, h.max_message_length FROM queues AS q, header AS h WHERE q.name = ?1");
  q.bind(1, name);
  if (!q.step()) return std::nullopt;
  QueueRow row;
  row.id = q.integer(0);
  row.maxDepth = q.integer(1);
  row.maxMessageLength = q.integer(2);
  row.defaultPriority = static_cast<int32_t>(q.integer(3));
  row.defaultPersistence = static_cast<int32_t>(q.integer(4));
  row.depth = q.integer(5);
  row.nextSequence = q.integer(6);
  row.managerMaxMessageLength = q.integer(7);
  return row;
}

void QueueStore::Impl::changeDepth(int64_t queueId, int64_t messages, int64_t bytes) {
  db.query("UPDATE queues SET depth = depth + ?2, bytes = bytes + ?3 WHERE id = ?1")
      .bind(1, queueId)
      .bind(2, messages)
      .bind(3, bytes)
      .run();
}

void QueueStore::Impl::removeMessage(const ReceivedMessage& message) {
  db.query("DELETE FROM messages WHERE id = ?1").bind(1, message.id).run();
  changeDepth(message.id >> kQueueShift, -1, -static_cast<int64_t>(message.bodySize));
}

// Removes every expired message of the queue: the full scan is only made
// when a put finds the queue full.
void QueueStore::Impl::removeExpired(QueueRow& queue, int64_t now) {
  int64_t count = 0, bytes = 0;
  {
    Query q = db.query(
        "SELECT count(*), total(body_size) FROM messages WHERE id BETWEEN ?1 AND ?2 AND expiry <= ?3");
    q.bind(1, firstKey(queue.id)).bind(2, lastKey(queue.id)).bind(3, now);
    if (q.step()) {
      count = q.integer(0);
      bytes = q.integer(1);
    }
  }
  if (count == 0) return;
  db.query("DELETE FROM messages WHERE id BETWEEN ?1 AND ?2 AND expiry <= ?3")
      .bind(1, firstKey(queue.id))
      .bind(2, lastKey(queue.id))
      .bind(3, now)
      .run();
  changeDepth(queue.id, -count, -bytes);
  queue.depth -= count;
}

// Called when a read found no message where it looked. The queue's depth
// counts its rows in messages and in held: when the queue has no row in
// messages at all although its depth says more rows than held has, the rows
// are there but cannot be reached (a damaged b-tree reads as empty). That is
// an error, never "no message". Costs two small reads, on the empty path only.
void QueueStore::Impl::checkNothingLost(const std::string& queueName, int64_t queueId) {
  {
    Query any = db.query("SELECT 1 FROM messages WHERE id BETWEEN ?1 AND ?2 LIMIT 1");
    any.bind(1, firstKey(queueId)).bind(2, lastKey(queueId));
    if (any.step()) return;
  }
  Query counts = db.query(
      "SELECT depth, (SELECT count(*) FROM held WHERE id BETWEEN ?2 AND ?3) FROM queues WHERE id = ?1");
  counts.bind(1, queueId).bind(2, firstKey(queueId)).bind(3, lastKey(queueId));
  if (!counts.step() || counts.integer(0) == counts.integer(1)) return;
  throw StoreError(StoreError::Cause::Unavailable, db.path(),
                   "queue store " + db.path() + ": damaged: queue " + queueName + " holds " +
                       std::to_string(counts.integer(0) - counts.integer(1)) +
                       " messages that cannot be read",
                   SQLITE_CORRUPT);
}

// The first message with an identity from `from` to `to`, expired or not.
std::optional<ReceivedMessage> QueueStore::Impl::firstMessage(int64_t from, int64_t to, const ReadOptions& options) {
  Query q = db.query("SELECT " MESSAGE_COLUMNS " FROM messages WHERE id BETWEEN ?1 AND ?2 ORDER BY id LIMIT 1");
  q.bind(1, from).bind(2, to);
  if (!q.step()) return std::nullopt;
  return messageRow(q, options.bodyLimit);
}

// The first message from `from` to `to` that has not expired at `now`.
std::optional<ReceivedMessage> QueueStore::Impl::firstVisible(int64_t from, int64_t to, int64_t now,
                                                              const ReadOptions& options) {
  Query q = db.query("SELECT " MESSAGE_COLUMNS
                     " FROM messages WHERE id BETWEEN ?1 AND ?2 AND (expiry IS NULL OR expiry > ?3)"
                     " ORDER BY id LIMIT 1");
  q.bind(1, from).bind(2, to).bind(3, now);
  if (!q.step()) return std::nullopt;
  return messageRow(q, options.bodyLimit);
}

// Completes a read of result.message (whose body was read when it fits):
// applies the body limit and, for a removing read, removes the message or
// moves it into the unit of work. Nothing is taken when the body is refused.
void QueueStore::Impl::finishRead(ReadResult& result, const ReadOptions& options, Take take) {
  ReceivedMessage& message = result.message;
  if (message.bodySize > options.bodyLimit) {
    if (!options.acceptTruncated) {
      result.result = Result::BodyTooBig;
      return;
    }
    Query q = db.query("SELECT substr(body, 1, ?2) FROM messages WHERE id = ?1");
    q.bind(1, message.id).bind(2, static_cast<int64_t>(options.bodyLimit));
    if (q.step()) message.body = q.blob(0);
    message.truncated = true;
  }
  result.result = Result::Ok;
  if (take == Take::Browse) return;
  if (!options.underUnitOfWork) {
    removeMessage(message);
    return;
  }
  db.query("INSERT INTO held(owner, id, state, expiry, persistence, label, body_size, body)"
           " SELECT ?2, id, ?3, expiry, persistence, label, body_size, body FROM messages WHERE id = ?1")
      .bind(1, message.id)
      .bind(2, ownerId)
      .bind(3, kGotUncommitted)
      .run();
  db.query("DELETE FROM messages WHERE id = ?1").bind(1, message.id).run();
}

// browseFirst (no `after`) and browseNext.
ReadResult QueueStore::Impl::browse(const std::string& queueName, const Position* after, const ReadOptions& options) {
  return waitForMessage(options, [&] {
    ReadResult attempt;
    db.read([&] {
      attempt = ReadResult{};
      const std::optional<QueueRow> queue = findQueue(queueName);
      if (!queue) {
        attempt.result = Result::QueueNotFound;
        return;
      }
      int64_t from = firstKey(queue->id);
      if (after && after->priority < 0) return;  // below every message
      if (after && after->priority <= kHighestPriority) {
        const int64_t key = messageKey(queue->id, after->priority, after->sequence & kLastSequence);
        if (key == lastKey(queue->id)) return;
        from = key + 1;
      }
      std::optional<ReceivedMessage> message = firstVisible(from, lastKey(queue->id), nowMs(), options);
      if (!message) {
        checkNothingLost(queueName, queue->id);
        return;
      }
      attempt.message = std::move(*message);
      finishRead(attempt, options, Take::Browse);
    });
    return attempt;
  });
}

// Tries `attempt` until it finds something or the wait is over. Between
// tries no transaction is open: it sleeps a little longer each time, up to
// kLongestPause, and tries again only when another connection committed a
// change or a dead connection's work was backed out.
ReadResult QueueStore::Impl::waitForMessage(const ReadOptions& options, const std::function<ReadResult()>& attempt) {
  using Clock = std::chrono::steady_clock;
  const bool forever = options.waitMs < 0;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max<int64_t>(options.waitMs, 0));
  for (;;) {
    recoverWhenDue();
    // A read that does not wait needs no version to wait on.
    if (options.waitMs == 0) return attempt();
    const int64_t version = db.dataVersion();
    ReadResult result = attempt();
    if (result.result != Result::NoMessage) return result;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
      const Clock::time_point now = Clock::now();
      if (!forever && now >= deadline) return result;
      Clock::duration sleep = pause;
      if (!forever) sleep = std::min(sleep, deadline - now);
      std::this_thread::sleep_for(sleep);
      pause = std::min(pause * 2, kLongestPause);
      if (Clock::now() - lastRecovery >= kRecoveryInterval && recoverDeadOwners()) break;
      if (db.dataVersion() != version) break;
    }
  }
}

void QueueStore::Impl::refreshControl() {
  Query q = db.query(
      "SELECT control_version, manager_stopped, command_server_stopped, max_message_length FROM header");
  if (!q.step()) return;
  control.managerStopped = q.integer(1) != 0;
  control.commandServerStopped = q.integer(2) != 0;
  control.maxMessageLength = q.integer(3);
  const int64_t version = q.integer(0);
  if (version == controlVersion) return;
  // Read while the header query is open: the same snapshot.
  faults.clear();
  Query f = db.query("SELECT id, entry, queue, code, remaining FROM faults ORDER BY id");
  while (f.step()) {
    Fault fault;
    fault.id = f.integer(0);
    fault.entry = f.text(1);
    fault.queue = f.text(2);
    fault.code = static_cast<int32_t>(f.integer(3));
    fault.remaining = f.optionalInteger(4);
    faults.push_back(std::move(fault));
  }
  controlVersion = version;
}

// Runs `change` and raises the control version in one transaction, so that
// every connection reads the control state again.
void QueueStore::Impl::changeControl(const std::function<void()>& change) {
  db.write([&] {
    change();
    db.query("UPDATE header SET control_version = control_version + 1").run();
  });
}

QueueStore::QueueStore(const StoreAddress& address, const std::string& directory)
    : address_(address), directory_(directory), path_(databasePath(directory, address)) {
  if (mayExist(path_)) {
    impl_ = std::make_unique<Impl>(address_, directory_);
  } else if (::access(directory_.c_str(), W_OK | X_OK) != 0) {
    // The database could never be created here: say so now, as opening it would.
    throw StoreError(StoreError::Cause::Unavailable, directory_,
                     "the queue store directory " + directory_ + " cannot be written");
  }
}

QueueStore::~QueueStore() = default;

QueueStore::Impl* QueueStore::opened(bool create) {
  if (!impl_) {
    if (!create && !mayExist(path_)) return nullptr;
    impl_ = std::make_unique<Impl>(address_, directory_);
  }
  return impl_.get();
}

const StoreAddress& QueueStore::address() const { return address_; }

const std::string& QueueStore::path() const { return path_; }

Result QueueStore::createQueue(const QueueDefinition& definition) {
  if (definition.name.empty()) return Result::InvalidName;
  if (definition.maxDepth < 0 || definition.maxMessageLength < 0 || definition.defaultPriority < 0 ||
      definition.defaultPriority > kHighestPriority) {
    return Result::InvalidValue;
  }
  opened(true);
  Result result = Result::Ok;
  SqliteDatabase& db = impl_->db;
  db.write([&] {
    result = Result::Ok;
    if (impl_->findQueue(definition.name)) {
      result = Result::QueueExists;
      return;
    }
    const int64_t now = nowMs();
    const std::string instanceId = newInstanceId();
    Query q = db.query("INSERT INTO queues(" QUEUE_COLUMNS
                       ", next_sequence) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?12, 0, 0, 1)"
                       " RETURNING id");
    q.bind(1, definition.name)
        .bind(2, definition.label)
        .bind(3, definition.alternateName)
        .bind(4, definition.remoteManager)
        .bind(5, definition.pathName)
        .bind(6, int64_t{definition.transactional})
        .bind(7, definition.maxDepth)
        .bind(8, definition.maxMessageLength)
        .bind(9, int64_t{definition.defaultPriority})
        .bind(10, int64_t{definition.defaultPersistence})
        .bind(11, instanceId)
        .bind(12, now);
    if (q.step() && q.integer(0) > kLastQueueId) {
      throw StoreError(StoreError::Cause::Unavailable, db.path(),
                       "queue store " + db.path() + ": no queue identities left");
    }
  });
  return result;
}

Result QueueStore::deleteQueue(const std::string& name, bool purge) {
  if (!opened(false)) return Result::QueueNotFound;
  Result result = Result::Ok;
  SqliteDatabase& db = impl_->db;
  db.write([&] {
    const std::optional<Impl::QueueRow> queue = impl_->findQueue(name);
    result = !queue ? Result::QueueNotFound : !purge && queue->depth > 0 ? Result::QueueNotEmpty : Result::Ok;
    if (result != Result::Ok) return;
    // Rows held by units of work go too, so that no back-out brings them back.
    db.query("DELETE FROM messages WHERE id BETWEEN ?1 AND ?2")
        .bind(1, firstKey(queue->id))
        .bind(2, lastKey(queue->id))
        .run();
    db.query("DELETE FROM held WHERE id BETWEEN ?1 AND ?2")
        .bind(1, firstKey(queue->id))
        .bind(2, lastKey(queue->id))
        .run();
    db.query("DELETE FROM queues WHERE id = ?1").bind(1, queue->id).run();
  });
  return result;
}

std::optional<QueueInfo> QueueStore::queue(const std::string& name) {
  if (!opened(false)) return std::nullopt;
  Query q = impl_->db.query("SELECT " QUEUE_COLUMNS " FROM queues WHERE name = ?1");
  q.bind(1, name);
  if (!q.step()) return std::nullopt;
  return queueInfo(q);
}

std::vector<QueueInfo> QueueStore::findQueuesByLabel(const std::string& label) {
  if (!opened(false)) return {};
  std::vector<QueueInfo> queues;
  Query q = impl_->db.query("SELECT " QUEUE_COLUMNS " FROM queues WHERE label = ?1 ORDER BY id");
  q.bind(1, label);
  while (q.step()) queues.push_back(queueInfo(q));
  return queues;
}

std::vector<QueueInfo> QueueStore::listQueues() {
  if (!opened(false)) return {};
  std::vector<QueueInfo> queues;
  Query q = impl_->db.query("SELECT " QUEUE_COLUMNS " FROM queues ORDER BY name");
  while (q.step()) queues.push_back(queueInfo(q));
  return queues;
}

Result QueueStore::setMaxDepth(const std::string& name, int64_t maxDepth) {
  if (maxDepth < 0) return Result::InvalidValue;
  if (!opened(false)) return Result::QueueNotFound;
  Result result = Result::Ok;
  SqliteDatabase& db = impl_->db;
  db.write([&] {
    db.query("UPDATE queues SET max_depth = ?2, modify_time = ?3 WHERE name = ?1")
        .bind(1, name)
        .bind(2, maxDepth)
        .bind(3, nowMs())
        .run();
    result = db.changes() > 0 ? Result::Ok : Result::QueueNotFound;
  });
  return result;
}

PutResult QueueStore::put(const std::string& queueName, const OutgoingMessage& message, bool underUnitOfWork) {
  if (message.priority > kHighestPriority) return PutResult{Result::InvalidValue, 0};
  if (!opened(false)) return PutResult{Result::QueueNotFound, 0};
  PutResult result;
  SqliteDatabase& db = impl_->db;
  const auto size = static_cast<int64_t>(message.body.size());
  db.write([&] {
    result = PutResult{};
    std::optional<Impl::QueueRow> queue = impl_->findQueue(queueName);
    if (!queue) {
      result.result = Result::QueueNotFound;
    } else if (size > queue->maxMessageLength) {
      result.result = Result::TooBigForQueue;
    } else if (size > queue->managerMaxMessageLength) {
      result.result = Result::TooBigForManager;
    } else if (queue->depth >= queue->maxDepth) {
      impl_->removeExpired(*queue, nowMs());  // they may make room
      if (queue->depth >= queue->maxDepth) result.result = Result::QueueFull;
    }
    if (result.result != Result::Ok) return;
    if (queue->nextSequence > kLastSequence) {
      throw StoreError(StoreError::Cause::Unavailable, db.path(),
                       "queue store " + db.path() + ": queue " + queueName + " has no message identities left");
    }
    const int32_t priority = message.priority < 0 ? queue->defaultPriority : message.priority;
    const int64_t persistence = message.persistence < 0 ? queue->defaultPersistence : message.persistence;
    result.id = messageKey(queue->id, priority, queue->nextSequence);
    if (underUnitOfWork) {
      db.query("INSERT INTO held(owner, id, state, expiry, persistence, label, body_size, body)"
               " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)")
          .bind(1, impl_->ownerId)
          .bind(2, result.id)
          .bind(3, kPutUncommitted)
          .bind(4, message.expiresAtMs)
          .bind(5, persistence)
          .bind(6, message.label)
          .bind(7, size)
          .bindBlob(8, message.body)
          .run();
    } else {
      db.query("INSERT INTO messages(id, expiry, persistence, label, body_size, body)"
               " VALUES (?1, ?2, ?3, ?4, ?5, ?6)")
          .bind(1, result.id)
          .bind(2, message.expiresAtMs)
          .bind(3, persistence)
          .bind(4, message.label)
          .bind(5, size)
          .bindBlob(6, message.body)
          .run();
    }
    db.query("UPDATE queues SET depth = depth + 1, bytes = bytes + ?2, next_sequence = next_sequence + 1"
             " WHERE id = ?1")
        .bind(1, queue->id)
        .bind(2, size)
        .run();
  });
  if (result.result == Result::Ok && underUnitOfWork) impl_->inUnitOfWork = true;
  return result;
}

ReadResult QueueStore::get(const std::string& queueName, const ReadOptions& options) {
  if (!opened(false)) return ReadResult{Result::QueueNotFound, {}};
  SqliteDatabase& db = impl_->db;
  ReadResult result = impl_->waitForMessage(options, [&] {
    ReadResult attempt;
    db.write([&] {
      attempt = ReadResult{};
      const std::optional<Impl::QueueRow> queue = impl_->findQueue(queueName);
      if (!queue) {
        attempt.result = Result::QueueNotFound;
        return;
      }
      // Expired messages at the head are removed on the way.
      const int64_t now = nowMs();
      std::optional<ReceivedMessage> first;
      while ((first = impl_->firstMessage(firstKey(queue->id), lastKey(queue->id), options)) &&
             expired(*first, now)) {
        impl_->removeMessage(*first);
      }
      if (!first) {
        impl_->checkNothingLost(queueName, queue->id);
        return;
      }
      attempt.message = std::move(*first);
      impl_->finishRead(attempt, options, Impl::Take::Remove);
    });
    return attempt;
  });
  if (result.result == Result::Ok && options.underUnitOfWork) impl_->inUnitOfWork = true;
  return result;
}

ReadResult QueueStore::browseFirst(const std::string& queueName, const ReadOptions& options) {
  if (!opened(false)) return ReadResult{Result::QueueNotFound, {}};
  return impl_->browse(queueName, nullptr, options);
}

ReadResult QueueStore::browseNext(const std::string& queueName, const Position& after, const ReadOptions& options) {
  if (!opened(false)) return ReadResult{Result::QueueNotFound, {}};
  return impl_->browse(queueName, &after, options);
}

ReadResult QueueStore::getById(const std::string& queueName, MessageId id, const ReadOptions& options) {
  if (!opened(false)) return ReadResult{Result::QueueNotFound, {}};
  impl_->recoverWhenDue();
  ReadResult result;
  SqliteDatabase& db = impl_->db;
  db.write([&] {
    result = ReadResult{};
    const std::optional<Impl::QueueRow> queue = impl_->findQueue(queueName);
    if (!queue) {
      result.result = Result::QueueNotFound;
      return;
    }
    result.result = Result::MessageGone;
    if (id < firstKey(queue->id) || id > lastKey(queue->id)) return;
    const std::optional<ReceivedMessage> message = impl_->firstMessage(id, id, options);
    if (!message) {
      impl_->checkNothingLost(queueName, queue->id);
      return;
    }
    if (expired(*message, nowMs())) {
      impl_->removeMessage(*message);
      return;
    }
    result.message = *message;
    impl_->finishRead(result, options, Impl::Take::Remove);
  });
  if (result.result == Result::Ok && options.underUnitOfWork) impl_->inUnitOfWork = true;
  return result;
}

std::optional<std::vector<StoredMessage>> QueueStore::dump(const std::string& queueName, std::size_t prefixLength) {
  if (!opened(false)) return std::nullopt;
  std::optional<std::vector<StoredMessage>> messages;
  SqliteDatabase& db = impl_->db;
  db.read([&] {
    messages.reset();
    const std::optional<Impl::QueueRow> queue = impl_->findQueue(queueName);
    if (!queue) return;
    messages.emplace();
    Query q = db.query(
        "SELECT id, expiry, persistence, label, body_size, substr(body, 1, ?3), 0 FROM messages"
        " WHERE id BETWEEN ?1 AND ?2"
        " UNION ALL SELECT id, expiry, persistence, label, body_size, substr(body, 1, ?3), state FROM held"
        " WHERE id BETWEEN ?1 AND ?2 ORDER BY 1");
    q.bind(1, firstKey(queue->id))
        .bind(2, lastKey(queue->id))
        .bind(3, static_cast<int64_t>(std::min<std::size_t>(prefixLength, INT64_MAX)));
    while (q.step()) {
      const ReceivedMessage row = messageRow(q, kNoBodyLimit);
      StoredMessage message;
      message.id = row.id;
      message.position = row.position;
      message.label = row.label;
      message.persistence = row.persistence;
      message.expiresAtMs = row.expiresAtMs;
      message.bodySize = row.bodySize;
      message.bodyPrefix = row.body;
      const int64_t state = q.integer(6);
      message.state = state == kPutUncommitted   ? MessageState::PutUncommitted
                      : state == kGotUncommitted ? MessageState::GotUncommitted
                                                 : MessageState::Ready;
      messages->push_back(std::move(message));
    }
    // Every row of the queue is shown, so the rows must add up to its depth.
    if (static_cast<int64_t>(messages->size()) != queue->depth) {
      throw StoreError(StoreError::Cause::Unavailable, db.path(),
                       "queue store " + db.path() + ": damaged: queue " + queueName + " has a depth of " +
                           std::to_string(queue->depth) + " but " + std::to_string(messages->size()) +
                           " messages can be read",
                       SQLITE_CORRUPT);
    }
  });
  return messages;
}

bool QueueStore::inUnitOfWork() const { return impl_ && impl_->inUnitOfWork; }

void QueueStore::commit() {
  if (!inUnitOfWork()) return;
  impl_->db.write([&] { impl_->settle(impl_->ownerId, true); });
  impl_->inUnitOfWork = false;
}

void QueueStore::backOut() {
  if (!inUnitOfWork()) return;
  impl_->db.write([&] { impl_->settle(impl_->ownerId, false); });
  impl_->inUnitOfWork = false;
}

ControlState QueueStore::controlState() {
  if (!opened(false)) return ControlState{};
  impl_->refreshControl();
  return impl_->control;
}

void QueueStore::setManagerStopped(bool stopped) {
  opened(true);
  impl_->changeControl(
      [&] { impl_->db.query("UPDATE header SET manager_stopped = ?1").bind(1, int64_t{stopped}).run(); });
}

void QueueStore::setCommandServerStopped(bool stopped) {
  opened(true);
  impl_->changeControl(
      [&] { impl_->db.query("UPDATE header SET command_server_stopped = ?1").bind(1, int64_t{stopped}).run(); });
}

Result QueueStore::setManagerMaxMessageLength(int64_t length) {
  if (length < 0) return Result::InvalidValue;
  opened(true);
  impl_->changeControl([&] { impl_->db.query("UPDATE header SET max_message_length = ?1").bind(1, length).run(); });
  return Result::Ok;
}

std::optional<int32_t> QueueStore::faultFor(std::string_view entry, std::string_view queueName) {
  if (!opened(false)) return std::nullopt;
  impl_->refreshControl();
  for (;;) {
    const auto match = std::find_if(impl_->faults.begin(), impl_->faults.end(), [&](const Fault& fault) {
      return fault.entry == entry && (fault.queue.empty() || fault.queue == queueName);
    });
    if (match == impl_->faults.end()) return std::nullopt;
    const Fault fault = *match;
    if (!fault.remaining) return fault.code;
    // A counted fault: take one use in the store, where another process may
    // have taken the last one first. A count already at 0 is removed.
    bool used = false;
    impl_->changeControl([&] {
      SqliteDatabase& db = impl_->db;
      db.query("UPDATE faults SET remaining = remaining - 1 WHERE id = ?1 AND remaining > 0").bind(1, fault.id).run();
      used = db.changes() > 0;
      db.query("DELETE FROM faults WHERE id = ?1 AND remaining <= 0").bind(1, fault.id).run();
    });
    impl_->refreshControl();
    if (used) return fault.code;
  }
}

int64_t QueueStore::addFault(const Fault& fault) {
  opened(true);
  int64_t id = 0;
  impl_->changeControl([&] {
    Query q = impl_->db.query("INSERT INTO faults(entry, queue, code, remaining) VALUES (?1, ?2, ?3, ?4) RETURNING id");
    q.bind(1, fault.entry).bind(2, fault.queue).bind(3, int64_t{fault.code}).bind(4, fault.remaining);
    id = q.step() ? q.integer(0) : 0;
  });
  return id;
}

int64_t QueueStore::removeFaults(const std::string& entry, const std::string& queueName) {
  if (!opened(false)) return 0;
  int64_t removed = 0;
  impl_->changeControl([&] {
    impl_->db.query("DELETE FROM faults WHERE entry = ?1 AND queue = ?2").bind(1, entry).bind(2, queueName).run();
    removed = impl_->db.changes();
  });
  return removed;
}

int64_t QueueStore::clearFaults() {
  if (!opened(false)) return 0;
  int64_t removed = 0;
  impl_->changeControl([&] {
    impl_->db.query("DELETE FROM faults").run();
    removed = impl_->db.changes();
  });
  return removed;
}

std::vector<Fault> QueueStore::listFaults() {
  if (!opened(false)) return {};
  impl_->refreshControl();
  return impl_->faults;
}

}  // namespace nlx::queuestore
