#pragma once
// One session of an emulated product over its host's SQLite file: the
// product's transactions (deferred, each statement seeing what was
// committed before it, as the products' default isolation does), its row
// locks (the claims of row_claims.h, taken by the transport reads), its
// fixed statements answered by shape, its error numbers, the injected
// faults and the journal.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/databases/journal.h"
#include "platform/databases/native_errors.h"
#include "platform/databases/row_claims.h"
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

// What a claim of rows came to: rows claimed, none to claim, or rows that
// another live session holds in the way.
enum class ClaimOutcome { Taken, NothingTaken, Blocked };

class Session {
 public:
  // Opens host `host`'s database (creating it) for `product` and gives up
  // the claims of sessions that have died. Throws NativeError: a refused
  // host or unusable file, or an injected connect fault.
  Session(Product product, const std::string& host, const std::string& user, const std::string& databaseName,
          const std::string& properties);
  // Rolls back a transaction still open, claims included.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Each throws NativeError. Commit and rollback without a transaction do
  // nothing; begin inside one is a Transaction error. A commit deletes the
  // rows the transaction claimed as deleted and gives up its claims, with
  // the transaction's own changes, at once; a rollback gives the claims up.
  // A fault injected into commit or rollback, or a commit that fails, rolls
  // the transaction back before it is reported.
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

  RowClaims& claims() { return claims_; }
  // Runs `claim` (ClaimOutcome(SqliteConnection&)) holding SQLite's write lock
  // only for as long as it runs: in a short transaction of its own, committed at
  // once, or inside the session's transaction when that holds the lock
  // already. Outside a transaction the claims end with the statement, as
  // its row locks would. `deletes`: the claims are of rows deleted. When
  // `claim` answers Blocked, the attempt is undone and made again until the
  // busy time-out, and then throws SQLITE_BUSY.
  template <class Claim>
  void claimRows(bool deletes, Claim&& claim);
  // Before a statement passed through to SQLite inside a transaction: the
  // rows the transaction claimed as deleted leave their tables now, so that
  // the statement does not see them (this holds the write lock to the end
  // of the transaction, as any write does).
  void applyClaimedDeletes();

 private:
  // Commits (or rolls back) the open transaction, if any.
  void endTransaction(const char* operation, bool commit);
  // Gives up the claims left by transactions that ended without
  // committing them, in a transaction of its own.
  void releaseStaleClaims();
  // Counts the meetings of faults made while a transaction was open, now
  // that it is over (the fault table can only be written outside it).
  void countPendingHits();

  Product product_;
  Journal journal_;
  std::unique_ptr<SqliteConnection> connection_;
  // Works outside the session's transaction: reads the fault table without
  // touching its snapshot, and claims rows in transactions of its own.
  std::unique_ptr<SqliteConnection> sideConnection_;
  std::map<int64_t, int64_t> pendingHits_;
  RowClaims claims_;
  bool claimsHeld_ = false;        // the open transaction may hold claims
  bool deletesUnapplied_ = false;  // rows it claimed as deleted are still in their tables
  bool staleClaims_ = false;       // claims of an ended transaction may be left, not yet given up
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
  void deleteByRowId();
  // Runs `query` (columns: what the read wants, then the session that
  // claims the row or null; ?2 the claimed table name, ?3 this session)
  // and hands `take` each row with whether another session holds it; `take`
  // answers false to stop there, and so does this. The claims of a dead
  // holder are given up and the query run again from the start: `start`
  // (given the query, to bind ?1) is called before each run.
  template <class Start, class Take>
  bool takeRows(SqliteConnection& connection, SqliteStatement& query, const std::string& table, Start&& start,
                Take&& take);
  // Claims the rows `rowids` of `table` (a claimed table name) for this session.
  ClaimOutcome claim(SqliteConnection& connection, const std::string& table, const std::vector<int64_t>& rowids,
             bool deleted);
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
