/*
 * Translates failures into each emulated product's terms. conditionOf reads a SQLite extended
 * result code, and for SQLITE_ERROR its message, into a Condition. kConditions gives that
 * condition's text and its number for each product. NativeError joins the product's display name,
 * the number and the text into its message and keeps the underlying words apart as detail;
 * nativeErrorOfSqlite chains the three steps.
 */
#include "platform/databases/native_errors.h"

#include <sqlite3.h>

#include <array>

namespace nlx::dbstandin {

namespace {

struct ConditionRow {
  Condition condition;
  const char* text;
  // Indexed by the Product enumerator's value: Mssql 0, Oci 1, Carvex 2.
  std::array<int32_t, 3> numbers;  // by Product
};

// Numbers the products use for these conditions, chosen so that the
// database layer's classification lands on the matching category.
constexpr std::array<ConditionRow, 14> kConditions = {{
    {Condition::UniqueKey, "unique key violated", {2627, 1, -803}},
    {Condition::Deadlock, "deadlock or lock wait timed out", {1205, 60, -911}},
    {Condition::NotNull, "null value in a column that allows none", {515, 1400, -407}},
    {Condition::Constraint, "constraint violated", {547, 2290, -545}},
    {Condition::NoSuchTable, "table does not exist", {208, 942, -204}},
    {Condition::Syntax, "statement cannot be compiled", {102, 900, -104}},
    {Condition::DataType, "value of the wrong type or size", {245, 1722, -408}},
    {Condition::CannotOpen, "database cannot be opened", {4060, 12541, -1013}},
    {Condition::ReadOnly, "database is read-only", {3906, 16000, -151}},
    {Condition::DiskFull, "database or disk is full", {1105, 1536, -289}},
    {Condition::NoMemory, "out of memory", {701, 1019, -954}},
    {Condition::IoError, "input/output error", {823, 1115, -902}},
    {Condition::Transaction, "not allowed in the transaction's state", {6401, 1086, -918}},
    {Condition::Other, "error", {50000, 600, -901}},
}};

// A linear search over the 14 rows; a value matching none falls back to the last row, Other.
const ConditionRow& rowOf(Condition condition) {
  for (const ConditionRow& row : kConditions) {
    if (row.condition == condition) return row;
  }
  return kConditions.back();
}

// The name at the head of error messages, as opposed to productName's scheme name.
const char* displayName(Product product) {
  switch (product) {
    case Product::Mssql: return "SQL Server";
    case Product::Oci: return "Oracle";
    case Product::Carvex: return "Carvex";
  }
  return "?";
}

}  // namespace

const char* productName(Product product) {
  switch (product) {
    case Product::Mssql: return "mssql";
    case Product::Oci: return "oci";
    case Product::Carvex: return "carvex";
  }
  return "?";
}

int32_t nativeNumber(Product product, Condition condition) {
  // Deadlock for Oci reads numbers[1] of the Deadlock row, 60.
  return rowOf(condition).numbers[static_cast<std::size_t>(product)];
}

Condition conditionOf(int sqliteCode, const std::string& message) {
  // Exact extended codes are checked first, or the unique and not-null kinds would fall into the
  // generic Constraint case below.
  switch (sqliteCode) {
    case SQLITE_CONSTRAINT_UNIQUE:
    case SQLITE_CONSTRAINT_PRIMARYKEY:
    case SQLITE_CONSTRAINT_ROWID: return Condition::UniqueKey;
    case SQLITE_CONSTRAINT_NOTNULL: return Condition::NotNull;
    default: break;
  }
  // The low 8 bits of an extended code are its primary code, so SQLITE_BUSY_SNAPSHOT lands on
  // SQLITE_BUSY and Deadlock.
  switch (sqliteCode & 0xff) {
    case SQLITE_CONSTRAINT: return Condition::Constraint;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return Condition::Deadlock;
    case SQLITE_ERROR:
      // Only a message starting with "no such table" is NoSuchTable; every other SQLITE_ERROR, "no
      // such column" included, counts as Syntax.
      return message.starts_with("no such table") ? Condition::NoSuchTable : Condition::Syntax;
    case SQLITE_MISMATCH:
    case SQLITE_TOOBIG:
    case SQLITE_RANGE: return Condition::DataType;
    case SQLITE_CANTOPEN:
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT: return Condition::CannotOpen;
    case SQLITE_READONLY: return Condition::ReadOnly;
    case SQLITE_FULL: return Condition::DiskFull;
    case SQLITE_NOMEM: return Condition::NoMemory;
    case SQLITE_IOERR: return Condition::IoError;
    default: return Condition::Other;
  }
}

// For Carvex, number -803 and what "unique key violated", the message reads "Carvex error -803:
// unique key violated".
NativeError::NativeError(Product product, int32_t number, const std::string& what, std::string detail)
    : std::runtime_error(std::string(displayName(product)) + " error " + std::to_string(number) + ": " + what),
      number_(number),
      detail_(std::move(detail)) {}

NativeError nativeError(Product product, Condition condition, const std::string& detail) {
  return NativeError(product, nativeNumber(product, condition), rowOf(condition).text, detail);
}

NativeError nativeErrorOfSqlite(Product product, int sqliteCode, const std::string& sqliteMessage) {
  // SQLite's message becomes the detail; the message text is the condition's own, not SQLite's.
  return nativeError(product, conditionOf(sqliteCode, sqliteMessage), sqliteMessage);
}

}  // namespace nlx::dbstandin
