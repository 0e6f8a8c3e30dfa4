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

// A statement that writes nothing and still takes the write lock, as every
// writing statement does when it starts.
const char* const kTakeWriteLock = "UPDATE NLXSTANDIN_ANSWERS SET VALUE = VALUE WHERE 0";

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
    : product_(product), journal_(product, host) {
  journal_.record("connect", "user=" + user + " database=" + databaseName + " properties=" + properties);
  try {
    connection_ = openDatabaseFile(host, true);
    faultConnection_ = openDatabaseFile(host, false);
  } catch (const SqliteError& error) {
    throw translate(error);
  }
  checkFault("connect");
}

Session::~Session() {
  journal_.record("disconnect");
  try {
    if (connection_->inTransaction()) connection_->execute("ROLLBACK");
    countPendingHits();
  } catch (const SqliteError&) {
    // Closing the connection rolls back whatever is left.
  }
}

NativeError Session::translate(const SqliteError& error) const {
  return nativeErrorOfSqlite(product_, error.code(), error.what());
}

void Session::checkFault(const std::string& operation, const std::string& statement) {
  std::vector<Fault> faults;
  try {
    faults = matchingFaults(*faultConnection_, operation, statement);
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
      if (it->second > 0) countFaultHits(*faultConnection_, it->first, it->second);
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
  endTransaction("commit", "COMMIT");
}

void Session::rollback() {
  journal_.record("rollback");
  endTransaction("rollback", "ROLLBACK");
}

// A fault injected into the end of a transaction rolls it back, as a
// product does with a transaction it could not commit.
void Session::endTransaction(const char* operation, const char* sql) {
  std::optional<NativeError> injected;
  try {
    checkFault(operation);
  } catch (const NativeError& error) {
    injected = error;
  }
  try {
    if (connection_->inTransaction()) connection_->execute(injected ? "ROLLBACK" : sql);
  } catch (const SqliteError& error) {
    throw translate(error);
  }
  countPendingHits();
  if (injected) throw *injected;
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

template <class Body>
void Statement::underWriteLock(Body&& body) {
  SqliteConnection& connection = session_.connection();
  const bool heldBefore = connection.holdsWriteLock();
  connection.execute("SAVEPOINT NLXSTANDIN_SHAPE");
  try {
    connection.execute(kTakeWriteLock);
    body();
    connection.execute("RELEASE NLXSTANDIN_SHAPE");
    // A statement that took no row locks nothing, as the products' do: the
    // transaction had written nothing before it, and neither has it, so the
    // transaction begins again without the lock and loses nothing.
    if (!heldBefore && rows_.empty() && connection.inTransaction()) connection.execute("ROLLBACK; BEGIN DEFERRED");
  } catch (...) {
    try {
      connection.execute("ROLLBACK TO NLXSTANDIN_SHAPE; RELEASE NLXSTANDIN_SHAPE");
    } catch (const SqliteError&) {
      // The failure that brought us here is the one to report.
    }
    throw;
  }
}

// Deletes up to the limit of rows and answers their MSG: in LOAD_SEQ order
// when ordered or bounded by LOAD_SEQ, otherwise in the order the rows were
// stored (the products promise no order; the stand-in's is the insertion
// order). A bound read in LOAD_SEQ order finds its rows through an index on
// LOAD_SEQ instead of walking every row stored above the bound. The write lock
// is taken first, so that two sessions never take the same row: the second
// waits for the first to end its transaction.
void Statement::deleteReturning(const std::vector<Cell>& parameters) {
  underWriteLock([&] {
    std::string select = "SELECT rowid, MSG FROM " + shape_.table;
    if (shape_.boundedByParameter) select += " WHERE LOAD_SEQ <= ?1";
    select += shape_.ordered || shape_.boundedByParameter ? " ORDER BY LOAD_SEQ, rowid" : " ORDER BY rowid";
    select += " LIMIT " + std::to_string(shape_.limit);
    SqliteStatement query = session_.connection().prepare(select);
    if (shape_.boundedByParameter) bindCell(query, 1, parameters.empty() ? Cell() : parameters[0]);
    std::vector<int64_t> rowids;
    while (query.step()) {
      rowids.push_back(query.integer(0));
      rows_.push_back({cellOf(query, 1)});
    }
    const std::string declared = query.columnDeclaredType(1);
    SqliteStatement remove = session_.connection().prepare("DELETE FROM " + shape_.table + " WHERE rowid = ?1");
    for (const int64_t rowid : rowids) {
      remove.bind(1, rowid);
      remove.step();
      remove.reset();
    }
    columns_ = {{"MSG", columnType(declared, rows_, 0)}};
    rowsAffected_ = static_cast<int64_t>(rowids.size());
  });
  hasResult_ = true;
}

// Takes up to the limit of rows first and only then orders what it took by
// LOAD_SEQ, as a row number limit before ORDER BY does. The rows are locked
// by the write lock: another session waits rather than skips, and so never
// reads a row this one holds.
void Statement::selectForUpdate() {
  underWriteLock([&] {
    const std::string limit = " LIMIT " + std::to_string(shape_.limit);
    const std::string select =
        shape_.ordered ? "SELECT MSG, NLXSTANDIN_ROWID FROM (SELECT MSG, LOAD_SEQ, rowid AS NLXSTANDIN_ROWID FROM " +
                             shape_.table + " ORDER BY rowid" + limit + ") ORDER BY LOAD_SEQ, NLXSTANDIN_ROWID"
                       : "SELECT MSG, rowid FROM " + shape_.table + " ORDER BY rowid" + limit;
    SqliteStatement query = session_.connection().prepare(select);
    while (query.step()) rows_.push_back({cellOf(query, 0), Cell(std::to_string(query.integer(1)))});
    columns_ = {{"MSG", columnType(query.columnDeclaredType(0), rows_, 0)}, {"ROWID", ColumnType::Text}};
  });
  hasResult_ = true;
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
