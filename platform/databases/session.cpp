#include "platform/databases/session.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>

#include "platform/databases/answer_table.h"
#include "platform/databases/database_file.h"
#include "platform/databases/fault_table.h"

namespace nlx::dbstandin {

namespace {

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; });
  return text;
}

// The type of a column from its declared type, as SQLite's affinity rules
// read it; a column without a telling one (an expression, NUMERIC) takes
// the storage class of its first value that is not null.
ColumnType columnType(const std::string& declared, const std::vector<std::vector<Cell>>& rows, std::size_t column) {
  const std::string type = upper(declared);
  if (type.find("INT") != std::string::npos) return ColumnType::Integer;
  if (type.find("CHAR") != std::string::npos || type.find("CLOB") != std::string::npos ||
      type.find("TEXT") != std::string::npos) {
    return ColumnType::Text;
  }
  if (type.find("REAL") != std::string::npos || type.find("FLOA") != std::string::npos ||
      type.find("DOUB") != std::string::npos) {
    return ColumnType::Double;
  }
  if (type.find("DATE") != std::string::npos || type.find("TIME") != std::string::npos) return ColumnType::DateTime;
  for (const std::vector<Cell>& row : rows) {
    if (std::holds_alternative<int64_t>(row[column])) return ColumnType::Integer;
    if (std::holds_alternative<double>(row[column])) return ColumnType::Double;
    if (std::holds_alternative<std::string>(row[column])) return ColumnType::Text;
  }
  return ColumnType::Text;
}

Cell cellOf(const SqliteStatement& row, int column) {
  switch (row.columnStorage(column)) {
    case SQLITE_INTEGER: return row.integer(column);
    case SQLITE_FLOAT: return row.real(column);
    case SQLITE_NULL: return std::monostate();
    default: return row.text(column);
  }
}

void bindCell(SqliteStatement& statement, int index, const Cell& cell) {
  if (const auto* integer = std::get_if<int64_t>(&cell)) {
    statement.bind(index, *integer);
  } else if (const auto* real = std::get_if<double>(&cell)) {
    statement.bind(index, *real);
  } else if (const auto* text = std::get_if<std::string>(&cell)) {
    statement.bind(index, std::string_view(*text));
  } else {
    statement.bindNull(index);
  }
}

// The user's tables' index columns: table, index, column, position from 1.
const char* const kCatalogQuery =
    "SELECT m.name, il.name, ii.name, ii.seqno + 1"
    " FROM sqlite_master AS m JOIN pragma_index_list(m.name) AS il JOIN pragma_index_info(il.name) AS ii"
    " WHERE m.type = 'table' AND m.name NOT LIKE 'sqlite\\_%' ESCAPE '\\'"
    " AND m.name NOT LIKE 'NLXSTANDIN\\_%' ESCAPE '\\'"
    " ORDER BY m.name, il.name, ii.seqno";

// A claim of a row: one that deletes replaces a claim of the same session
// that only locks; one that locks leaves any claim of the session as it is.
const char* const kClaimRow =
    "INSERT OR REPLACE INTO NLXSTANDIN_CLAIMS (TABLE_NAME, ROW_ID, SESSION, DELETED) VALUES (?1, ?2, ?3, ?4)";
const char* const kKeepOwnClaim =
    "INSERT OR IGNORE INTO NLXSTANDIN_CLAIMS (TABLE_NAME, ROW_ID, SESSION, DELETED) VALUES (?1, ?2, ?3, ?4)";

// The rows of a table with the session that claims each (column S, null
// for none); the rows this session deleted are gone for it. ?2 is the
// claimed table name, ?3 this session.
std::string rowsWithClaims(const std::string& table, const std::string& columns, const std::string& condition) {
  return "SELECT " + columns + ", c.SESSION AS S FROM " + table +
         " AS t LEFT JOIN NLXSTANDIN_CLAIMS AS c ON c.TABLE_NAME = ?2 AND c.ROW_ID = t.rowid"
         " WHERE (c.SESSION IS NULL OR c.SESSION <> ?3 OR c.DELETED = 0)" +
         (condition.empty() ? "" : " AND " + condition);
}

}  // namespace

