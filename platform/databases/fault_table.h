#pragma once
// Faults injected into a database's stand-in: an operation (connect, begin,
// commit, rollback, or execute of a statement whose text holds a pattern)
// fails with a native error number, for a number of times or until the
// fault is removed. Kept in the database file, so that a fault set by one
// process (a test, standinctl) is met by every other.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/databases/sqlite_connection.h"

namespace nlx::dbstandin {

// The operations a fault can name.
inline constexpr const char* kFaultOperations[] = {"connect", "begin", "commit", "rollback", "execute"};

// Whether `operation` is one of kFaultOperations.
bool isFaultOperation(const std::string& operation);

struct Fault {
  int64_t id = 0;
  std::string operation;
  // For execute: the fault meets statements whose text holds it, compared
  // without regard to ASCII case; empty: any statement. Empty for the others.
  std::string pattern;
  int32_t nativeError = 0;
  std::optional<int64_t> remaining;  // times left; nothing: until removed
};

// Adds `fault` (its id is ignored) and answers the new id.
int64_t addFault(SqliteConnection& connection, const Fault& fault);
// Every fault, by id.
std::vector<Fault> listFaults(SqliteConnection& connection);
// Removes the faults of `operation` with `pattern`; answers how many there were.
int64_t removeFaults(SqliteConnection& connection, const std::string& operation, const std::string& pattern);
void clearFaults(SqliteConnection& connection);

// The faults that `operation` on `statement` (empty for the operations
// without one) meets now, by id, used-up ones left out.
std::vector<Fault> matchingFaults(SqliteConnection& connection, const std::string& operation,
                                  const std::string& statement);
// Counts one meeting of fault `id`: its times left go down by one.
void countFaultHits(SqliteConnection& connection, int64_t id, int64_t hits);

}  // namespace nlx::dbstandin
