#pragma once
// A thin owner of one SQLite connection and its prepared statements for the
// database stand-ins. Every SQLite failure becomes a SqliteError that keeps
// SQLite's extended result code and its own message, from which the
// products' error numbers are chosen.

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace nlx::dbstandin {

class SqliteError : public std::runtime_error {
 public:
  SqliteError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  // SQLite's extended result code.
  int code() const { return code_; }

 private:
  int code_;
};

class SqliteStatement {
 public:
  SqliteStatement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}
  ~SqliteStatement();
  SqliteStatement(SqliteStatement&& other) noexcept;
  SqliteStatement& operator=(SqliteStatement&&) = delete;
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  // Parameters from 1. Text is copied.
  void bindNull(int index);
  void bind(int index, int64_t value);
  void bind(int index, double value);
  void bind(int index, std::string_view text);
  int parameterCount() const;

  // Steps once: true when a row is there. Throws SqliteError.
  bool step();
  // Ready to run again, parameters kept.
  void reset();

  int columnCount() const;
  std::string columnName(int column) const;
  // The declared type of a column taken straight from a table; empty otherwise.
  std::string columnDeclaredType(int column) const;
  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL.
  int columnStorage(int column) const;
  int64_t integer(int column) const;
  double real(int column) const;
  std::string text(int column) const;
  // Whether the statement only reads.
  bool readOnly() const;

 private:
  sqlite3* db_;
  sqlite3_stmt* statement_;
};

class SqliteConnection {
 public:
  // Opens the file at `path`, creating it when `create`, in WAL mode with
  // synchronous=NORMAL, waiting up to `busyTimeoutMs` for another
  // connection's lock. Throws SqliteError.
  SqliteConnection(const std::string& path, bool create, int busyTimeoutMs);
  ~SqliteConnection();
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  // Runs statements without results. Throws SqliteError.
  void execute(const std::string& sql);
  // Prepares one statement. Throws SqliteError.
  SqliteStatement prepare(std::string_view sql);
  // The statement of `sql` prepared once and kept until the connection
  // closes, for texts that recur; the caller resets it when done, so that
  // it holds no read open. Throws SqliteError.
  SqliteStatement& cached(const std::string& sql);

  // Whether a transaction is open (BEGIN without COMMIT or ROLLBACK yet).
  bool inTransaction() const;
  // Whether the open transaction holds the write lock.
  bool holdsWriteLock() const;
  // Rows changed by the last insert, update or delete.
  int64_t changes() const;

  // Throws the SqliteError for result `code` of this connection.
  [[noreturn]] void fail(int code) const;

 private:
  sqlite3* db_ = nullptr;
  std::map<std::string, std::unique_ptr<SqliteStatement>> cache_;
};

// `name` as a quoted SQLite identifier: in double quotes, inner ones doubled.
std::string quoteIdentifier(std::string_view name);
// `text` as a quoted SQL literal: in single quotes, inner ones doubled.
std::string quoteLiteral(std::string_view text);

}  // namespace nlx::dbstandin
