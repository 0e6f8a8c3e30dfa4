#include "access/db/nlxdb_util.h"

#include "access/db/db_switches.h"
#include "access/db/nlxdb.h"
#include "access/db/sql_text.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "foundation/ucstring.h"

namespace nlx {

void addStatementLines(LogRecord& record, const char16_t* label, const NLXDBStatement& statement) {
  const std::vector<std::string> pieces = splitLines(toNarrowString(statement.logText()));
  record.addLine(u"%S: %s", label, pieces[0].c_str());
  if (pieces.size() >= 2) record.addLine(u"%s", pieces[1].c_str());
}

NLXDBUtil::Outcome NLXDBUtil::runStatement(NLXDBStatement& statement) {
  Outcome outcome;
  try {
    outcome.hasResult = NLXDB::tracedExecute(statement);
  } catch (const SQLException& e) {
    outcome.failed = true;
    try {
      outcome.category = handleException(e, &statement);
    } catch (...) {
      throw NLXSQL_Exception(lastError_);
    }
  }
  return outcome;
}

bool NLXDBUtil::execute(NLXDBStatement& statement) { return runStatement(statement).hasResult; }

DatabaseReader NLXDBUtil::executeReader(NLXDBStatement& statement) {
  // A failed execution has no rows to read, only its logged failure.
  if (runStatement(statement).failed) return DatabaseReader();
  return statement.reader();
}

int64_t NLXDBUtil::executeUpdate(NLXDBStatement& statement) {
  if (runStatement(statement).failed) return 0;
  return statement.rowsAffected();
}

int32_t NLXDBUtil::handleException(const SQLException& e, const NLXDBStatement* statement) {
  SQLErrorInfo info;
  e.classify(info);

  LogRecord record;
  record.set(UnicodeString(u"sql"), sqlSeverityLogLevel(info.severity));
  record.addLine(u"Exception: %s", e.what());
  if (statement != nullptr) addStatementLines(record, u"Statement", *statement);
  logRecord(record);
  if (dbswitch::traceStatements) logMessage(UnicodeString(u"sql"), loglevel::DBUG, u"Exception: %s", e.what());

  const std::string statementText =
      statement != nullptr ? firstLine(toNarrowString(statement->sql())) : std::string("Unspecified SQL Statement");
  lastError_ = NLXSQL_Exception("", UCString(e.what()), e.status().nativeError(), statementText, info.text,
                                info.category, info.severity);
  if (dbswitch::throwAllErrors || info.severity >= 3) throw NLXSQL_Exception(lastError_);
  return info.category;
}

}  // namespace nlx
