#pragma once
// Where the stand-ins keep a host's database: the file "<host>.db" in
// $NLX_DB_DIR (when unset or empty: $TMPDIR/nlx-databases, else
// /tmp/nlx-databases), shared by every process of the machine. The
// stand-ins' own tables carry the reserved prefix "NLXSTANDIN_", so that a
// user's SQLite client shows the user's tables as they are.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/databases/sqlite_connection.h"

namespace nlx::dbstandin {

// The reserved prefix of the stand-ins' own tables.
extern const char* const kReservedPrefix;

// How long a statement waits for another connection's lock before it fails
// as a deadlock: $NLX_DB_BUSY_TIMEOUT_MS when it is a number, else 5000.
int busyTimeoutMs();

// The pauses between attempts at work that met a lock SQLite does not wait
// for: 1 ms, doubling up to 20 ms, until the busy time-out has passed since
// the first attempt.
class BusyRetry {
 public:
  BusyRetry();
  // Pauses before the next attempt; false, at once, when the time-out has passed.
  bool pause();

 private:
  std::chrono::steady_clock::time_point deadline_;
  std::chrono::milliseconds pause_{1};
};

// The directory of the database files; not created here.
std::string databaseDirectory();

// The path of host `host`'s database in `directory`; nothing for a host that
// is not a plain name: empty, holding any character but ASCII letters,
// digits, "_", "-" and ".", or holding "..".
std::optional<std::string> databasePath(const std::string& directory, const std::string& host);

// A connection to host `host`'s database file with the stand-ins' tables in
// place. `create`: the directory and the file are created when missing;
// otherwise a missing file fails. Throws SqliteError (a refused host as
// SQLITE_CANTOPEN).
std::unique_ptr<SqliteConnection> openDatabaseFile(const std::string& host, bool create);

}  // namespace nlx::dbstandin
