/*
 * Wraps the SQLite C API in two owning classes: SqliteConnection opens a file in WAL mode with a
 * busy time-out, runs SQL text and keeps a cache of prepared statements keyed by their text, while
 * SqliteStatement binds parameters, steps and reads columns. Every failure leaves as a SqliteError
 * carrying an extended result code and SQLite's message. Cached statements are finalised before
 * their connection closes.
 */
#include "platform/databases/sqlite_connection.h"

#include <sqlite3.h>

#include <utility>

namespace nlx::dbstandin {

namespace {

// Throws for a failed call, taking the message from the connection when there is one, else from
// the code alone.
[[noreturn]] void failOn(sqlite3* db, int code) {
  const int extended = db != nullptr ? sqlite3_extended_errcode(db) : code;
  // The connection's code belongs to its last call; keep ours when they differ in kind.
  const int chosen = (extended & 0xff) == (code & 0xff) ? extended : code;
  throw SqliteError(chosen, db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code));
}

}  // namespace

// Finalising a null statement does nothing, so a moved-from statement is destroyed harmlessly.
SqliteStatement::~SqliteStatement() { sqlite3_finalize(statement_); }

// The source is left without a statement, so only one object ever finalises it.
SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : db_(other.db_), statement_(std::exchange(other.statement_, nullptr)) {}

void SqliteStatement::bindNull(int index) {
  if (const int rc = sqlite3_bind_null(statement_, index); rc != SQLITE_OK) failOn(db_, rc);
}

void SqliteStatement::bind(int index, int64_t value) {
  if (const int rc = sqlite3_bind_int64(statement_, index, value); rc != SQLITE_OK) failOn(db_, rc);
}

void SqliteStatement::bind(int index, double value) {
  if (const int rc = sqlite3_bind_double(statement_, index, value); rc != SQLITE_OK) failOn(db_, rc);
}

void SqliteStatement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view need not outlive the call; the size
  // is given, so no terminating NUL is needed.
  const int rc = sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) failOn(db_, rc);
}

int SqliteStatement::parameterCount() const { return sqlite3_bind_parameter_count(statement_); }

// Any code other than a row or done is an error; the statement is reset first so it can be run
// again before the throw.
bool SqliteStatement::step() {
  const int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  sqlite3_reset(statement_);
  failOn(db_, rc);
}

void SqliteStatement::reset() { sqlite3_reset(statement_); }

int SqliteStatement::columnCount() const { return sqlite3_column_count(statement_); }

std::string SqliteStatement::columnName(int column) const {
  const char* name = sqlite3_column_name(statement_, column);
  return name != nullptr ? name : "";
}

std::string SqliteStatement::columnDeclaredType(int column) const {
  const char* type = sqlite3_column_decltype(statement_, column);
  return type != nullptr ? type : "";
}

int SqliteStatement::columnStorage(int column) const { return sqlite3_column_type(statement_, column); }

int64_t SqliteStatement::integer(int column) const { return sqlite3_column_int64(statement_, column); }

double SqliteStatement::real(int column) const { return sqlite3_column_double(statement_, column); }

std::string SqliteStatement::text(int column) const {
  // Read as a blob so that the bytes come back as stored, embedded NULs included; a NULL or empty
  // value gives an empty string.
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement_, column));
  const int size = sqlite3_column_bytes(statement_, column);
  return bytes != nullptr ? std::string(bytes, static_cast<std::size_t>(size)) : std::string();
}

bool SqliteStatement::readOnly() const { return sqlite3_stmt_readonly(statement_) != 0; }

SqliteConnection::SqliteConnection(const std::string& path, bool create, int busyTimeoutMs) {
  // NOMUTEX drops SQLite's own locking, so one connection must not be used from two threads at
  // once.
  const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  // A failed open can still allocate a handle, which has to be closed here.
  if (rc != SQLITE_OK) {
    const std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    const int code = db_ != nullptr ? sqlite3_extended_errcode(db_) : rc;
    sqlite3_close(db_);
    db_ = nullptr;
    throw SqliteError(code, message + ": " + path);
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, busyTimeoutMs);
  try {
    execute("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
  } catch (...) {
    sqlite3_close(db_);
    throw;
  }
}

SqliteConnection::~SqliteConnection() {
  // Finalising every cached statement first lets sqlite3_close succeed.
  cache_.clear();  // a connection with statements left does not close
  sqlite3_close(db_);
}

void SqliteConnection::execute(const std::string& sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    const std::string text = message != nullptr ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    throw SqliteError(sqlite3_extended_errcode(db_), text);
  }
}

SqliteStatement SqliteConnection::prepare(std::string_view sql) {
  sqlite3_stmt* statement = nullptr;
  // Only the first statement of the text is compiled; any text after it is ignored.
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
  if (rc != SQLITE_OK) fail(rc);
  // Text holding only whitespace or comments prepares to no statement.
  if (statement == nullptr) throw SqliteError(SQLITE_ERROR, "no statement in the text");
  return SqliteStatement(db_, statement);
}

// Keyed by exact text; every caller with the same text gets the same object, sharing its bindings
// and position.
SqliteStatement& SqliteConnection::cached(const std::string& sql) {
  auto found = cache_.find(sql);
  if (found == cache_.end()) found = cache_.emplace(sql, std::make_unique<SqliteStatement>(prepare(sql))).first;
  return *found->second;
}

bool SqliteConnection::inTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

// Only a transaction that has already written holds the write lock; one that has only read does
// not.
bool SqliteConnection::holdsWriteLock() const { return sqlite3_txn_state(db_, nullptr) == SQLITE_TXN_WRITE; }

int64_t SqliteConnection::changes() const { return sqlite3_changes64(db_); }

void SqliteConnection::fail(int code) const { failOn(db_, code); }

// An embedded double quote is doubled: a"b becomes "a""b".
std::string quoteIdentifier(std::string_view name) {
  std::string quoted = "\"";
  for (const char c : name) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  return quoted + "\"";
}

std::string quoteLiteral(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  return quoted + "'";
}

}  // namespace nlx::dbstandin
