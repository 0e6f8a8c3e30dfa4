#pragma once
// A prepared statement of a database session: a counted handle
// (NLXDBStatement) to a body (NLXDBStatementImp) that holds the interface's
// statement, the connection it runs on, its SQL text and one typed buffer
// per parameter position. Copies of a handle share the body; the body goes
// with its last handle, on any thread.
//
// Parameters are bound by position from 1. A position's buffer takes the
// type of the first value bound there and keeps it; later values are
// converted into it. The buffers are handed to the statement at its first
// execution, so every position must be bound by then, without gaps, and a
// position first bound later is not sent.

#include <cstdint>
#include <memory>
#include <vector>

#include <unicode/unistr.h>

#include "foundation/port/database.h"

namespace nlx {

using icu::UnicodeString;

// How text values are bound: 1 from UTF-16, 0 as UTF-8, any other value in
// the default code page. Sessions bind with 2.
namespace bindmode {
inline constexpr int32_t kWide = 1;
inline constexpr int32_t kUtf8 = 0;
inline constexpr int32_t kNarrow = 2;
}  // namespace bindmode

class NLXDBStatementImp {
 public:
  // An empty body: no SQL text, no connection.
  NLXDBStatementImp();
  NLXDBStatementImp(const UnicodeString& sql, const DatabaseConnection& connection, int32_t bindMode,
                    uint64_t fetchSize, bool asciiOnly);
  NLXDBStatementImp(const NLXDBStatementImp&) = delete;
  NLXDBStatementImp& operator=(const NLXDBStatementImp&) = delete;
  ~NLXDBStatementImp();

  // Stores `value` as the value of `position`, making the position's buffer
  // from the value's type the first time. A value the buffer cannot take is
  // reported through the connection's error handler (a vendor exception);
  // a position below 1 throws NLXSQL_Exception.
  void bindValue(int32_t position, const DatabaseValue& value);

  // Executes once on the body's connection with the buffers' current values;
  // answers whether there is a result set. The first call hands the buffers
  // over and throws NLXSQL_Exception, sending nothing, when a position below
  // the highest bound one has no value. Failures reach the error handler.
  bool execute();
  // Reads the next row of the result into `row`; false when there is none
  // (or the statement's last operation failed).
  bool fetchRow(DatabaseRow& row);
  // Whether the last execution produced a result set.
  bool hasResult() const;
  // Whether the statement's last operation succeeded.
  bool isValid() const;
  // Discards the rest of the result.
  void cancel();

  const UnicodeString& sql() const { return sql_; }
  int32_t bindMode() const { return bindMode_; }
  bool asciiOnly() const { return asciiOnly_; }

 private:
  friend class NLXDBStatement;

  // Reports a failed status through the connection's handler, and raises
  // SQLException when there is none or it returns.
  [[noreturn]] void raise(const DatabaseStatus& status) const;

  UnicodeString sql_;
  // Slot i holds the buffer of position i + 1, or nothing. The buffers are
  // declared before the statement that refers to them, so they outlive it.
  std::vector<std::unique_ptr<DatabaseBuffer>> buffers_;
  DatabaseConnection connection_;
  DatabaseStatement statement_;
  bool attached_ = false;
  uint64_t fetchSize_ = 1;
  bool asciiOnly_ = false;
  int32_t bindMode_ = bindmode::kWide;
};

class NLXDBStatement {
 public:
  // A handle to an empty body, until a statement is made.
  NLXDBStatement();

  // A handle to a new body for `sql` (already in the form the product takes)
  // on `connection`.
  static NLXDBStatement make(const UnicodeString& sql, const DatabaseConnection& connection, int32_t bindMode,
                             uint64_t fetchSize, bool asciiOnly);

  // Binds text as the bind mode says.
  void bindString(int32_t position, const UnicodeString& text);
  void bindDouble(int32_t position, double value);
  void bindInt64(int32_t position, int64_t value);
  // Binds text, or with `sniff` what it looks like: text between single
  // quotes as the text inside them, a number with an optional sign first and
  // at most one "." as an integer or a double (an empty or blank text as the
  // integer 0), anything else as text. A number the position's buffer
  // refuses is logged and bound once more in the other numeric type. On an
  // ASCII-only database, text beyond ASCII is logged and bound all the same.
  // Returns true.
  bool bindText(int32_t position, const UnicodeString& text, bool sniff);

  // Every row of the result, read in batches of the fetch size, in memory.
  DatabaseReader reader();
  // Rows changed by the last execution.
  int64_t rowsAffected() const;
  // The SQL text as the statement runs it.
  const UnicodeString& sql() const;
  // "Statement: sql=<sql>\n" then "Bind Values: " and the values of the
  // positions bound from 1 on, joined by "," (text between "'"), or
  // "No Bind Values".
  UnicodeString logText() const;

  NLXDBStatementImp& body() const { return *body_; }
  // Whether two handles share one body.
  bool sameBody(const NLXDBStatement& other) const { return body_ == other.body_; }

 private:
  explicit NLXDBStatement(std::shared_ptr<NLXDBStatementImp> body) : body_(std::move(body)) {}

  std::shared_ptr<NLXDBStatementImp> body_;
};

}  // namespace nlx
