#include "access/db/nlxdb_util.h"

#include <gtest/gtest.h>

#include "access/db/db_switches.h"
#include "foundation/testing/capture_logger.h"
#include "foundation/text.h"

namespace nlx {
namespace {

DatabaseStatus serverError(int32_t nativeError) {
  return DatabaseStatus(DatabaseStatusCode::ServerError, "cannot execute the statement", nativeError,
                        "product says no", "engine detail");
}

// Turns one switch on for the life of a test.
class SwitchOn {
 public:
  explicit SwitchOn(bool& flag) : flag_(flag) { flag_ = true; }
  ~SwitchOn() { flag_ = false; }

 private:
  bool& flag_;
};

NLXDBStatement failedInsert() {
  NLXDBStatement statement = NLXDBStatement::make(UnicodeString(u"INSERT INTO T (A, B) VALUES (?, ?)"),
                                                  DatabaseConnection(), bindmode::kNarrow, 1, false);
  statement.bindInt64(1, 7);
  statement.bindString(2, UnicodeString(u"x"));
  return statement;
}

TEST(SqlExceptionTest, WhatJoinsTheThreeTextsWithoutTrailingLineEnds) {
  EXPECT_STREQ(MSSQLException(serverError(1)).what(), "cannot execute the statement\nproduct says no\nengine detail");
  EXPECT_STREQ(SQLException(DatabaseStatus(DatabaseStatusCode::NotConnected, "closed")).what(), "closed");
  EXPECT_STREQ(SQLException(DatabaseStatus(DatabaseStatusCode::ServerError, "a", 5, "", "c")).what(), "a\n\nc");
  EXPECT_STREQ(SQLException(DatabaseStatus()).what(), "");
}

TEST(SqlExceptionTest, HandlersRaiseTheirProductsClassification) {
  EXPECT_NO_THROW(mssqlErrorHandler(DatabaseStatus()));
  EXPECT_NO_THROW(ociErrorHandler(DatabaseStatus()));
  EXPECT_NO_THROW(carvexErrorHandler(DatabaseStatus()));
  struct Case {
    void (*handler)(const DatabaseStatus&);
    int32_t nativeError;
    int32_t category;
  };
  const Case cases[] = {
      {mssqlErrorHandler, 2627, 90}, {mssqlErrorHandler, 1, 1},  {ociErrorHandler, 1, 90},
      {ociErrorHandler, 60, 65},     {carvexErrorHandler, -911, 65}, {carvexErrorHandler, 1, 2},
  };
  for (const Case& c : cases) {
    try {
      c.handler(serverError(c.nativeError));
      ADD_FAILURE() << "no exception for " << c.nativeError;
    } catch (const SQLException& e) {
      SQLErrorInfo info;
      e.classify(info);
      EXPECT_EQ(info.category, c.category) << c.nativeError;
      EXPECT_EQ(e.status().nativeError(), c.nativeError);
    }
  }
  SQLErrorInfo untouched;
  SQLException(serverError(2627)).classify(untouched);
  EXPECT_EQ(untouched.category, 0);
  EXPECT_EQ(untouched.severity, -1);
}

TEST(HandleExceptionTest, UniqueKeyIsLoggedAsWarningAndAnswered) {
  testing::CaptureLogger logger;
  NLXDBUtil util;
  NLXDBStatement statement = failedInsert();
  EXPECT_EQ(util.handleException(MSSQLException(serverError(2627)), &statement), 90);

  ASSERT_EQ(logger.records.size(), 1u);
  EXPECT_EQ(logger.records[0].level, loglevel::WARN);
  EXPECT_EQ(toUtf8String(logger.records[0].module), "sql");
  EXPECT_EQ(logger.lines(), (std::vector<std::string>{
                                "Exception: cannot execute the statement\nproduct says no\nengine detail",
                                "Statement: Statement: sql=INSERT INTO T (A, B) VALUES (?, ?)",
                                "Bind Values: 7,'x'",
                            }));

  const NLXSQL_Exception& error = util.lastError();
  EXPECT_EQ(error.getCode(0), 90);
  EXPECT_EQ(error.getSeverity(), 2);
  EXPECT_EQ(error.nativeCode(), 2627);
  EXPECT_EQ(error.statement(), "INSERT INTO T (A, B) VALUES (?, ?)");
  EXPECT_EQ(error.errorText(), "Unique Constraint Violation");
  EXPECT_EQ(error.component(), "SQL");
  ASSERT_EQ(error.entryCount(), 1);
  EXPECT_EQ(toUtf8String(error.entries()[0].message().id), "0000E");
  EXPECT_EQ(toUtf8String(error.entries()[0].message().pattern), "{0}");
  EXPECT_STREQ(error.what(), "cannot execute the statement\nproduct says no\nengine detail");
}

TEST(HandleExceptionTest, DeadlockIsLoggedAsErrorAndRaisedWithItsCategory) {
  testing::CaptureLogger logger;
  NLXDBUtil util;
  try {
    util.handleException(OCISQLException(serverError(60)), nullptr);
    FAIL() << "a deadlock was not raised";
  } catch (const NLXSQL_Exception& e) {
    EXPECT_EQ(e.getCode(0), 65);
    EXPECT_EQ(e.getSeverity(), 3);
    EXPECT_EQ(e.errorText(), "Deadlock Error");
    EXPECT_EQ(e.statement(), "Unspecified SQL Statement");
    EXPECT_EQ(e.nativeCode(), 60);
  }
  EXPECT_EQ(util.lastError().getCode(0), 65);
  ASSERT_EQ(logger.records.size(), 1u);
  EXPECT_EQ(logger.records[0].level, loglevel::ERR);
  // Without a statement no "Statement" line is written.
  EXPECT_EQ(logger.records[0].lines.size(), 1u);
}

TEST(HandleExceptionTest, SeverityDecidesTheLevelAndWhetherItIsRaised) {
  struct Case {
    int32_t carvexCode;
    int32_t level;
    bool raised;
  };
  const Case cases[] = {
      {-803, loglevel::WARN, false}, {-911, loglevel::ERR, true}, {-1013, loglevel::CRIT, true},
      {-404, loglevel::ERR, true},   {0, loglevel::CRIT, true},
  };
  for (const Case& c : cases) {
    testing::CaptureLogger logger;
    NLXDBUtil util;
    bool raised = false;
    try {
      util.handleException(CarvexSQLException(serverError(c.carvexCode)), nullptr);
    } catch (const NLXSQL_Exception&) {
      raised = true;
    }
    EXPECT_EQ(raised, c.raised) << c.carvexCode;
    ASSERT_EQ(logger.records.size(), 1u);
    EXPECT_EQ(logger.records[0].level, c.level) << c.carvexCode;
  }
}

TEST(HandleExceptionTest, ThrowAllErrorsRaisesEvenAUniqueKey) {
  SwitchOn throwAll(dbswitch::throwAllErrors);
  NLXDBUtil util;
  try {
    util.handleException(MSSQLException(serverError(2601)), nullptr);
    FAIL() << "not raised";
  } catch (const NLXSQL_Exception& e) {
    EXPECT_EQ(e.getCode(0), 90);
    EXPECT_EQ(e.getSeverity(), 2);
  }
}

TEST(HandleExceptionTest, TraceStatementsLogsTheFailureASecondTime) {
  SwitchOn trace(dbswitch::traceStatements);
  testing::CaptureLogger logger;
  NLXDBUtil util;
  util.handleException(MSSQLException(serverError(2627)), nullptr);
  ASSERT_EQ(logger.records.size(), 2u);
  EXPECT_EQ(logger.records[1].level, loglevel::DBUG);
  EXPECT_EQ(toUtf8String(logger.records[1].module), "sql");
  EXPECT_EQ(toUtf8String(logger.records[1].lines[0]),
            "Exception: cannot execute the statement\nproduct says no\nengine detail");
}

TEST(HandleExceptionTest, AFailedExecutionOfSeverityTwoAnswersFalseAndNoRows) {
  testing::CaptureLogger logger;
  NLXDBUtil util;
  // A statement on a connection that was never opened fails with a status
  // that no product classifies: category 0, not raised.
  NLXDBStatement statement = failedInsert();
  EXPECT_FALSE(util.execute(statement));
  EXPECT_EQ(util.executeReader(statement).rowCount(), 0u);
  EXPECT_EQ(util.executeUpdate(statement), 0);
  EXPECT_EQ(logger.records.size(), 3u);
  EXPECT_EQ(util.lastError().statement(), "INSERT INTO T (A, B) VALUES (?, ?)");
}

}  // namespace
}  // namespace nlx
