// standinctl's database commands run as a program against a database that
// the test watches through the database interface, as the system would.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/port/database.h"
#include "platform/databases/testing/database_dir.h"
#include "platform/databases/testing/module_fixture.h"
#include "tests/process.h"

namespace nlx::dbstandin {
namespace {

using ::testing::HasSubstr;
using nlx::testing::ProcessResult;
using nlx::testing::splitLines;
using testing::connectTo;
using testing::rowsOf;
using testing::run;

// Each test gets its own database directory; standinctl and the connections the tests open through
// the database interface see the same host "orders" there.
class StandinctlDatabaseTest : public ::testing::Test {
 protected:
  // Runs the built standinctl with empty standard input, from the parent of the database
  // directory.
  ProcessResult standinctl(const std::vector<std::string>& arguments) {
    return nlx::testing::runProcess(STANDINCTL_PATH, arguments, dir_.parent().path(), "");
  }
  // Takes the arguments by value, so putting "--db orders" in front leaves the caller's list
  // unchanged.
  ProcessResult onOrders(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--db", "orders"});
    return standinctl(arguments);
  }

  testing::DatabaseDir dir_;
  testing::FailureLog log_;
};

// Usage errors exit with 2, and failures met while running exit with 1; in every case nothing goes
// to standard output. 2147483648 is one past the largest 32-bit int, so an out-of-range code
// counts as a usage error.
TEST_F(StandinctlDatabaseTest, UsageErrorsAndFailuresHaveTheirExitCodes) {
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    const char* error;
  };
  const Case cases[] = {
      {{"--db"}, 2, "missing value"},
      {{"--db", "orders"}, 2, "no command"},
      {{"--db", "orders", "queues"}, 2, "unknown database command: queues"},
      {{"--db", "orders", "-m", "QM1", "faults"}, 2, "more than one"},
      {{"--db", "orders", "dump"}, 2, "wrong number of arguments"},
      {{"--db", "orders", "fault-add", "fetch", "*", "1"}, 2, "unknown operation: fetch"},
      {{"--db", "orders", "fault-add", "commit", "INSERT", "1"}, 2, "only execute faults take a pattern"},
      {{"--db", "orders", "fault-add", "execute", "", "1"}, 2, "empty pattern"},
      {{"--db", "orders", "fault-add", "execute", "*", "1x"}, 2, "invalid code: 1x"},
      {{"--db", "orders", "fault-add", "execute", "*", "2147483648"}, 2, "invalid code"},
      {{"--db", "orders", "fault-add", "execute", "*", "1", "0"}, 2, "invalid count: 0"},
      {{"--db", "orders", "faults"}, 1, "no database for host orders"},
      {{"--db", "orders", "dump", "T"}, 1, "no database for host orders"},
      {{"--db", "../orders", "fault-clear"}, 1, "names no file"},
      {{"--db", "", "fault-clear"}, 1, "names no file"},
  };
  for (const Case& c : cases) {
    const ProcessResult result = standinctl(c.arguments);
    EXPECT_EQ(result.exitCode, c.exitCode) << ::testing::PrintToString(c.arguments);
    EXPECT_THAT(result.err, HasSubstr(c.error)) << ::testing::PrintToString(c.arguments);
    EXPECT_EQ(result.out, "");
  }
  // Removing a fault that was never added, and dumping a table that does not exist, fail with 1;
  // no message is checked for either.
  EXPECT_EQ(onOrders({"fault-remove", "execute", "*"}).exitCode, 1) << "no such fault";
  EXPECT_EQ(onOrders({"dump", "MISSING"}).exitCode, 1);
}

TEST_F(StandinctlDatabaseTest, HelpTellsTheDatabaseCommands) {
  const ProcessResult result = standinctl({"--help"});
  EXPECT_EQ(result.exitCode, 0);
  for (const char* word : {"standinctl --db HOST", "NLX_DB_DIR", "set-version", "set-charset", "fault-add OPERATION",
                           "dump TABLE"}) {
    EXPECT_THAT(result.out, HasSubstr(word));
  }
}

// Both settings are made before any connection is opened, and each product reads back what was set
// for host orders: the version through the Mssql module and the character set through the Oci
// module.
TEST_F(StandinctlDatabaseTest, AnswersSetByTheToolAreWhatTheProductsAnswer) {
  ASSERT_EQ(onOrders({"set-version", "Microsoft SQL Server  2000 - 8.00"}).exitCode, 0);
  ASSERT_EQ(onOrders({"set-charset", "US7ASCII"}).exitCode, 0);
  DatabaseConnection mssql = connectTo(Product::Mssql);
  EXPECT_EQ(rowsOf(mssql, "SELECT  @@VERSION"), std::vector<std::string>{"Microsoft SQL Server  2000 - 8.00"});
  DatabaseConnection oci = connectTo(Product::Oci);
  EXPECT_EQ(rowsOf(oci, "SELECT VALUE FROM NLS_DATABASE_PARAMETERS WHERE PARAMETER IN ('NLS_CHARACTERSET')"),
            std::vector<std::string>{"US7ASCII"});
}

// Fault ids count up from 1 in the order the faults were added. REMAINING shows the count given,
// or "-" when none was given.
TEST_F(StandinctlDatabaseTest, FaultsAddedByTheToolAreMetListedAndRemoved) {
  const ProcessResult added = onOrders({"fault-add", "execute", "delete top", "1205", "1"});
  ASSERT_EQ(added.exitCode, 0) << added.err;
  EXPECT_EQ(added.out, "1\n");
  ASSERT_EQ(onOrders({"fault-add", "connect", "*", "4060"}).out, "2\n");
  EXPECT_EQ(splitLines(onOrders({"faults"}).out),
            (std::vector<std::string>{"ID\tOPERATION\tPATTERN\tCODE\tREMAINING", "1\texecute\tdelete top\t1205\t1",
                                      "2\tconnect\t*\t4060\t-"}));

  // The connect fault refuses the connection with code 4060; it must be removed before connectTo
  // below can succeed.
  Database refused = DatabaseManager::database(testing::moduleFileOf(Product::Mssql), "orders", "", "", "", "");
  EXPECT_EQ(refused.status().nativeError(), 4060);
  ASSERT_EQ(onOrders({"fault-remove", "connect", "*"}).exitCode, 0);

  DatabaseConnection connection = connectTo(Product::Mssql);
  ASSERT_TRUE(run(connection, "CREATE TABLE T_IN (MSG VARCHAR(10), LOAD_SEQ INTEGER)").isValid());
  // The lower-case pattern "delete top" matches this upper-case statement. Its count of 1 makes
  // the first execution fail with 1205 and the second succeed, after which the fault is listed
  // with 0 remaining.
  EXPECT_EQ(run(connection, "DELETE TOP (5) FROM T_IN OUTPUT DELETED.MSG").status().nativeError(), 1205);
  EXPECT_TRUE(run(connection, "DELETE TOP (5) FROM T_IN OUTPUT DELETED.MSG").isValid());
  EXPECT_EQ(splitLines(onOrders({"faults"}).out)[1], "1\texecute\tdelete top\t1205\t0");

  ASSERT_EQ(onOrders({"fault-clear"}).exitCode, 0);
  // After fault-clear, only the header line is left.
  EXPECT_EQ(splitLines(onOrders({"faults"}).out).size(), 1u);
}

TEST_F(StandinctlDatabaseTest, DumpPrintsATableAsTheUserSeesIt) {
  DatabaseConnection connection = connectTo(Product::Carvex);
  ASSERT_TRUE(run(connection, "CREATE TABLE \"T IN\" (MSG VARCHAR(40), LOAD_SEQ INTEGER)").isValid());
  ASSERT_TRUE(run(connection, "INSERT INTO \"T IN\" VALUES ('<A>\tx', 2), (NULL, 1)").isValid());
  // "t in" finds the table created as "T IN". A tab in a value is written as \x09 and a NULL as
  // the word NULL. The rows are expected in the order they were inserted, not sorted by LOAD_SEQ.
  const ProcessResult result = onOrders({"dump", "t in"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(splitLines(result.out), (std::vector<std::string>{"MSG\tLOAD_SEQ", "<A>\\x09x\t2", "NULL\t1"}));
}

}  // namespace
}  // namespace nlx::dbstandin
