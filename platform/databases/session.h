#pragma once
// One session of an emulated product over its host's SQLite file: the
// product's transactions (deferred, each statement seeing what was
// committed before it, as the products' default isolation does), its fixed
// statements answered by shape, its error numbers, the injected faults and
// the journal.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/databases/journal.h"
#include "platform/databases/native_errors.h"
#include "platform/databases/sqlite_connection.h"
#include "platform/databases/statement_shapes.h"

namespace nlx::dbstandin {

// A value in or out of the stand-in: null, integer, double or text.
using Cell = std::variant<std::monostate, int64_t, double, std::string>;

// Value types of result columns, numbered as the module contract numbers them.
enum class ColumnType : int32_t { Integer = 1, Double = 2, Text = 3, DateTime = 4 };

struct ResultColumn {
  std::string name;
  ColumnType type = ColumnType::Text;
};

// `cell` as the journal writes it: a number as it is, text in single quotes, NULL.
std::string journalValue(const Cell& cell);

class Session {
 public:
  // Opens host `host`'s database (creating it) for `product`. Throws
  // NativeError: a refused host or unusable file, or an injected connect fault.
  Session(Product product, const std::string& host, const std::string& user, const std::string& databaseName,
          const std::string& properties);
  // Rolls back a transaction still open.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Each throws NativeError. Commit and rollback without a transaction do
  // nothing; begin inside one is a Transaction error. A fault injected into
  // commit or rollback rolls the transaction back before it is reported.
  void begin();
  void commit();
  void rollback();

  Product product() const { return product_; }
  SqliteConnection& connection() { return *connection_; }
  Journal& journal() { return journal_; }

  // Throws the NativeError of the first fault of `operation` (on
  // `statement`) that is not used up, counting the meeting.
  void checkFault(const std::string& operation, const std::string& statement = {});
  // Ends the open transaction when it holds no write lock yet and begins
  // another, so that the next statement sees every commit made before it
  // (SQLite keeps the snapshot of a transaction's first read otherwise).
  void refreshSnapshot();
  // The NativeError of a SQLite failure.
  NativeError translate(const SqliteError& error) const;

 private:
  // Commits or rolls back (`sql`) the open transaction, if any.
  void endTransaction(const char* operation, const char* sql);
  // Counts the meetings of faults made while a transaction was open, now
  // that it is over (the fault table can only be written outside it).
  void countPendingHits();

  Product product_;
  Journal journal_;
  std::unique_ptr<SqliteConnection> connection_;
  std::unique_ptr<SqliteConnection> faultConnection_;  // reads the fault table without touching the session's snapshot
  std::map<int64_t, int64_t> pendingHits_;
};

// One statement prepared on a session; its results are read whole at
// execution, so that no SQLite read stays open across the session's commits.
class Statement {
 public:
  // Recognises the statement's shape; what passes through to SQLite is
  // prepared at the first execution.
  Statement(Session& session, std::string sql);

  // Runs with `parameters` in marker order, replacing the last result.
  // Throws NativeError.
  void execute(const std::vector<Cell>& parameters);

  bool hasResult() const { return hasResult_; }
  int64_t rowsAffected() const { return rowsAffected_; }
  const std::vector<ResultColumn>& columns() const { return columns_; }
  // The next row of the result, valid until the next call; null at the end.
  const std::vector<Cell>* nextRow();
  // Drops the rest of the result.
  void cancel();

 private:
  void runShape(const std::vector<Cell>& parameters);
  // Oracle refuses an IN list of more than 1,000 expressions (native 1795).
  void refuseLongRowIdList() const;
  void runPassThrough(const std::vector<Cell>& parameters);
  void answerCatalog();
  void deleteReturning(const std::vector<Cell>& parameters);
  void selectForUpdate();
  // Runs `body` in a savepoint holding the write lock, undoing its changes
  // when it throws. When `body` took no row and the transaction held no
  // write lock before, the lock is given up again.
  template <class Body>
  void underWriteLock(Body&& body);
  // Appends every row of `query` to the result.
  void collectRows(SqliteStatement& query, int skipColumns = 0);

  Session& session_;
  std::string sql_;
  Shape shape_;
  std::optional<SqliteStatement> prepared_;  // PassThrough only
  bool hasResult_ = false;
  int64_t rowsAffected_ = 0;
  std::vector<ResultColumn> columns_;
  std::vector<std::vector<Cell>> rows_;
  std::size_t nextRow_ = 0;
};

}  // namespace nlx::dbstandin