std::string journalValue(const Cell& cell) {
  if (const auto* integer = std::get_if<int64_t>(&cell)) return std::to_string(*integer);
  if (const auto* real = std::get_if<double>(&cell)) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, *real);
    return std::string(text, result.ptr);
  }
  if (const auto* text = std::get_if<std::string>(&cell)) return quoteLiteral(*text);
  return "NULL";
}

// ---------------------------------------------------------------- session

Session::Session(Product product, const std::string& host, const std::string& user, const std::string& databaseName,
                 const std::string& properties)
    : product_(product), journal_(product, host), claims_(host) {
  journal_.record("connect", "user=" + user + " database=" + databaseName + " properties=" + properties);
  try {
    connection_ = openDatabaseFile(host, true);
    sideConnection_ = openDatabaseFile(host, false);
  } catch (const SqliteError& error) {
    throw translate(error);
  }
  checkFault("connect");
  claims_.releaseDead(*sideConnection_);
}

Session::~Session() {
  journal_.record("disconnect");
  try {
    if (connection_->inTransaction()) connection_->execute("ROLLBACK");
  } catch (const SqliteError&) {
    // Closing the connection rolls back whatever is left.
  }
  try {
    staleClaims_ = staleClaims_ || claimsHeld_;
    releaseStaleClaims();
    countPendingHits();
  } catch (const SqliteError&) {
    // Claims left behind are given up once this session's lock file is gone.
  }
}

NativeError Session::translate(const SqliteError& error) const {
  return nativeErrorOfSqlite(product_, error.code(), error.what());
}

void Session::checkFault(const std::string& operation, const std::string& statement) {
  std::vector<Fault> faults;
  try {
    faults = matchingFaults(*sideConnection_, operation, statement);
  } catch (const SqliteError& error) {
    throw translate(error);
  }
  for (const Fault& fault : faults) {
    int64_t& pending = pendingHits_[fault.id];
    if (fault.remaining && *fault.remaining - pending <= 0) continue;
    ++pending;
    if (!connection_->inTransaction()) countPendingHits();
    throw NativeError(product_, fault.nativeError, "injected fault",
                      "fault " + std::to_string(fault.id) + " on " + operation +
                          (fault.pattern.empty() ? "" : " '" + fault.pattern + "'"));
  }
}

void Session::countPendingHits() {
  for (auto it = pendingHits_.begin(); it != pendingHits_.end();) {
    try {
      if (it->second > 0) countFaultHits(*sideConnection_, it->first, it->second);
      it = pendingHits_.erase(it);
    } catch (const SqliteError&) {
      ++it;  // the file is busy: counted at the end of the next transaction
    }
  }
}

void Session::refreshSnapshot() {
  if (!connection_->inTransaction() || connection_->holdsWriteLock()) return;
  connection_->execute("ROLLBACK; BEGIN DEFERRED");
}

void Session::begin() {
  journal_.record("begin");
  checkFault("begin");
  if (connection_->inTransaction()) throw nativeError(product_, Condition::Transaction, "a transaction is open");
  try {
    connection_->execute("BEGIN DEFERRED");
  } catch (const SqliteError& error) {
    throw translate(error);
  }
}

void Session::commit() {
  journal_.record("commit");
  endTransaction("commit", true);
}

void Session::rollback() {
  journal_.record("rollback");
  endTransaction("rollback", false);
}

