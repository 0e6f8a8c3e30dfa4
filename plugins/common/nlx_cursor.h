#pragma once
// A forward cursor over the result rows of one statement of a database
// session, read column by column as text. The plug-ins read their
// configuration tables through it.
//
//   NLXCursor cursor;
//   cursor.open(&db, u"SELECT A, B FROM T");
//   for (; cursor.isValid(); cursor.next()) use(cursor.getColumn(0), cursor.getColumn(1));

#include <cstdint>
#include <vector>

#include <unicode/unistr.h>

#include "access/db/statement.h"
#include "foundation/port/database_reader.h"
#include "foundation/port/database_value.h"
#include "foundation/row.h"

namespace nlx {

class NLXDB;

// A row that can be walked forwards through a set of rows.
class CRowSet : public CRow {
 public:
  // Whether the set stands on a row whose columns can be read.
  virtual bool isValid() const = 0;
  // Moves to the next row; isValid() tells whether there was one.
  virtual void next() = 0;
};

// A database value as text: null as the empty text, a date-time as local
// "YYYY-MM-DD HH:MM:SS", a number in decimal, a text converted from the
// default code page.
UnicodeString rwdbValueToString(const DatabaseValue& value);

class NLXCursor : public CRowSet {
 public:
  // A cursor on nothing: not valid, no columns.
  NLXCursor() = default;
  NLXCursor(const NLXCursor&) = delete;
  NLXCursor& operator=(const NLXCursor&) = delete;
  ~NLXCursor() override = default;

  // openWithBinds without values; -1 without a database.
  int32_t open(NLXDB* database, const UnicodeString& sql);

  // Runs `sql` on `database` (its statement taken from the session's
  // cache) with the values of `lists`, in order, bound to positions 1, 2,
  // ... as text whose type is sniffed, and stands on the first result row.
  // 0 when it ran; -1 after a failure the session handled without raising,
  // the cursor then on nothing and the database forgotten. A failure the
  // session classifies as serious is raised (NLXSQL_Exception), as is the
  // session's refusal to make a statement without a connection.
  int32_t openWithBinds(NLXDB* database, const UnicodeString& sql,
                        const std::vector<std::vector<UnicodeString>>& lists);

  // The number of columns of the result; 0 without one.
  int32_t getColumnCount() const override;
  // The column at `index` (from 0) of the current row as rwdbValueToString
  // writes it; the empty text off a row or outside the columns.
  UnicodeString getColumn(int32_t index) const override;
  bool isValid() const override { return onRow_; }
  void next() override;

  // The statement the cursor was last opened on.
  const UnicodeString& sql() const { return sql_; }

 private:
  NLXDB* database_ = nullptr;
  NLXDBStatement statement_;
  DatabaseReader reader_;
  UnicodeString sql_;
  bool onRow_ = false;
};

}  // namespace nlx
