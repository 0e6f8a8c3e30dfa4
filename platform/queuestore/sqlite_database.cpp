#include "platform/queuestore/sqlite_database.h"

#include <sqlite3.h>

#include <algorithm>
#include <thread>

namespace nlx::queuestore {

namespace {

// How long a busy handler waits inside one call, and how long a transaction
// is tried again after SQLite gave up waiting, before the store gives up.
constexpr int kBusyTimeoutMs = 5000;
constexpr auto kBusyRetryLimit = std::chrono::seconds(60);

bool isBusy(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

}  // namespace

Query::~Query() {
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
}

Query& Query::bind(int index, int64_t value) {
  const int rc = sqlite3_bind_int64(statement_, index, value);
  if (rc != SQLITE_OK) database_.fail(rc, "binding a value");
  return *this;
}

Query& Query::bind(int index, std::string_view text) {
  // An empty view may have no data pointer, which SQLite would take for NULL.
  const int rc = sqlite3_bind_text64(statement_, index, text.empty() ? "" : text.data(), text.size(),
                                     SQLITE_STATIC, SQLITE_UTF8);
  if (rc != SQLITE_OK) database_.fail(rc, "binding a text");
  return *this;
}

Query& Query::bindBlob(int index, std::string_view bytes) {
  // An empty view may have no data pointer; SQLite would take that for NULL.
  const int rc = sqlite3_bind_blob64(statement_, index, bytes.empty() ? "" : bytes.data(), bytes.size(), SQLITE_STATIC);
  if (rc != SQLITE_OK) database_.fail(rc, "binding a body");
  return *this;
}

Query& Query::bind(int index, const std::optional<int64_t>& value) {
  if (value) return bind(index, *value);
  const int rc = sqlite3_bind_null(statement_, index);
  if (rc != SQLITE_OK) database_.fail(rc, "binding a value");
  return *this;
}

bool Query::step() {
  const int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  database_.fail(rc, "running a statement");
}

void Query::run() {
  while (step()) {
  }
}

int64_t Query::integer(int column) const { return sqlite3_column_int64(statement_, column); }

std::optional<int64_t> Query::optionalInteger(int column) const {
  if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_int64(statement_, column);
}

std::string Query::text(int column) const {
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  return data ? std::string(data, static_cast<size_t>(sqlite3_column_bytes(statement_, column))) : std::string();
}

std::string Query::blob(int column) const {
  const auto* data = static_cast<const char*>(sqlite3_column_blob(statement_, column));
  return data ? std::string(data, static_cast<size_t>(sqlite3_column_bytes(statement_, column))) : std::string();
}

SqliteDatabase::SqliteDatabase(const std::string& path) : path_(path) {
  const int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
  if (rc != SQLITE_OK) {
    try {
      fail(rc, "opening");
    } catch (...) {
      sqlite3_close_v2(db_);
      throw;
    }
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  try {
    // Switching to WAL needs a moment without other connections; a store
    // created by two processes at once may see the other's lock.
    for (RetryClock retry;;) {
      try {
        execute("PRAGMA journal_mode=WAL");
        break;
      } catch (const BusyError& busy) {
        retry.pauseOrThrow(busy);
      }
    }
    execute("PRAGMA synchronous=NORMAL");
  } catch (...) {
    sqlite3_close_v2(db_);
    throw;
  }
}

SqliteDatabase::~SqliteDatabase() {
  for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
  sqlite3_close_v2(db_);
}

Query SqliteDatabase::query(const char* sql) {
  sqlite3_stmt*& statement = statements_[sql];
  if (statement == nullptr) {
    const int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    if (rc != SQLITE_OK) {
      statements_.erase(sql);
      fail(rc, std::string("preparing ") + sql);
    }
  }
  return Query(*this, statement);
}

void SqliteDatabase::execute(const char* sql) {
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) fail(rc, sql);
}

RetryClock::RetryClock() : deadline_(std::chrono::steady_clock::now() + kBusyRetryLimit) {}

void RetryClock::pauseOrThrow(const BusyError& busy) {
  // The busy handler waits inside most calls; BEGIN IMMEDIATE and a read
  // that a commit of another connection overtook can still give up at once.
  if (std::chrono::steady_clock::now() > deadline_) throw busy;
  std::this_thread::sleep_for(pause_);
  pause_ = std::min(pause_ * 2, std::chrono::milliseconds(20));
}

void SqliteDatabase::rollback() {
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

int64_t SqliteDatabase::changes() const { return sqlite3_changes64(db_); }

int64_t SqliteDatabase::dataVersion() {
  Query q = query("PRAGMA data_version");
  return q.step() ? q.integer(0) : 0;
}

void SqliteDatabase::fail(int code, const std::string& doing) const {
  const char* message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
  const std::string what = "queue store " + path_ + ": " + message + " (" + doing + ")";
  if (isBusy(code)) throw BusyError(StoreError::Cause::Unavailable, path_, what, code);
  throw StoreError(StoreError::Cause::Unavailable, path_, what, code);
}

}  // namespace nlx::queuestore