// A fault injected into the end of a transaction, or a commit that fails,
// rolls it back, as a product does with a transaction it could not commit.
void Session::endTransaction(const char* operation, bool commit) {
  std::optional<NativeError> injected;
  try {
    checkFault(operation);
  } catch (const NativeError& error) {
    injected = error;
  }
  const bool committing = commit && !injected;
  const auto rollBack = [this] {
    staleClaims_ = staleClaims_ || claimsHeld_;
    claimsHeld_ = false;
    deletesUnapplied_ = false;
    if (connection_->inTransaction()) connection_->execute("ROLLBACK");
    releaseStaleClaims();
  };
  try {
    if (committing) {
      if (connection_->inTransaction()) {
        if (claimsHeld_) {
          // A transaction that holds no write lock has written nothing:
          // begun again it loses nothing, and takes the lock at once.
          if (!connection_->holdsWriteLock()) connection_->execute("ROLLBACK; BEGIN IMMEDIATE");
          claims_.applyDeletes(*connection_);
          claims_.releaseAll(*connection_);
        }
        connection_->execute("COMMIT");
      }
      claimsHeld_ = false;
      deletesUnapplied_ = false;
    } else {
      rollBack();
    }
  } catch (const SqliteError& error) {
    if (committing) {
      try {
        rollBack();
      } catch (const SqliteError&) {
        // Claims that could not be given up now go with the next rollback or with the session.
      }
    }
    throw translate(error);
  }
  countPendingHits();
  if (injected) throw *injected;
}

void Session::releaseStaleClaims() {
  if (!staleClaims_) return;
  sideConnection_->execute("BEGIN IMMEDIATE");
  try {
    claims_.releaseAll(*sideConnection_);
    sideConnection_->execute("COMMIT");
  } catch (const SqliteError&) {
    try {
      sideConnection_->execute("ROLLBACK");
    } catch (const SqliteError&) {
      // The failure that brought us here is the one to report.
    }
    throw;
  }
  staleClaims_ = false;
}

void Session::applyClaimedDeletes() {
  if (!deletesUnapplied_ || !connection_->inTransaction()) return;
  if (!connection_->holdsWriteLock()) connection_->execute("ROLLBACK; BEGIN IMMEDIATE");
  claims_.applyDeletes(*connection_);
  deletesUnapplied_ = false;
}

template <class Claim>
void Session::claimRows(bool deletes, Claim&& claim) {
  const bool inside = connection_->holdsWriteLock();
  const bool lasting = connection_->inTransaction();
  SqliteConnection& connection = inside ? *connection_ : *sideConnection_;
  const auto undo = [&] {
    try {
      connection.execute(inside ? "ROLLBACK TO NLXSTANDIN_CLAIM; RELEASE NLXSTANDIN_CLAIM" : "ROLLBACK");
    } catch (const SqliteError&) {
      // The failure that brought us here is the one to report.
    }
  };
  for (BusyRetry retry;;) {
    connection.execute(inside ? "SAVEPOINT NLXSTANDIN_CLAIM" : "BEGIN IMMEDIATE");
    ClaimOutcome outcome = ClaimOutcome::Blocked;
    try {
      // The claims of a transaction that ended without them are never
      // taken for this one's.
      if (staleClaims_) claims_.releaseAll(connection);
      outcome = claim(connection);
      if (outcome == ClaimOutcome::Taken && !lasting) {
        // Without a transaction the statement's row locks end with it.
        claims_.applyDeletes(connection);
        claims_.releaseAll(connection);
      }
      if (outcome != ClaimOutcome::Blocked) connection.execute(inside ? "RELEASE NLXSTANDIN_CLAIM" : "COMMIT");
    } catch (...) {
      undo();
      throw;
    }
    if (outcome != ClaimOutcome::Blocked) {
      const bool held = lasting && outcome == ClaimOutcome::Taken;
      // Stale claims given up inside the transaction go with it: until it
      // ends they count as its own, which its commit or rollback settles.
      claimsHeld_ = claimsHeld_ || held || (inside && staleClaims_);
      deletesUnapplied_ = deletesUnapplied_ || (held && deletes);
      staleClaims_ = false;
      return;
    }
    undo();
    // Inside the transaction this session holds the lock that the other
    // needs to end its own: waiting would only end in the time-out.
    if (inside || !retry.pause()) throw SqliteError(SQLITE_BUSY, "a row is locked by another session");
  }
}

// ---------------------------------------------------------------- statement

