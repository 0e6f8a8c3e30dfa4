/*
 * Holds a whole result in a shared, immutable Table, so copies of a reader share the rows while
 * each keeps its own cursor next_. next() advances the cursor, and value() reads row next_ - 1,
 * throwing when no row is current. Columns are looked up by index with a range check, or by name
 * without regard to ASCII case, where the first match wins.
 */
#include "foundation/port/database_reader.h"

#include <strings.h>

#include "foundation/port/database_status.h"

namespace nlx {

struct DatabaseReader::Table {
  std::vector<DatabaseColumn> columns;
  std::vector<DatabaseRow> rows;
};

DatabaseReader::DatabaseReader() : table_(std::make_shared<Table>()) {}

DatabaseReader::DatabaseReader(std::vector<DatabaseColumn> columns, std::vector<DatabaseRow> rows)
    : table_(std::make_shared<Table>(Table{std::move(columns), std::move(rows)})) {}

bool DatabaseReader::next() {
  if (next_ >= table_->rows.size()) {
    // Moving next_ past rows.size() makes value() throw after a false next(), and later next()
    // calls keep answering false. With 2 rows, for example, next_ becomes 3.
    next_ = table_->rows.size() + 1;  // past the end: no current row
    return false;
  }
  ++next_;
  return true;
}

std::size_t DatabaseReader::columnCount() const { return table_->columns.size(); }

const DatabaseColumn& DatabaseReader::column(std::size_t index) const {
  if (index >= table_->columns.size()) {
    throw DatabaseError("column " + std::to_string(index) + " of a result of " +
                        std::to_string(table_->columns.size()) + " columns");
  }
  return table_->columns[index];
}

std::optional<std::size_t> DatabaseReader::columnIndex(const std::string& name) const {
  for (std::size_t i = 0; i < table_->columns.size(); ++i) {
    if (strcasecmp(table_->columns[i].name.c_str(), name.c_str()) == 0) return i;
  }
  return std::nullopt;
}

std::size_t DatabaseReader::rowCount() const { return table_->rows.size(); }

const DatabaseValue& DatabaseReader::value(std::size_t index) const {
  if (next_ == 0 || next_ > table_->rows.size()) throw DatabaseError("a value read with no current row");
  const DatabaseRow& row = table_->rows[next_ - 1];
  if (index >= row.size()) {
    throw DatabaseError("column " + std::to_string(index) + " of a row of " + std::to_string(row.size()) + " values");
  }
  return row[index];
}

}  // namespace nlx
