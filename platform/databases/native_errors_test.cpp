/*
 * Checks both halves of the error translation: a table of SQLite extended codes, with messages
 * where SQLITE_ERROR needs them, against the condition each must yield; and a Carvex unique-key
 * failure against its full message, number and detail, plus the deadlock numbers of the other two
 * products.
 */
#include "platform/databases/native_errors.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace nlx::dbstandin {
namespace {

// An empty message marks a code whose condition does not depend on the text.
struct ConditionCase {
  int sqliteCode;
  std::string message;
  Condition condition;
};

TEST(NativeErrorsTest, EverySqliteFailureHasACondition) {
  // Extended codes such as SQLITE_BUSY_SNAPSHOT and SQLITE_IOERR_WRITE exercise the masking to the
  // primary code; SQLITE_INTERRUPT has no case of its own and must land on Other.
  const std::vector<ConditionCase> cases = {
      {SQLITE_CONSTRAINT_UNIQUE, "UNIQUE constraint failed: T.K", Condition::UniqueKey},
      {SQLITE_CONSTRAINT_PRIMARYKEY, "", Condition::UniqueKey},
      {SQLITE_CONSTRAINT_NOTNULL, "", Condition::NotNull},
      {SQLITE_CONSTRAINT_CHECK, "", Condition::Constraint},
      {SQLITE_CONSTRAINT_FOREIGNKEY, "", Condition::Constraint},
      {SQLITE_BUSY, "database is locked", Condition::Deadlock},
      {SQLITE_BUSY_SNAPSHOT, "", Condition::Deadlock},
      {SQLITE_LOCKED_SHAREDCACHE, "", Condition::Deadlock},
      {SQLITE_ERROR, "no such table: X", Condition::NoSuchTable},
      {SQLITE_ERROR, "no such column: X", Condition::Syntax},
      {SQLITE_ERROR, "near \"SELEC\": syntax error", Condition::Syntax},
      {SQLITE_MISMATCH, "", Condition::DataType},
      {SQLITE_TOOBIG, "", Condition::DataType},
      {SQLITE_CANTOPEN, "", Condition::CannotOpen},
      {SQLITE_NOTADB, "", Condition::CannotOpen},
      {SQLITE_CORRUPT, "", Condition::CannotOpen},
      {SQLITE_READONLY, "", Condition::ReadOnly},
      {SQLITE_READONLY_DBMOVED, "", Condition::ReadOnly},
      {SQLITE_FULL, "", Condition::DiskFull},
      {SQLITE_NOMEM, "", Condition::NoMemory},
      {SQLITE_IOERR_WRITE, "", Condition::IoError},
      {SQLITE_INTERRUPT, "", Condition::Other},
  };
  for (const ConditionCase& c : cases) {
    // The code and message are printed with a failure so the failing case can be told apart.
    EXPECT_EQ(conditionOf(c.sqliteCode, c.message), c.condition) << c.sqliteCode << " " << c.message;
  }
}

TEST(NativeErrorsTest, MessagesNameTheProductAndNumberAndKeepSqlitesWords) {
  const NativeError error = nativeErrorOfSqlite(Product::Carvex, SQLITE_CONSTRAINT_UNIQUE, "UNIQUE constraint failed");
  // -803 is the Carvex column of the UniqueKey row.
  EXPECT_EQ(error.number(), -803);
  EXPECT_STREQ(error.what(), "Carvex error -803: unique key violated");
  EXPECT_EQ(error.detail(), "UNIQUE constraint failed");
  EXPECT_EQ(nativeError(Product::Oci, Condition::Deadlock, "").number(), 60);
  EXPECT_EQ(nativeError(Product::Mssql, Condition::Deadlock, "").number(), 1205);
}

}  // namespace
}  // namespace nlx::dbstandin
