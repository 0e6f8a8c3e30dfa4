#pragma once
// Runs statements and handles the failures that the database interface
// raises: each is classified by its product's table, logged with the
// statement that caused it, kept as the last error and, when serious,
// raised as NLXSQL_Exception.

#include <cstdint>

#include "access/db/sql_exception.h"
#include "access/db/statement.h"
#include "foundation/exception.h"

namespace nlx {

struct LogRecord;

// Adds to `record` the first line of `statement`'s log text after `label`
// and ": ", then its second line when there is one.
void addStatementLines(LogRecord& record, const char16_t* label, const NLXDBStatement& statement);

class NLXDBUtil {
 public:
  // The last error starts empty: component "SQL", log category "sql", severity 4.
  NLXDBUtil() = default;
  virtual ~NLXDBUtil() = default;

  // Executes `statement` once; answers whether it has a result set, or false
  // after a handled failure of severity 2 or less. A serious failure leaves
  // as a copy of the last error.
  bool execute(NLXDBStatement& statement);
  // execute(), then every result row in memory; no rows after a handled failure.
  DatabaseReader executeReader(NLXDBStatement& statement);
  // execute(), then the rows it changed; 0 after a handled failure.
  int64_t executeUpdate(NLXDBStatement& statement);

  // Classifies `e`, logs it (module "sql", at the level of its severity)
  // with `statement` when given, and makes it the last error; raises a copy
  // of that when its severity is 3 or more or every error is to be raised.
  // Answers the category.
  int32_t handleException(const SQLException& e, const NLXDBStatement* statement);

  const NLXSQL_Exception& lastError() const { return lastError_; }

 protected:
  struct Outcome {
    bool hasResult = false;
    // A failure was handled without being raised; `category` is its category.
    bool failed = false;
    int32_t category = 0;
  };
  // Executes through NLXDB::tracedExecute; a vendor exception goes to
  // handleException with the statement. What handleException raises is
  // replaced by a copy of the last error.
  Outcome runStatement(NLXDBStatement& statement);

 private:
  NLXSQL_Exception lastError_;
};

}  // namespace nlx
