// The transport tables' reads as each product runs them: SQL Server deletes
// a batch and returns it, bounded by LOAD_SEQ; Carvex deletes a batch in
// LOAD_SEQ order through a nested select; Oracle limits by row number
// before it orders, locks what it read and deletes it by row id.

#include <gtest/gtest.h>

#include "foundation/port/database.h"
#include "platform/databases/native_errors.h"
#include "platform/databases/testing/database_dir.h"
#include "platform/databases/testing/module_fixture.h"

namespace nlx::dbstandin {
namespace {

using testing::connectTo;
using testing::DatabaseDir;
using testing::FailureLog;
using testing::rowsOf;
using testing::run;

class TransportReadTest : public ::testing::Test {
 protected:
  // A session of `product` with T_IN holding `rows` (MSG, LOAD_SEQ) in this order.
  DatabaseConnection withRows(Product product, const std::vector<std::pair<std::string, int>>& rows) {
    DatabaseConnection connection = connectTo(product);
    EXPECT_TRUE(run(connection, "CREATE TABLE T_IN (MSG VARCHAR(4000), LOAD_SEQ INTEGER)").isValid());
    for (const auto& [message, sequence] : rows) {
      EXPECT_TRUE(run(connection, "INSERT INTO T_IN (MSG, LOAD_SEQ) VALUES ('" + message + "', " +
                                      std::to_string(sequence) + ")")
                      .isValid());
    }
    return connection;
  }
  std::vector<std::string> remaining(DatabaseConnection& connection) {
    return rowsOf(connection, "SELECT MSG FROM T_IN ORDER BY rowid");
  }

