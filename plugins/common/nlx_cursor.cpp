#include "plugins/common/nlx_cursor.h"

#include "access/db/nlxdb.h"
#include "access/db/sql_exception.h"
#include "foundation/ucstring.h"

namespace nlx {

UnicodeString rwdbValueToString(const DatabaseValue& value) {
  if (value.isNull()) return UnicodeString();
  // Dates, numbers and texts alike: asString() writes a date-time in local
  // time, and a text's bytes are in the default code page.
  return UCString(value.asString());
}

int32_t NLXCursor::open(NLXDB* database, const UnicodeString& sql) {
  if (database == nullptr) return -1;
  return openWithBinds(database, sql, {});
}

int32_t NLXCursor::openWithBinds(NLXDB* database, const UnicodeString& sql,
                                 const std::vector<std::vector<UnicodeString>>& lists) {
  database_ = database;
  sql_ = sql;
  reader_ = DatabaseReader();
  onRow_ = false;
  statement_ = database->createStatement(sql);
  try {
    int32_t position = 1;
    for (const auto& list : lists) {
      for (const UnicodeString& value : list) statement_.bindText(position++, value, true);
    }
    // A failure the session handles without raising leaves no rows.
    reader_ = database->executeReader(statement_);
    onRow_ = reader_.next();
    return 0;
  } catch (const SQLException& e) {
    database_ = nullptr;
    reader_ = DatabaseReader();
    onRow_ = false;
    database->handleException(e, &statement_);
    return -1;
  }
}

int32_t NLXCursor::getColumnCount() const { return static_cast<int32_t>(reader_.columnCount()); }

UnicodeString NLXCursor::getColumn(int32_t index) const {
  if (!onRow_ || index < 0 || index >= getColumnCount()) return UnicodeString();
  return rwdbValueToString(reader_.value(static_cast<std::size_t>(index)));
}

void NLXCursor::next() {
  if (onRow_) onRow_ = reader_.next();
}

}  // namespace nlx
