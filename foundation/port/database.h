#pragma once
// The database interface the system's database layer is written against: a
// manager that loads a product's access module by file name and opens a
// database; connections with transactions; statements that bind typed
// buffers, execute, and hand back rows as buffers or values.
//
// Failures. Every operation that fails records a DatabaseStatus in the
// object it was called on and then calls the error handler that was
// installed on the manager when the object's database was made (a
// connection and the statements run on it report through their database's
// handler). A handler that throws ends the operation with its exception; one
// that returns lets the operation answer its failure value (false, 0, or an
// object that is not valid). A caller's misuse throws DatabaseError instead.
//
// Threads: the manager may be called from any thread. A database, its
// connections and their statements are used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/port/database_buffer.h"
#include "foundation/port/database_reader.h"
#include "foundation/port/database_status.h"
#include "foundation/port/database_value.h"

namespace nlx {

class Database;
class DatabaseConnection;

namespace database_detail {
struct DatabaseState;
struct ConnectionState;
struct StatementState;
}  // namespace database_detail

class DatabaseManager {
 public:
  DatabaseManager() = delete;

  // Installs `handler` (an empty one installs none) for the databases made
  // from now on and answers the one it replaces. Databases already made keep
  // the handler they were made with.
  static DatabaseErrorHandler setErrorHandler(DatabaseErrorHandler handler);
  // The handler installed now; empty when none is.
  static DatabaseErrorHandler errorHandler();

  // Forgets the installed handler and the loaded modules, each of which is
  // unloaded once no database made from it is left; the next use starts
  // afresh. For a plug-in about to be unloaded, whose copy of this layer
  // would otherwise keep its modules loaded for good. Not while another
  // thread uses the database layer.
  static void release();

  // The database `host` of the product whose access module is `moduleFile`,
  // opened for `user` with `password`. `databaseName` names a database inside
  // the server (empty: the default one); `properties` is "Name=value" pairs
  // joined by ";" that the product records for the session (e.g.
  // "Application Name=sender:12").
  //
  // The module is loaded once per process and stays loaded: the file that
  // moduleLibrary(moduleFile) names, looked for beside the program first and
  // then on the loader's search path. A first connection is opened to check
  // that the database can be used; it is the first one connection() hands
  // out. On failure the answer is not valid, its status says why
  // (ModuleNotLoaded with the loader's words and errno as nativeError, or
  // the product's refusal), and the handler installed now has been called.
  static Database database(const std::string& moduleFile, const std::string& host, const std::string& user,
                           const std::string& password, const std::string& databaseName,
                           const std::string& properties);

  // The shared object that stands for access module `moduleFile`: the
  // products' module names "msq70win_x64_cl-m.dll", "oci70win_x64_cl-m.dll"
  // and "carvex70win_x64_cl-m.dll" map to "libnlxdb_mssql.so",
  // "libnlxdb_oci.so" and "libnlxdb_carvex.so"; any other name is used as it
  // is (a path or the file name of a shared object).
  static std::string moduleLibrary(const std::string& moduleFile);
};

// A database of one product, opened by DatabaseManager::database. Copies
// share the same database.
class Database {
 public:
  // A database that is not valid, with a NotConnected status.
  Database();

  // Whether the database was opened.
  bool isValid() const;
  // Why it could not be opened; a valid status when it was.
  const DatabaseStatus& status() const;
  // The error handler its connections and statements report through.
  const DatabaseErrorHandler& errorHandler() const;

  // An open connection (the first call hands out the one opened to check
  // the database). On failure the connection is not valid and the handler
  // has been called: a database whose module could not be loaded gives such
  // a connection; one that could not be opened is tried again.
  DatabaseConnection connection() const;

 private:
  friend class DatabaseManager;
  explicit Database(std::shared_ptr<database_detail::DatabaseState> state);
  std::shared_ptr<database_detail::DatabaseState> state_;
};

// One session with a database. Statements run in the session's transaction
// when one is begun, and each on its own (committed at once) otherwise.
// Copies share the same session, as statements do that keep a copy.
class DatabaseConnection {
 public:
  // A connection that is not valid, with a NotConnected status.
  DatabaseConnection();

