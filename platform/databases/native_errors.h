#pragma once
// The three database products the stand-ins emulate, and how each numbers
// its errors: every SQLite failure, and every injected fault, reaches the
// caller as the error number and message the product would give, so that
// the database layer classifies them with its product tables unchanged.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace nlx::dbstandin {

enum class Product { Mssql, Oci, Carvex };

// The product's scheme name: "mssql", "oci" or "carvex".
const char* productName(Product product);

// What went wrong, in terms every product has an error number for.
enum class Condition {
  UniqueKey,    // a unique or primary key would be duplicated
  Deadlock,     // a lock could not be had in time (deadlock, busy, lock timeout)
  NotNull,      // a null value in a column that allows none
  Constraint,   // another constraint (check, foreign key)
  NoSuchTable,  // the table does not exist
  Syntax,       // the statement cannot be compiled (syntax, unknown column)
  DataType,     // a value of the wrong type or size
  CannotOpen,   // the database cannot be opened
  ReadOnly,     // the database cannot be written
  DiskFull,     // no space left for the database
  NoMemory,     // out of memory
  IoError,      // the disk failed a read or write
  Transaction,  // an operation that the transaction's state does not allow
  Other,        // anything else
};

// The product's error number for `condition` (negative for Carvex).
int32_t nativeNumber(Product product, Condition condition);
// The condition of SQLite's extended result `sqliteCode` with message `message`.
Condition conditionOf(int sqliteCode, const std::string& message);

// A failure as the product reports it.
class NativeError : public std::runtime_error {
 public:
  // "<Product> error <number>: <what>", with `detail` (the underlying
  // engine's own words) kept apart.
  NativeError(Product product, int32_t number, const std::string& what, std::string detail);
  int32_t number() const { return number_; }
  const std::string& detail() const { return detail_; }

 private:
  int32_t number_;
  std::string detail_;
};

// The product's error for `condition`, with `detail`.
NativeError nativeError(Product product, Condition condition, const std::string& detail);
// The product's error for a SQLite failure.
NativeError nativeErrorOfSqlite(Product product, int sqliteCode, const std::string& sqliteMessage);

}  // namespace nlx::dbstandin
