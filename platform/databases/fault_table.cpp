/*
 * Keeps injected faults as rows of the NLXSTANDIN_FAULTS table reached through a SQLite
 * connection, so every process opening the same file meets them. addFault inserts a row and
 * answers its generated id. matchingFaults selects an operation's live faults and keeps those
 * whose pattern occurs in the statement with ASCII case ignored. countFaultHits then lowers their
 * remaining count. listFaults, removeFaults and clearFaults read or delete rows directly.
 */
#include "platform/databases/fault_table.h"

#include <sqlite3.h>

#include <algorithm>

namespace nlx::dbstandin {

namespace {

// Columns are read in kFaultColumns' order; a NULL REMAINING leaves remaining empty, a fault that
// lasts until removed.
Fault readFault(const SqliteStatement& row) {
  Fault fault;
  fault.id = row.integer(0);
  fault.operation = row.text(1);
  fault.pattern = row.text(2);
  fault.nativeError = static_cast<int32_t>(row.integer(3));
  if (row.columnStorage(4) != SQLITE_NULL) fault.remaining = row.integer(4);
  return fault;
}

std::string upper(std::string text) {
  // Only ASCII a to z are lowered by 32 to their capitals; every other byte passes unchanged, so
  // "insert" becomes "INSERT".
  std::transform(text.begin(), text.end(), text.begin(), [](char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; });
  return text;
}

const char* const kFaultColumns = "SELECT ID, OPERATION, PATTERN, NATIVE_ERROR, REMAINING FROM NLXSTANDIN_FAULTS";

}  // namespace

bool isFaultOperation(const std::string& operation) {
  return std::find(std::begin(kFaultOperations), std::end(kFaultOperations), operation) != std::end(kFaultOperations);
}

int64_t addFault(SqliteConnection& connection, const Fault& fault) {
  SqliteStatement insert = connection.prepare(
      "INSERT INTO NLXSTANDIN_FAULTS (OPERATION, PATTERN, NATIVE_ERROR, REMAINING) VALUES (?, ?, ?, ?) RETURNING ID");
  insert.bind(1, fault.operation);
  insert.bind(2, fault.pattern);
  insert.bind(3, int64_t{fault.nativeError});
  if (fault.remaining) {
    insert.bind(4, *fault.remaining);
  } else {
    insert.bindNull(4);
  }
  // The first step yields the RETURNING row that holds the new id; the second runs the statement
  // to its end.
  insert.step();
  const int64_t id = insert.integer(0);
  insert.step();  // completes the insert
  return id;
}

std::vector<Fault> listFaults(SqliteConnection& connection) {
  SqliteStatement query = connection.prepare(std::string(kFaultColumns) + " ORDER BY ID");
  std::vector<Fault> faults;
  while (query.step()) faults.push_back(readFault(query));
  return faults;
}

int64_t removeFaults(SqliteConnection& connection, const std::string& operation, const std::string& pattern) {
  SqliteStatement remove = connection.prepare("DELETE FROM NLXSTANDIN_FAULTS WHERE OPERATION = ? AND PATTERN = ?");
  remove.bind(1, operation);
  remove.bind(2, pattern);
  remove.step();
  // changes() counts the rows this DELETE removed, 0 when none matched.
  return connection.changes();
}

void clearFaults(SqliteConnection& connection) { connection.execute("DELETE FROM NLXSTANDIN_FAULTS"); }

std::vector<Fault> matchingFaults(SqliteConnection& connection, const std::string& operation,
                                  const std::string& statement) {
  SqliteStatement query = connection.prepare(std::string(kFaultColumns) +
                                             " WHERE OPERATION = ? AND (REMAINING IS NULL OR REMAINING > 0)"
                                             " ORDER BY ID");
  query.bind(1, operation);
  // The pattern test happens here rather than in SQL, with both sides raised to upper case; an
  // empty pattern meets every statement.
  const std::string text = upper(statement);
  std::vector<Fault> faults;
  while (query.step()) {
    Fault fault = readFault(query);
    if (fault.pattern.empty() || text.find(upper(fault.pattern)) != std::string::npos) {
      faults.push_back(std::move(fault));
    }
  }
  return faults;
}

void countFaultHits(SqliteConnection& connection, int64_t id, int64_t hits) {
  SqliteStatement update = connection.prepare(
      "UPDATE NLXSTANDIN_FAULTS SET REMAINING = max(REMAINING - ?, 0) WHERE ID = ? AND REMAINING IS NOT NULL");
  update.bind(1, hits);
  update.bind(2, id);
  update.step();
}

}  // namespace nlx::dbstandin
