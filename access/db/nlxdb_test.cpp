#include "access/db/nlxdb.h"

#include <gtest/gtest.h>

#include "foundation/string_table_row.h"
#include "foundation/testing/capture_logger.h"
#include "foundation/text.h"

namespace nlx {
namespace {

// What a session says before it ever reaches a database.

TEST(NLXDBTest, TypeAndSchemaComeFromTheUrl) {
  EXPECT_EQ(toUtf8String(NLXDB(UnicodeString(u"carvex://u:p@h/?schema=app")).databaseType()), "carvex");
  EXPECT_EQ(toUtf8String(NLXDB(UnicodeString(u"carvex://u:p@h/?schema=app")).schemaName()), "APP");
  EXPECT_EQ(toUtf8String(NLXDB(UnicodeString(u"mssql://u:p@h/?schema=app")).schemaName()), "app");
  EXPECT_EQ(toUtf8String(NLXDB(UnicodeString(u"carvex://u:p@h/")).schemaName()), "");
}

TEST(NLXDBTest, ASchemeOfNoProductFailsTheConnection) {
  for (const char16_t* url : {u"postgres://u:p@h/", u"MSSQL://u:p@h/", u"h", u""}) {
    NLXDB db{UnicodeString(url)};
    try {
      db.connect();
      ADD_FAILURE() << "connected to " << toUtf8String(UnicodeString(url));
    } catch (const NLXSQL_Exception& e) {
      const std::string scheme = toUtf8String(db.databaseType());
      EXPECT_EQ(std::string(e.what()), "Unsupported database type [" + scheme + "].");
      EXPECT_EQ(e.getSeverity(), 4);
    }
    EXPECT_FALSE(db.isConnected());
  }
}

TEST(NLXDBTest, ACarvexSchemaThatIsNoIdentifierIsRefusedBeforeConnecting) {
  const char16_t* urls[] = {
      u"carvex://u:p@h/?schema=x'%3B%20DROP%20TABLE%20T",
      u"carvex://u:p@h/?schema=a%20b",
      u"carvex://u:p@h/?schema=a.b",
  };
  for (const char16_t* url : urls) {
    NLXDB db{UnicodeString(url)};
    try {
      db.connect();
      ADD_FAILURE() << "accepted " << toUtf8String(UnicodeString(url));
    } catch (const NLXSQL_Exception& e) {
      EXPECT_EQ(std::string(e.what()), "Invalid schema name [" + toUtf8String(db.schemaName()) +
                                           "] specified for database URL!");
      EXPECT_EQ(e.getCode(0), 0);
      EXPECT_EQ(e.getSeverity(), 4);
    }
  }
}

TEST(NLXDBTest, ExecuteWithoutConnectionAnswersMinusOne) {
  testing::CaptureLogger logger;
  NLXDB db(UnicodeString(u"mssql://u:p@h/"));
  CStringTableRow row;
  row.addValue(UnicodeString(u"1"), false, false);
  int64_t rows = 99;
  EXPECT_EQ(db.execute(UnicodeString(u"DELETE FROM T WHERE A = ?"), &rows, false, {&row}), -1);
  EXPECT_EQ(rows, 0);
  EXPECT_TRUE(logger.records.empty());
  rows = 99;
  EXPECT_EQ(db.execute(UnicodeString(u"DELETE FROM T"), &rows, true), -1);
  EXPECT_EQ(rows, 0);
  ASSERT_EQ(logger.records.size(), 1u);
  EXPECT_EQ(logger.records[0].level, loglevel::ERR);
  EXPECT_EQ(toUtf8String(logger.records[0].module), "sql");
  EXPECT_EQ(logger.lines()[0], "Execute (Error). Connection Not Active.");
}

TEST(NLXDBTest, StatementsNeedAConnection) {
  NLXDB db(UnicodeString(u"oci://u:p@h/"));
  try {
    db.createStatement(UnicodeString(u"SELECT 1 FROM DUAL"));
    FAIL() << "made a statement without a connection";
  } catch (const NLXSQL_Exception& e) {
    EXPECT_STREQ(e.what(), "Can't create statement on invalid connection.");
    EXPECT_EQ(e.nativeCode(), 999999);
    EXPECT_EQ(e.getCode(0), 999);
    EXPECT_EQ(e.getSeverity(), 3);
  }
}

TEST(NLXDBTest, CommitAndRollbackWithoutConnectionAreNeverSuccess) {
  testing::CaptureLogger logger;
  NLXDB db(UnicodeString(u"mssql://u:p@h/"));
  EXPECT_THROW(db.commit(), NLXSQL_Exception);
  EXPECT_THROW(db.rollback(), NLXSQL_Exception);
  EXPECT_EQ(db.disconnect(), 0);
}

}  // namespace
}  // namespace nlx