Statement::Statement(Session& session, std::string sql)
    : session_(session), sql_(std::move(sql)), shape_(recognise(session.product(), sql_)) {}

void Statement::execute(const std::vector<Cell>& parameters) {
  std::vector<std::string> values;
  for (const Cell& cell : parameters) values.push_back(journalValue(cell));
  session_.journal().record("execute", sql_, values);
  cancel();
  hasResult_ = false;
  rowsAffected_ = 0;
  columns_.clear();
  session_.checkFault("execute", sql_);
  refuseLongRowIdList();
  try {
    session_.refreshSnapshot();
    if (shape_.kind == ShapeKind::PassThrough) {
      session_.applyClaimedDeletes();
      runPassThrough(parameters);
    } else {
      runShape(parameters);
    }
  } catch (const SqliteError& error) {
    cancel();
    hasResult_ = false;
    columns_.clear();
    throw session_.translate(error);
  }
}

void Statement::refuseLongRowIdList() const {
  // Oracle takes at most 1,000 expressions in a list; SQLite takes more, so
  // the row-id deletes of the transports are held to Oracle's limit here.
  constexpr std::size_t kMaxListExpressions = 1000;
  if (session_.product() != Product::Oci) return;
  const std::string marker = "ROWID IN (";
  const std::size_t start = sql_.find(marker);
  if (start == std::string::npos) return;
  const std::size_t end = sql_.find(')', start);
  const std::size_t expressions =
      1 + static_cast<std::size_t>(std::count(sql_.begin() + static_cast<std::ptrdiff_t>(start),
                                              end == std::string::npos ? sql_.end()
                                                                       : sql_.begin() + static_cast<std::ptrdiff_t>(end),
                                              ','));
  if (expressions > kMaxListExpressions) {
    throw NativeError(Product::Oci, 1795, "maximum number of expressions in a list is 1000", "");
  }
}

void Statement::runPassThrough(const std::vector<Cell>& parameters) {
  // Prepared at the first execution, so that a statement SQLite cannot
  // compile fails there, journaled like every other.
  if (!prepared_) prepared_.emplace(session_.connection().prepare(shape_.sql));
  SqliteStatement& statement = *prepared_;
  statement.reset();
  const int markers = statement.parameterCount();
  for (int i = 0; i < markers; ++i) {
    if (static_cast<std::size_t>(i) < parameters.size()) {
      bindCell(statement, i + 1, parameters[static_cast<std::size_t>(i)]);
    } else {
      statement.bindNull(i + 1);
    }
  }
  collectRows(statement);
  hasResult_ = statement.columnCount() > 0;
  if (!statement.readOnly()) rowsAffected_ = session_.connection().changes();
}

void Statement::collectRows(SqliteStatement& query, int skipColumns) {
  const int count = query.columnCount();
  try {
    while (query.step()) {
      std::vector<Cell> row;
      for (int column = skipColumns; column < count; ++column) row.push_back(cellOf(query, column));
      rows_.push_back(std::move(row));
    }
  } catch (...) {
    rows_.clear();
    throw;
  }
  for (int column = skipColumns; column < count; ++column) {
    const auto index = static_cast<std::size_t>(column - skipColumns);
    columns_.push_back(ResultColumn{query.columnName(column), columnType(query.columnDeclaredType(column), rows_, index)});
  }
  query.reset();
}

void Statement::runShape(const std::vector<Cell>& parameters) {
  SqliteConnection& connection = session_.connection();
  switch (shape_.kind) {
    case ShapeKind::PassThrough:
    case ShapeKind::Accepted: return;
    case ShapeKind::VersionProbe:
      columns_ = {{"", ColumnType::Text}};
      rows_.push_back({Cell(readAnswer(connection, kVersionAnswer).value_or(""))});
      hasResult_ = true;
      return;
    case ShapeKind::CharacterSets:
      columns_ = {{"VALUE", ColumnType::Text}};
      for (const std::string& name : shape_.names) {
        if (const std::optional<std::string> value = readAnswer(connection, name)) rows_.push_back({Cell(*value)});
      }
      hasResult_ = true;
      return;
    case ShapeKind::Catalog: answerCatalog(); return;
    case ShapeKind::CatalogProbe:
      columns_ = {{shape_.names.at(0), ColumnType::Text}};
      hasResult_ = true;
      return;
    case ShapeKind::DeleteReturning: deleteReturning(parameters); return;
    case ShapeKind::SelectForUpdate: selectForUpdate(); return;
    case ShapeKind::DeleteByRowId: deleteByRowId(); return;
  }
}

