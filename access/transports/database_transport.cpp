/*
 * Registers and implements the database transports. Each source prepares one product-specific read
 * statement when it is built. readRecord calls fetchBatch to fill rows_, retrying deadlocks, and
 * then hands the rows out one at a time. The rows a batch takes are deleted inside the
 * connection's open transaction. acknowledge commits that transaction once rows_ is empty and only
 * one message is pending; an empty read rolls it back, and the destructor disconnects without
 * committing. ODB inserts each message with its kind as LOAD_SEQ and commits or rolls back only
 * when its caller asks.
 */
#include "access/transports/database_transport.h"

#include <algorithm>

#include "access/db/sql_exception.h"
#include "access/db/sql_text.h"
#include "foundation/exception.h"
#include "foundation/log.h"
#include "foundation/text.h"

namespace nlx {

namespace {

DriverRegistration<CarvexDriver> carvexDriver{driverorder::CARVEX, u"carvex"};
DriverRegistration<MSSQLDriver> mssqlDriver{driverorder::MSSQL, u"mssql"};
DriverRegistration<OracleDriver> oracleDriver{driverorder::ORACLE, u"oci"};
// One output driver serves all three schemes, while each source driver takes only its own.
DriverRegistration<ODBDriver> odbDriver{driverorder::ODB, u"carvex", u"mssql", u"oci"};

// The code, read with getCode(0), that readRecord retries as a deadlock or timeout; any other SQL
// error is rethrown at once.
constexpr int32_t kDeadlockCategory = 65;
constexpr int kBatchAttempts = 3;
// Row ids per Oracle DELETE: 2,500 ids become statements of 1,000, 1,000 and 500.
constexpr size_t kMaxRowIdsPerDelete = 1000;

// The table named by the URI, refused unless it is an SQL name: a name from
// outside never reaches SQL text otherwise.
UnicodeString transportTable(const Uri& uri) {
  const UnicodeString table = uri.parameter(u"table");
  if (table.isEmpty()) {
    throw NLX_Exception("",
                        UnicodeString(u"No table name specified for database transport URL [") + uri.loggedText() +
                            UnicodeString(u"])!"),
                        0, 4);
  }
  if (!isSqlTableName(table)) {
    throw NLX_Exception("", UnicodeString(u"Table name [") + table +
                                UnicodeString(u"] is not an SQL name in database transport URL [") + uri.loggedText() +
                                UnicodeString(u"])!"),
                        0, 4);
  }
  return table;
}

// A message as it goes out: without trailing blanks. A row is never cut:
// the database stored it whole, and a row cut to fit would be lost when its
// batch is committed.
std::string transportRecord(std::string text) {
  trimTrailing(text);
  return text;
}

}  // namespace

// ---- Sources

DatabaseSource::DatabaseSource(ZMBBus* bus, const Uri& uri) : SourceNode(bus, uri), uri_(uri), database_(uri.text) {
  try {
    if (database_.connect() != 0) statisticsPrinted = true;
  } catch (const NLXSQL_Exception&) {
    statisticsPrinted = true;
    throw;
  }
  // The table is checked only after connecting, so a connection failure is reported first even
  // when the table option is also bad.
  table_ = transportTable(uri_);
  // Rows are read by LOAD_SEQ unless order=table; a missing or different value keeps the ordering.
  ordered_ = uri_.parameter(u"order") != UnicodeString(u"table");
}

DatabaseSource::~DatabaseSource() {
  // A batch deleted and not committed comes back to the table.
  try {
    // Errors from disconnect are swallowed so the destructor never throws, and the statistics are
    // still written.
    database_.disconnect();
  } catch (...) {
  }
  printStatistics(false);
}

void DatabaseSource::prepare(const UnicodeString& sql) { read_ = database_.createStatement(sql); }

void DatabaseSource::readRows(NLXDBStatement& statement, std::vector<std::string>* rowIds) {
  DatabaseReader reader = database_.executeReader(statement);
  // A column not found by name falls back to position 0 for MSG and 1 for ROWID, the order of the
  // Oracle select list.
  const std::optional<size_t> message = reader.columnIndex("MSG");
  const std::optional<size_t> rowId = reader.columnIndex("ROWID");
  while (reader.next()) {
    rows_.push_back(transportRecord(reader.value(message.value_or(0)).asString()));
    if (rowIds != nullptr) rowIds->push_back(reader.value(rowId.value_or(1)).asString());
  }
}

int32_t DatabaseSource::readRecord(std::string& record) {
  if (rows_.empty()) {
    // A new batch is fetched only after every message of the last one is settled, so one
    // transaction never holds the rows of two batches.
    if (pendingCount() > 0) return readcode::NOTHING_NOW;
    // Attempts 1 and 2 that hit a deadlock roll back and loop; attempt 3 logs and rethrows, so a
    // fetch runs at most three times.
    for (int attempt = 1;; ++attempt) {
      try {
        fetchBatch();
        break;
      } catch (const NLXSQL_Exception& e) {
        if (e.getCode(0) != kDeadlockCategory) throw;
        // Rows read before the failure are dropped, because the rollback returns them to the
        // table.
        rows_.clear();
        if (attempt == kBatchAttempts) {
          logMessage(loglevel::CRIT, u"EXCEEDED 3 retries after deadlock or timeout");
          throw;
        }
        // What the failed attempt did goes before the next one runs, inside
        // a transaction of its own.
        database_.rollback();
      }
    }
    if (rows_.empty()) {
      // Nothing to read ends the unit of work at once: a database may hold
      // locks for a statement that found nothing, and writers to the table
      // must not wait for a reader that has nothing to do.
      database_.rollback();
      return readcode::NOTHING_NOW;
    }
  }
  record = std::move(rows_.front());
  rows_.pop_front();
  return readcode::RECORD;
}

int32_t DatabaseSource::acknowledge(MessagePtr&) {
  // Once rows_ is empty, each acknowledge returns 1, and the one for the last pending message
  // commits the batch's deletion.
  if (!rows_.empty()) return 0;
  if (pendingCount() == 1) database_.commit();
  return 1;
}

CarvexSource::CarvexSource(ZMBBus* bus, const Uri& uri) : DatabaseSource(bus, uri) {
  UnicodeString sql;
  // The table is filled in before the count here, the reverse of MSSQL. The batch size is
  // maxConcurrency: with 5, a fetch deletes and reads at most 5 rows.
  formatUString(sql,
                ordered_ ? u"SELECT MSG FROM OLD TABLE (DELETE FROM (SELECT * FROM %S ORDER BY LOAD_SEQ FETCH FIRST "
                           u"%u ROWS ONLY))"
                         : u"SELECT MSG FROM OLD TABLE (DELETE FROM (SELECT * FROM %S FETCH FIRST %u ROWS ONLY))",
                terminatedText(table_), static_cast<uint32_t>(maxConcurrency()));
  prepare(sql);
}

void CarvexSource::fetchBatch() { readRows(read_, nullptr); }

MSSQLSource::MSSQLSource(ZMBBus* bus, const Uri& uri) : DatabaseSource(bus, uri) {
  UnicodeString sql;
  formatUString(sql,
                ordered_ ? u"DELETE TOP (%u) FROM %S OUTPUT DELETED.MSG WHERE LOAD_SEQ <= ?"
                         : u"DELETE TOP (%u) FROM %S OUTPUT DELETED.MSG",
                static_cast<uint32_t>(maxConcurrency()), terminatedText(table_));
  prepare(sql);
}

void MSSQLSource::fetchBatch() {
  if (!ordered_) {
    readRows(read_, nullptr);
    return;
  }
  // Each class is bound in turn until a delete yields rows. With rows only in class 2, the values
  // 0, 1 and 2 are bound and the loop stops. Because the filter is <=, each later query also takes
  // rows of the lower classes.
  for (int64_t loadClass = 0; loadClass <= 3 && rows_.empty(); ++loadClass) {
    read_.bindInt64(1, loadClass);
    readRows(read_, nullptr);
  }
}

OracleSource::OracleSource(ZMBBus* bus, const Uri& uri) : DatabaseSource(bus, uri) {
  UnicodeString sql;
  formatUString(sql,
                ordered_ ? u"SELECT MSG, ROWID FROM %S WHERE ROWNUM <= %u ORDER BY LOAD_SEQ FOR UPDATE SKIP LOCKED"
                         : u"SELECT MSG, ROWID FROM %S WHERE ROWNUM <= %u FOR UPDATE SKIP LOCKED",
                terminatedText(table_), static_cast<uint32_t>(maxConcurrency()));
  prepare(sql);
}

void OracleSource::fetchBatch() {
  std::vector<std::string> rowIds;
  readRows(read_, &rowIds);
  for (size_t first = 0; first < rowIds.size(); first += kMaxRowIdsPerDelete) {
    UnicodeString list;
    const size_t end = std::min(rowIds.size(), first + kMaxRowIdsPerDelete);
    for (size_t i = first; i < end; ++i) {
      if (i > first) list.append(u',');
      // Row ids are spliced into the statement text rather than bound, hence each is quoted as an
      // SQL literal.
      list.append(quoteSqlLiteral(UnicodeString::fromUTF8(rowIds[i])));
    }
    UnicodeString sql;
    formatUString(sql, u"DELETE FROM %S WHERE ROWID IN (%S)", terminatedText(table_), terminatedText(list));
    NLXDBStatement remove = database_.createStatement(sql);
    database_.executeUpdate(remove);
  }
}

// ---- Output

ODB::ODB(const Uri& uri) : database_(uri.text) {
  database_.connect();
  UnicodeString sql;
  // The insert is prepared once and rebound for every send.
  formatUString(sql, u"INSERT INTO %S (MSG, LOAD_SEQ) VALUES (?,?)", terminatedText(transportTable(uri)));
  insert_ = database_.createStatement(sql);
}

ODB::~ODB() = default;

int32_t ODB::send(int32_t kind, const UnicodeString& text, UnicodeString&, UnicodeString* reply) {
  if (reply != nullptr) reply->remove();
  insert_.bindString(1, text);
  // Kind becomes LOAD_SEQ, so an ordered source reads lower kinds first.
  insert_.bindInt64(2, kind);
  database_.executeUpdate(insert_);
  // Failures are not reported through the return value; it is 0 whenever executeUpdate returns.
  return 0;
}

void ODB::commitTransaction() { database_.commit(); }

void ODB::rollbackTransaction() { database_.rollback(); }

}  // namespace nlx
