#pragma once
// A thin layer over one SQLite connection for the queue store: statements
// prepared once and reused, short transactions retried while another
// process holds the write lock, and every SQLite failure turned into a
// StoreError that names the file and SQLite's own text. Private to the store.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/queuestore/store_error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace nlx::queuestore {

class SqliteDatabase;

// SQLite gave up waiting for a lock: the transaction is run again.
class BusyError : public StoreError {
 public:
  using StoreError::StoreError;
};

// Paces the runs of one transaction that found the database busy: a little
// longer each time, for at most a minute in all.
class RetryClock {
 public:
  RetryClock();
  // Sleeps before the next run; throws `busy` once the minute is over.
  void pauseOrThrow(const BusyError& busy);

 private:
  std::chrono::steady_clock::time_point deadline_;
  std::chrono::milliseconds pause_{1};
};

// One use of a prepared statement: parameters bound from 1, rows stepped,
// and the statement reset (its bindings cleared) when the use ends, so that
// no read stays open behind the caller's back.
class Query {
 public:
  Query(SqliteDatabase& database, sqlite3_stmt* statement) : database_(database), statement_(statement) {}
  ~Query();
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  Query& bind(int index, int64_t value);
  // Binds text or bytes that must stay alive until the use ends: they are
  // not copied. A temporary string cannot be bound.
  Query& bind(int index, std::string_view text);
  Query& bind(int index, std::string&& text) = delete;
  Query& bindBlob(int index, std::string_view bytes);
  Query& bind(int index, const std::optional<int64_t>& value);

  // Steps once: true when a row is there to read, false when done.
  bool step();
  // Steps a statement that returns no rows.
  void run();

  int64_t integer(int column) const;
  std::optional<int64_t> optionalInteger(int column) const;
  std::string text(int column) const;
  std::string blob(int column) const;

 private:
  SqliteDatabase& database_;
  sqlite3_stmt* statement_;
};

class SqliteDatabase {
 public:
  // Opens (creating) the database file at `path` in WAL mode with
  // synchronous=NORMAL (a commit is durable once the operating system has
  // it; a power loss may lose the last commits, never consistency).
  explicit SqliteDatabase(const std::string& path);
  ~SqliteDatabase();
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  const std::string& path() const { return path_; }

  // A use of the statement `sql`, prepared on first use and kept. `sql` must
  // be a string literal: statements are found again by its address.
  Query query(const char* sql);
  // Runs statements without results (schema, pragmas), not kept.
  void execute(const char* sql);

  // Runs `body` inside BEGIN IMMEDIATE ... COMMIT. While another connection
  // holds the write lock, waits; a body that ran into a busy database is
  // rolled back and run again, so it must have no effect outside SQLite
  // before it returns. Any exception rolls back and passes on.
  template <class Body>
  void write(Body&& body) {
    transaction(kBeginWrite, body);
  }
  // Runs `body` inside one read transaction (one consistent snapshot).
  template <class Body>
  void read(Body&& body) {
    transaction(kBeginRead, body);
  }

  // Rows changed by the last statement.
  int64_t changes() const;
  // Changes with every commit of another connection to the file.
  int64_t dataVersion();

  // Throws the StoreError for SQLite result `code` of this connection.
  [[noreturn]] void fail(int code, const std::string& doing) const;

 private:
  static constexpr const char* kBeginWrite = "BEGIN IMMEDIATE";
  static constexpr const char* kBeginRead = "BEGIN";

  template <class Body>
  void transaction(const char* begin, Body& body) {
    for (RetryClock retry;;) {
      try {
        query(begin).run();
        try {
          body();
          query("COMMIT").run();
          return;
        } catch (...) {
          rollback();
          throw;
        }
      } catch (const BusyError& busy) {
        retry.pauseOrThrow(busy);
      }
    }
  }
  // Rolls back an open transaction, quietly.
  void rollback();

  std::string path_;  sqlite3* db_ = nullptr;
  std::unordered_map<const char*, sqlite3_stmt*> statements_;
};

}  // namespace nlx::queuestore