void Statement::answerCatalog() {
  SqliteStatement query = session_.connection().prepare(kCatalogQuery);
  collectRows(query);
  const std::vector<ColumnType> types = {ColumnType::Text, ColumnType::Text, ColumnType::Text, ColumnType::Integer};
  columns_.clear();
  for (std::size_t i = 0; i < shape_.names.size(); ++i) columns_.push_back(ResultColumn{shape_.names[i], types[i]});
  hasResult_ = true;
}

// Deletes up to the limit of rows and answers their MSG: in LOAD_SEQ order
// when ordered or bounded by LOAD_SEQ, otherwise in the order the rows were
// stored (the products promise no order; the stand-in's is the insertion
// order). A bound read in LOAD_SEQ order finds its rows through an index on
// LOAD_SEQ instead of walking every row stored above the bound. The rows are
// claimed as deleted and leave the table when the transaction commits; a row
// among them that another session holds is waited for, as the products'
// deletes wait for a row lock.
void Statement::deleteReturning(const std::vector<Cell>& parameters) {
  const std::string table = claimedTableName(shape_.table);
  std::string select =
      rowsWithClaims(shape_.table, "t.rowid, t.MSG", shape_.boundedByParameter ? "t.LOAD_SEQ <= ?1" : "");
  select += shape_.ordered || shape_.boundedByParameter ? " ORDER BY t.LOAD_SEQ, t.rowid" : " ORDER BY t.rowid";
  select += " LIMIT " + std::to_string(shape_.limit);
  session_.claimRows(true, [&](SqliteConnection& connection) {
    std::vector<int64_t> rowids;
    std::string declared;
    const auto start = [&](SqliteStatement& query) {
      rows_.clear();
      rowids.clear();
      declared = query.columnDeclaredType(1);
      if (shape_.boundedByParameter) bindCell(query, 1, parameters.empty() ? Cell() : parameters[0]);
    };
    const auto take = [&](SqliteStatement& query, bool held) {
      if (held) return false;
      rowids.push_back(query.integer(0));
      rows_.push_back({cellOf(query, 1)});
      return true;
    };
    if (!takeRows(connection, connection.cached(select), table, start, take)) {
      rows_.clear();
      return ClaimOutcome::Blocked;
    }
    columns_ = {{"MSG", columnType(declared, rows_, 0)}};
    rowsAffected_ = static_cast<int64_t>(rowids.size());
    return claim(connection, table, rowids, true);
  });
  hasResult_ = true;
}

// Takes up to the limit of rows first and only then orders what it took by
// LOAD_SEQ, as a row number limit before ORDER BY does; then skips the rows
// another session holds, as SKIP LOCKED does after the limit, so that a read
// may answer fewer rows than there are free ones. The rows answered are
// claimed (locked, not deleted) until the transaction ends.
void Statement::selectForUpdate() {
  const std::string table = claimedTableName(shape_.table);
  const std::string select =
      "SELECT MSG, R, S FROM (" + rowsWithClaims(shape_.table, "t.MSG, t.LOAD_SEQ, t.rowid AS R", "") +
      " ORDER BY t.rowid LIMIT " + std::to_string(shape_.limit) + ")" +
      (shape_.ordered ? " ORDER BY LOAD_SEQ, R" : " ORDER BY R");
  session_.claimRows(false, [&](SqliteConnection& connection) {
    std::vector<int64_t> rowids;
    std::string declared;
    const auto start = [&](SqliteStatement& query) {
      rows_.clear();
      rowids.clear();
      declared = query.columnDeclaredType(0);
    };
    const auto take = [&](SqliteStatement& query, bool held) {
      if (held) return true;  // skipped
      rowids.push_back(query.integer(1));
      rows_.push_back({cellOf(query, 0), Cell(std::to_string(query.integer(1)))});
      return true;
    };
    takeRows(connection, connection.cached(select), table, start, take);
    columns_ = {{"MSG", columnType(declared, rows_, 0)}, {"ROWID", ColumnType::Text}};
    return claim(connection, table, rowids, false);
  });
  hasResult_ = true;
}

