#include "platform/databases/row_claims.h"

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <system_error>
#include <vector>

#include "platform/databases/database_file.h"

namespace nlx::dbstandin {

namespace {

constexpr std::size_t kSessionNameLength = 32;
const char* const kLockFileSuffix = ".session";

std::string randomSessionName() {
  static const char kHex[] = "0123456789abcdef";
  std::random_device random;
  std::string name;
  while (name.size() < kSessionNameLength) {
    uint32_t value = random();
    for (int i = 0; i < 8 && name.size() < kSessionNameLength; ++i, value >>= 4) name += kHex[value & 15];
  }
  return name;
}

// Only names this code makes name a lock file: anything else read from the
// database never becomes a path.
bool isSessionName(const std::string& name) {
  return name.size() == kSessionNameLength &&
         std::all_of(name.begin(), name.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::vector<std::string> textColumn(SqliteStatement& query) {
  std::vector<std::string> values;
  while (query.step()) values.push_back(query.text(0));
  query.reset();
  return values;
}

}  // namespace

std::string claimedTableName(const std::string& quotedTable) {
  std::string name;
  for (std::size_t i = 1; i + 1 < quotedTable.size(); ++i) {
    const char c = quotedTable[i];
    name += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    if (c == '"') ++i;  // a quote doubled inside the identifier
  }
  return name;
}

RowClaims::RowClaims(const std::string& host) : directory_(databaseDirectory() + "/" + host + ".sessions") {}

const std::string& RowClaims::claimingSession() {
  if (lock_) return session_;
  std::error_code ignored;  // a directory that cannot be made shows as a lock file that cannot be
  std::filesystem::create_directories(directory_, ignored);
  const std::string name = randomSessionName();
  try {
    lock_ = std::make_unique<LockFile>(lockFile(name));
  } catch (const std::system_error& error) {
    throw SqliteError(SQLITE_CANTOPEN, std::string("cannot make the session's lock file: ") + error.what());
  }
  session_ = name;
  return session_;
}

bool RowClaims::alive(const std::string& session) const {
  return isSessionName(session) && LockFile::isHeld(lockFile(session));
}

std::string RowClaims::lockFile(const std::string& session) const {
  return directory_ + "/" + session + kLockFileSuffix;
}

void RowClaims::release(SqliteConnection& connection, const std::string& session) {
  SqliteStatement& remove = connection.cached("DELETE FROM NLXSTANDIN_CLAIMS WHERE SESSION = ?1");
  remove.bind(1, std::string_view(session));
  remove.step();
  remove.reset();
}

void RowClaims::applyDeletes(SqliteConnection& connection) {
  if (session_.empty()) return;
  SqliteStatement& tables =
      connection.cached("SELECT DISTINCT TABLE_NAME FROM NLXSTANDIN_CLAIMS WHERE SESSION = ?1 AND DELETED = 1");
  tables.bind(1, std::string_view(session_));
  SqliteStatement& exists =
      connection.cached("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE");
  for (const std::string& table : textColumn(tables)) {
    exists.bind(1, std::string_view(table));
    const bool present = exists.step();
    exists.reset();
    if (!present) continue;
    SqliteStatement& remove = connection.cached("DELETE FROM " + quoteIdentifier(table) +
                                                " WHERE rowid IN (SELECT ROW_ID FROM NLXSTANDIN_CLAIMS"
                                                " WHERE TABLE_NAME = ?1 AND SESSION = ?2 AND DELETED = 1)");
    remove.bind(1, std::string_view(table));
    remove.bind(2, std::string_view(session_));
    remove.step();
    remove.reset();
  }
  SqliteStatement& forget = connection.cached("DELETE FROM NLXSTANDIN_CLAIMS WHERE SESSION = ?1 AND DELETED = 1");
  forget.bind(1, std::string_view(session_));
  forget.step();
  forget.reset();
}

void RowClaims::releaseAll(SqliteConnection& connection) {
  if (!session_.empty()) release(connection, session_);
}

void RowClaims::releaseDead(SqliteConnection& connection) {
  try {
    SqliteStatement sessions = connection.prepare("SELECT DISTINCT SESSION FROM NLXSTANDIN_CLAIMS");
    std::vector<std::string> dead = textColumn(sessions);
    dead.erase(std::remove_if(dead.begin(), dead.end(),
                              [this](const std::string& session) { return session == session_ || alive(session); }),
               dead.end());
    if (!dead.empty()) {
      connection.execute("BEGIN IMMEDIATE");
      try {
        for (const std::string& session : dead) release(connection, session);
        connection.execute("COMMIT");
      } catch (const SqliteError&) {
        connection.execute("ROLLBACK");
        throw;
      }
    }
  } catch (const SqliteError&) {
    // Busy for longer than a session waits: the next connect or read that
    // meets the claims gives them up.
  }
  // A lock file is locked from the moment it has its name (it is linked into
  // place locked) until its holder ends: one not locked is a dead session's,
  // or one killed while it made it.
  LockFile::removeUnheld(directory_, kLockFileSuffix, kSessionNameLength);
}

}  // namespace nlx::dbstandin
