#pragma once
// A typed buffer of values with a null indicator per entry: the parameters a
// statement sends (entry 0 of each) and the columns a fetch fills (one entry
// per row fetched). A buffer keeps its type for its life; values of other
// types are converted into it where nothing is lost, and refused otherwise.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/port/database_status.h"
#include "foundation/port/database_value.h"

namespace nlx {

class DatabaseBuffer {
 public:
  // A buffer of `entries` entries (at least 1) of `type`, every entry null.
  // Throws DatabaseError for DatabaseType::Null or no entries.
  DatabaseBuffer(DatabaseType type, std::size_t entries = 1);

  DatabaseType type() const { return type_; }
  std::size_t entries() const { return values_.size(); }

  // Whether entry `entry` is null. Every access below throws DatabaseError
  // for an entry at or past entries().
  bool isNull(std::size_t entry = 0) const;
  void setNull(std::size_t entry = 0);

  // The entry as a value of the buffer's type, or null.
  const DatabaseValue& value(std::size_t entry = 0) const;
  // Stores `value` converted to the buffer's type (DatabaseValue::convertedTo;
  // null sets the null indicator). When it cannot be converted the entry is
  // left as it was and the answer is a TypeMismatch status naming both
  // types; no error handler is called.
  DatabaseStatus setValue(std::size_t entry, const DatabaseValue& value);

  // Typed reads of a non-null entry of a buffer of that type; DatabaseError
  // otherwise.
  int64_t integer(std::size_t entry = 0) const;
  double real(std::size_t entry = 0) const;
  const std::string& text(std::size_t entry = 0) const;
  DateTime dateTime(std::size_t entry = 0) const;

 private:
  DatabaseType type_;
  std::vector<DatabaseValue> values_;
};

}  // namespace nlx