  DatabaseDir dir_;
  FailureLog log_;
};

using Strings = std::vector<std::string>;

TEST_F(TransportReadTest, SqlServerDeletesABatchBoundedByLoadSeqAndReturnsIt) {
  DatabaseConnection connection = withRows(Product::Mssql, {{"a", 2}, {"b", 5}, {"c", 2}, {"d", 1}});
  const std::string bounded = "DELETE TOP (2) FROM T_IN OUTPUT DELETED.MSG WHERE LOAD_SEQ <= ?";
  EXPECT_EQ(rowsOf(connection, bounded, {DatabaseValue(int64_t{0})}), Strings{});
  EXPECT_EQ(rowsOf(connection, bounded, {DatabaseValue(int64_t{1})}), Strings{"d"});
  DatabaseStatement batch = run(connection, bounded, {DatabaseValue(int64_t{2})});
  EXPECT_EQ(batch.rowsAffected(), 2);
  EXPECT_EQ(batch.resultColumns(), (std::vector<DatabaseColumn>{{"MSG", DatabaseType::Text}}));
  EXPECT_EQ(remaining(connection), Strings{"b"});

  ASSERT_TRUE(connection.beginTransaction());
  EXPECT_EQ(rowsOf(connection, "DELETE TOP (5) FROM dbo.T_IN OUTPUT DELETED.MSG"), Strings{"b"});
  EXPECT_EQ(remaining(connection), Strings{});
  ASSERT_TRUE(connection.rollbackTransaction());
  EXPECT_EQ(remaining(connection), Strings{"b"}) << "a batch rolled back comes back";
}

TEST_F(TransportReadTest, CarvexDeletesInLoadSeqOrderOrAsStored) {
  DatabaseConnection connection = withRows(Product::Carvex, {{"a", 2}, {"b", 5}, {"c", 2}, {"d", 1}});
  DatabaseStatement ordered = run(connection,
      "SELECT MSG FROM OLD TABLE (DELETE FROM (SELECT * FROM T_IN ORDER BY LOAD_SEQ FETCH FIRST 3 ROWS ONLY))");
  DatabaseRow row;
  Strings taken;
  while (ordered.fetchRow(row)) taken.push_back(row[0].asString());
  EXPECT_EQ(taken, (Strings{"d", "a", "c"}));
  EXPECT_EQ(ordered.rowsAffected(), 3);
  EXPECT_EQ(remaining(connection), Strings{"b"});

  ASSERT_TRUE(run(connection, "INSERT INTO T_IN VALUES ('e', 9), ('f', 0), ('g', 4)").isValid());
  EXPECT_EQ(rowsOf(connection, "SELECT MSG FROM OLD TABLE (DELETE FROM (SELECT * FROM T_IN FETCH FIRST 3 ROWS ONLY))"),
            (Strings{"b", "e", "f"}));
}

TEST_F(TransportReadTest, OracleLimitsByRowNumberBeforeOrderingAndDeletesByRowId) {
  DatabaseConnection connection = withRows(Product::Oci, {{"a", 5}, {"b", 1}, {"c", 3}, {"d", 0}});
  ASSERT_TRUE(connection.beginTransaction());
  DatabaseStatement read("SELECT MSG, ROWID FROM T_IN WHERE ROWNUM <= 3 ORDER BY LOAD_SEQ FOR UPDATE SKIP LOCKED");
  ASSERT_TRUE(read.execute(connection));
  DatabaseRow row;
  Strings messages, rowIds;
  while (read.fetchRow(row)) {
    messages.push_back(row[0].asString());
    rowIds.push_back("'" + row[1].asString() + "'");
  }
  EXPECT_EQ(messages, (Strings{"b", "c", "a"})) << "d has the lowest LOAD_SEQ but lies beyond the row number limit";
  ASSERT_EQ(rowIds.size(), 3u);
  DatabaseStatement remove =
      run(connection, "DELETE FROM T_IN WHERE ROWID IN (" + rowIds[0] + "," + rowIds[1] + "," + rowIds[2] + ")");
  EXPECT_EQ(remove.rowsAffected(), 3);
  ASSERT_TRUE(connection.commitTransaction());
  EXPECT_EQ(remaining(connection), Strings{"d"});

  ASSERT_TRUE(run(connection, "INSERT INTO T_IN VALUES ('e', 0)").isValid());
  EXPECT_EQ(rowsOf(connection, "SELECT MSG, ROWID FROM T_IN WHERE ROWNUM <= 5 FOR UPDATE SKIP LOCKED").size(), 2u);
}

// Each product's read of a batch of 2, which takes the rows it returns.
struct LockingCase {
  Product product;
  std::string read;
  std::string removeRead;  // Oracle deletes what it read in a second statement; empty for the others
};

const std::vector<LockingCase> kLockingCases = {
    {Product::Mssql, "DELETE TOP (2) FROM T_IN OUTPUT DELETED.MSG", ""},
    {Product::Carvex, "SELECT MSG FROM OLD TABLE (DELETE FROM (SELECT * FROM T_IN FETCH FIRST 2 ROWS ONLY))", ""},
    {Product::Oci, "SELECT MSG, ROWID FROM T_IN WHERE ROWNUM <= 2 FOR UPDATE SKIP LOCKED",
     "DELETE FROM T_IN WHERE ROWID IN (SELECT rowid FROM T_IN ORDER BY rowid LIMIT 2)"},
};

TEST_F(TransportReadTest, ASecondReaderWaitsForTheFirstAndNeverGetsItsRows) {
  dir_.set("NLX_DB_BUSY_TIMEOUT_MS", "50");
  for (const LockingCase& c : kLockingCases) {
    SCOPED_TRACE(productName(c.product));
    log_.clear();
    DatabaseConnection first = connectTo(c.product);
    ASSERT_TRUE(run(first, "DROP TABLE IF EXISTS T_IN").isValid());
    first = withRows(c.product, {{"a", 1}, {"b", 1}, {"c", 1}, {"d", 1}});
    DatabaseConnection second = connectTo(c.product);
    ASSERT_TRUE(first.beginTransaction());
    ASSERT_TRUE(second.beginTransaction());
    EXPECT_EQ(rowsOf(first, c.read).size(), 2u);
    if (!c.removeRead.empty()) {
      ASSERT_TRUE(run(first, c.removeRead).isValid());
    }

    DatabaseStatement blocked = run(second, c.read);
    EXPECT_EQ(blocked.status().nativeError(), nativeNumber(c.product, Condition::Deadlock));
    ASSERT_TRUE(first.commitTransaction());

    Strings taken = rowsOf(second, c.read);
    if (!taken.empty()) taken.resize(1);  // Oracle answers MSG|ROWID
    for (std::string& message : taken) message = message.substr(0, 1);
    EXPECT_EQ(taken, Strings{"c"}) << "the first reader's rows are gone";
    ASSERT_TRUE(second.commitTransaction());
  }
}

// A read that finds nothing takes nothing, so it holds no lock inside its
// transaction: a writer beside it goes through at once. Once the reader
// holds rows, writers wait for it again.
TEST_F(TransportReadTest, AReadThatFindsNothingLeavesTheTableToWriters) {
  dir_.set("NLX_DB_BUSY_TIMEOUT_MS", "50");
  for (const LockingCase& c : kLockingCases) {
    SCOPED_TRACE(productName(c.product));
    log_.clear();
    DatabaseConnection reader = connectTo(c.product);
    ASSERT_TRUE(run(reader, "DROP TABLE IF EXISTS T_IN").isValid());
    reader = withRows(c.product, {});
    DatabaseConnection writer = connectTo(c.product);
    ASSERT_TRUE(reader.beginTransaction());
    EXPECT_EQ(rowsOf(reader, c.read), Strings{});
    EXPECT_TRUE(run(writer, "INSERT INTO T_IN VALUES ('a', 1)").isValid());

    Strings taken = rowsOf(reader, c.read);
    if (!taken.empty()) taken.resize(1);  // Oracle answers MSG|ROWID
    for (std::string& message : taken) message = message.substr(0, 1);
    EXPECT_EQ(taken, Strings{"a"});
    DatabaseStatement blocked = run(writer, "INSERT INTO T_IN VALUES ('b', 1)");
    EXPECT_EQ(blocked.status().nativeError(), nativeNumber(c.product, Condition::Deadlock));
    ASSERT_TRUE(reader.rollbackTransaction());
  }
}

}  // namespace
}  // namespace nlx::dbstandin
