#include "platform/databases/database_file.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

namespace nlx::dbstandin {

const char* const kReservedPrefix = "NLXSTANDIN_";

namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The stand-ins' own tables, made in one transaction; each statement leaves
// an existing table alone, so every connection may run them. The claims of
// rows (row_claims.h): the session that holds each row, and whether it
// deleted it.
const char* const kBookkeeping =
    "BEGIN IMMEDIATE;"
    "CREATE TABLE IF NOT EXISTS NLXSTANDIN_ANSWERS (NAME TEXT PRIMARY KEY, VALUE TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS NLXSTANDIN_FAULTS (ID INTEGER PRIMARY KEY, OPERATION TEXT NOT NULL,"
    " PATTERN TEXT NOT NULL, NATIVE_ERROR INTEGER NOT NULL, REMAINING INTEGER);"
    "CREATE TABLE IF NOT EXISTS NLXSTANDIN_CLAIMS (TABLE_NAME TEXT NOT NULL, ROW_ID INTEGER NOT NULL,"
    " SESSION TEXT NOT NULL, DELETED INTEGER NOT NULL, PRIMARY KEY (TABLE_NAME, ROW_ID)) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS NLXSTANDIN_CLAIMS_BY_SESSION ON NLXSTANDIN_CLAIMS (SESSION);"
    "COMMIT;";

// The objects kBookkeeping makes, counted.
const char* const kBookkeepingPresent =
    "SELECT count(*) FROM sqlite_master WHERE name IN"
    " ('NLXSTANDIN_ANSWERS', 'NLXSTANDIN_FAULTS', 'NLXSTANDIN_CLAIMS', 'NLXSTANDIN_CLAIMS_BY_SESSION')";
constexpr int64_t kBookkeepingObjects = 4;

}  // namespace

int busyTimeoutMs() {
  const std::string text = environment("NLX_DB_BUSY_TIMEOUT_MS");
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0) return 5000;
  return value;
}

BusyRetry::BusyRetry() : deadline_(std::chrono::steady_clock::now() + std::chrono::milliseconds(busyTimeoutMs())) {}

bool BusyRetry::pause() {
  if (std::chrono::steady_clock::now() >= deadline_) return false;
  std::this_thread::sleep_for(pause_);
  pause_ = std::min(pause_ * 2, std::chrono::milliseconds(20));
  return true;
}

std::string databaseDirectory() {
  const std::string configured = environment("NLX_DB_DIR");
  if (!configured.empty()) return configured;
  const std::string temporary = environment("TMPDIR");
  return (temporary.empty() ? std::string("/tmp") : temporary) + "/nlx-databases";
}

std::optional<std::string> databasePath(const std::string& directory, const std::string& host) {
  // Only a plain name: a URI whose "/" before "?" was forgotten, or any other
  // odd text, must not make a file of its own.
  const auto plain = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
  };
  if (host.empty() || !std::all_of(host.begin(), host.end(), plain) || host.find("..") != std::string::npos) {
    return std::nullopt;
  }
  return directory + "/" + host + ".db";
}

std::unique_ptr<SqliteConnection> openDatabaseFile(const std::string& host, bool create) {
  const std::string directory = databaseDirectory();
  const std::optional<std::string> path = databasePath(directory, host);
  if (!path) throw SqliteError(SQLITE_CANTOPEN, "host names no file in the database directory: " + host);
  if (create) {
    std::error_code ignored;  // a directory that cannot be made shows as a file that cannot be opened
    std::filesystem::create_directories(directory, ignored);
  }
  const auto setUp = [&] {
    auto connection = std::make_unique<SqliteConnection>(*path, create, busyTimeoutMs());
    // Creating the tables takes the write lock, which another process may
    // hold for long: look first, so that connecting to a set-up file only
    // reads.
    SqliteStatement present = connection->prepare(kBookkeepingPresent);
    const bool complete = present.step() && present.integer(0) == kBookkeepingObjects;
    present.reset();
    if (!complete) connection->execute(kBookkeeping);
    return connection;
  };
  // Connections that set up a file still in rollback-journal mode at once
  // (its switch to WAL, its tables) can meet in the lock order that SQLite
  // answers with "busy" at once rather than waiting: set up again, until
  // the busy time-out.
  for (BusyRetry retry;;) {
    try {
      return setUp();
    } catch (const SqliteError& error) {
      if ((error.code() & 0xff) != SQLITE_BUSY || !retry.pause()) throw;
    }
  }
}

}  // namespace nlx::dbstandin
