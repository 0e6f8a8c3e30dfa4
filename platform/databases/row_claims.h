#pragma once
// Row locks of the emulated products. SQLite has one write lock for a whole
// file, where the products lock rows: a reader that kept SQLite's write lock
// from its read to its commit would hold up every writer of every table of
// its database, its own output included. So a session claims the rows that
// its reads take, in a short SQLite transaction, in NLXSTANDIN_CLAIMS; the
// rows stay in their tables until the session commits, when the ones it
// deleted leave them, and a rollback gives the claims up.
//
// Rows claimed are still stored, so a session that dies holding them loses
// nothing: each session that claims holds a lock file of its own in
// "<host>.sessions" beside the database file, which the kernel unlocks when
// its process ends however it ends. The claims of a session whose file is
// not locked are given up by the next session that connects, and by any
// session whose read meets them.
//
// Statements passed through to SQLite see no claims.

#include <memory>
#include <string>

#include "foundation/port/lock_file.h"
#include "platform/databases/sqlite_connection.h"

namespace nlx::dbstandin {

// The name under which claims of the table `quotedTable` (a quoted SQLite
// identifier) are kept: its name unquoted, ASCII letters upper-cased, as
// SQLite compares table names.
std::string claimedTableName(const std::string& quotedTable);

class RowClaims {
 public:
  // The claims of one session on host `host`'s database.
  explicit RowClaims(const std::string& host);

  // This session's name in the claims; empty until it first claims.
  const std::string& session() const { return session_; }
  // The same, making the session's lock file at the first call: before its
  // first claim. Throws SqliteError when the file cannot be made.
  const std::string& claimingSession();
  // Whether the session named `session` (another one) lives.
  bool alive(const std::string& session) const;

  // Each of these runs in `connection`'s open write transaction.
  // Gives up the claims of the session named `session`.
  static void release(SqliteConnection& connection, const std::string& session);
  // Deletes the rows this session claimed as deleted from their tables
  // (those of tables that are gone are passed over), and their claims.
  void applyDeletes(SqliteConnection& connection);
  // Gives up every claim of this session.
  void releaseAll(SqliteConnection& connection);

  // Gives up the claims of every session that has died and removes dead
  // sessions' lock files, in a transaction of its own when it finds one
  // (`connection` has none open). A database that stays busy leaves them
  // for a later call; throws nothing.
  void releaseDead(SqliteConnection& connection);

 private:
  std::string lockFile(const std::string& session) const;

  std::string directory_;
  std::string session_;
  std::unique_ptr<LockFile> lock_;
};

}  // namespace nlx::dbstandin
