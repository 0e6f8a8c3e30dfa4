#pragma once
// A result held in memory, read forwards one row at a time. Copies share the
// rows and each keep their own position.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/port/database_value.h"

namespace nlx {

class DatabaseReader {
 public:
  // A reader of no columns and no rows.
  DatabaseReader();
  // A reader over `rows`, each with a value per column of `columns`.
  DatabaseReader(std::vector<DatabaseColumn> columns, std::vector<DatabaseRow> rows);

  // Moves to the next row (the first on the first call); false when there is none.
  bool next();

  std::size_t columnCount() const;
  // Throws DatabaseError for a column at or past columnCount().
  const DatabaseColumn& column(std::size_t index) const;
  // The index of the column named `name`, compared without regard to ASCII
  // case; nothing when there is no such column.
  std::optional<std::size_t> columnIndex(const std::string& name) const;
  // The number of rows, read or not.
  std::size_t rowCount() const;

  // The value in column `index` of the current row. Throws DatabaseError
  // before the first next(), after next() answered false, or for a column
  // out of range.
  const DatabaseValue& value(std::size_t index) const;

 private:
  struct Table;
  std::shared_ptr<const Table> table_;
  std::size_t next_ = 0;  // the row the next next() moves to; the current row is next_ - 1
};

}  // namespace nlx