// Claims the listed rows as deleted; they leave the table when the
// transaction commits. A row another session holds is waited for.
void Statement::deleteByRowId() {
  const std::string table = claimedTableName(shape_.table);
  std::string list;
  for (const int64_t rowid : shape_.rowIds) {
    // Two appends: a literal put in front of a temporary string draws a
    // false -Wrestrict from GCC 12 at -O3.
    if (!list.empty()) list += ',';
    list += std::to_string(rowid);
  }
  const std::string select = rowsWithClaims(shape_.table, "t.rowid", "t.rowid IN (" + list + ")");
  session_.claimRows(true, [&](SqliteConnection& connection) {
    std::vector<int64_t> rowids;
    const auto start = [&](SqliteStatement&) { rowids.clear(); };
    const auto take = [&](SqliteStatement& query, bool held) {
      if (held) return false;
      rowids.push_back(query.integer(0));
      return true;
    };
    // Each list differs: prepared for this statement alone.
    SqliteStatement query = connection.prepare(select);
    if (!takeRows(connection, query, table, start, take)) return ClaimOutcome::Blocked;
    rowsAffected_ = static_cast<int64_t>(rowids.size());
    return claim(connection, table, rowids, true);
  });
}

template <class Start, class Take>
bool Statement::takeRows(SqliteConnection& connection, SqliteStatement& query, const std::string& table,
                         Start&& start, Take&& take) {
  RowClaims& claims = session_.claims();
  // The query is left reset however this ends, holding no read open.
  struct ResetAtEnd {
    SqliteStatement& query;
    ~ResetAtEnd() { query.reset(); }
  } resetAtEnd{query};
  const int holder = query.columnCount() - 1;
  for (bool again = true; again;) {
    again = false;
    query.reset();
    start(query);
    query.bind(2, std::string_view(table));
    query.bind(3, std::string_view(claims.session()));
    while (query.step()) {
      const bool claimed = query.columnStorage(holder) != SQLITE_NULL;
      const std::string holderName = claimed ? query.text(holder) : std::string();
      const bool held = claimed && holderName != claims.session();
      if (held && !claims.alive(holderName)) {
        // Its session has died: its claims go, and the read starts over.
        query.reset();
        RowClaims::release(connection, holderName);
        again = true;
        break;
      }
      if (!take(query, held)) return false;
    }
  }
  return true;
}

ClaimOutcome Statement::claim(SqliteConnection& connection, const std::string& table,
                             const std::vector<int64_t>& rowids, bool deleted) {
  if (rowids.empty()) return ClaimOutcome::NothingTaken;
  const std::string& session = session_.claims().claimingSession();
  // A deleting claim replaces a locking one of this session; a locking one
  // leaves any claim of this session as it is.
  SqliteStatement& insert = connection.cached(deleted ? kClaimRow : kKeepOwnClaim);
  for (const int64_t rowid : rowids) {
    insert.bind(1, std::string_view(table));
    insert.bind(2, rowid);
    insert.bind(3, std::string_view(session));
    insert.bind(4, int64_t{deleted ? 1 : 0});
    insert.step();
    insert.reset();
  }
  return ClaimOutcome::Taken;
}

const std::vector<Cell>* Statement::nextRow() {
  if (nextRow_ >= rows_.size()) return nullptr;
  return &rows_[nextRow_++];
}

void Statement::cancel() {
  rows_.clear();
  nextRow_ = 0;
}

}  // namespace nlx::dbstandin