  // Whether the session is open.
  bool isValid() const;
  // The status of the connection's last operation.
  const DatabaseStatus& status() const;
  // The handler of the connection's database; empty for a default-made connection.
  const DatabaseErrorHandler& errorHandler() const;

  // Opens the session again after close() (or a failed open), with the
  // database's host, user, password and properties; true when it is open.
  // On an open session: true, nothing done.
  bool open();
  // Ends the session; a transaction still open is rolled back by the
  // product. Statements executed on it can no longer fetch. Never fails.
  void close();

  // Begins a transaction: the changes of the statements run from now on
  // become visible to other sessions at commitTransaction() and are undone
  // by rollbackTransaction(). Locks are taken as statements need them.
  bool beginTransaction();
  bool commitTransaction();
  bool rollbackTransaction();

  // Runs `sql` once without parameters; a result it has is discarded.
  bool executeSql(const std::string& sql);

 private:
  friend class Database;
  friend class DatabaseStatement;
  explicit DatabaseConnection(std::shared_ptr<database_detail::ConnectionState> state);
  std::shared_ptr<database_detail::ConnectionState> state_;
};

// One SQL statement, with "?" markers (or ":0", ":1", ... on the products
// that number them) for parameters, prepared at its first execution on a
// connection and reused by the next ones on that connection.
class DatabaseStatement {
 public:
  explicit DatabaseStatement(std::string sql);
  ~DatabaseStatement();
  DatabaseStatement(DatabaseStatement&&) noexcept;
  DatabaseStatement& operator=(DatabaseStatement&&) noexcept;
  DatabaseStatement(const DatabaseStatement&) = delete;
  DatabaseStatement& operator=(const DatabaseStatement&) = delete;

  const std::string& sql() const;

  // Makes `buffer` the next parameter (the first call position 1, the
  // marker "?" first in the text or ":0"). The buffer is not copied: it must
  // outlive the statement's executions, and each execution sends what its
  // entry 0 holds then.
  void addParameter(DatabaseBuffer& buffer);
  std::size_t parameterCount() const;

  // Executes the statement on `connection` with the parameters' current
  // values, discarding a result still pending from the last execution.
  // True on success; then hasResult(), resultColumns() and rowsAffected()
  // describe this execution.
  bool execute(const DatabaseConnection& connection);

  // Whether the last successful execution produced a result set (possibly
  // of no rows): a query, or a statement that changes rows and returns them.
  bool hasResult() const;
  // The columns of that result set; empty when there is none.
  const std::vector<DatabaseColumn>& resultColumns() const;
  // Rows inserted, changed or deleted by the last successful execution;
  // 0 for a statement that only reads, and before any execution.
  int64_t rowsAffected() const;

  // Reads the next rows of the result into `columns`, one buffer per result
  // column from the first (columns without a buffer are skipped), as many
  // rows as the smallest buffer has entries: entry i of every buffer holds
  // row i. Answers the number of rows read: fewer than asked at the end of
  // the result, 0 when it is used up, when there is none, or on failure (a
  // value that its buffer's type cannot take is a TypeMismatch failure).
  std::size_t fetch(const std::vector<DatabaseBuffer*>& columns);
  // Reads the next row of the result as values of the result columns'
  // types (a value that does not convert to its column's type stays as the
  // product gave it); false when the result is used up, when there is none,
  // or on failure.
  bool fetchRow(DatabaseRow& row);
  // Reads every row left in the result into a reader. `rowsPerFetch` is how
  // many rows the caller would have the product send at a time; the access
  // modules hold a result whole and hand it over row by row, so it changes
  // nothing but is kept for the callers that state it. On failure the reader
  // holds the rows read before it.
  DatabaseReader readAll(std::size_t rowsPerFetch = 1);
  // Discards the rest of the result; the statement stays usable.
  void cancel();

  // Whether the statement's last operation succeeded (true before any).
  bool isValid() const;
  const DatabaseStatus& status() const;

 private:
  std::unique_ptr<database_detail::StatementState> state_;
};

}  // namespace nlx
