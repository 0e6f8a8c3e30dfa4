// The transport tables' reads as each product runs them: SQL Server deletes
// a batch and returns it, bounded by LOAD_SEQ; Carvex deletes a batch in
// LOAD_SEQ order through a nested select; Oracle limits by row number
// before it orders, locks what it read and deletes it by row id.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "foundation/port/database.h"
#include "foundation/testing/child_process.h"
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
  // A connection to a new T_IN of `rows`; a T_IN of an earlier case goes first.
  DatabaseConnection withRows(Product product, const std::vector<std::pair<std::string, int>>& rows) {
    DatabaseConnection connection = connectTo(product);
    EXPECT_TRUE(run(connection, "DROP TABLE IF EXISTS T_IN").isValid());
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
  bool skipsHeldRows;  // Oracle skips the rows another session holds; the others wait for them
};

const std::vector<LockingCase> kLockingCases = {
    {Product::Mssql, "DELETE TOP (2) FROM T_IN OUTPUT DELETED.MSG", false},
    {Product::Carvex, "SELECT MSG FROM OLD TABLE (DELETE FROM (SELECT * FROM T_IN FETCH FIRST 2 ROWS ONLY))", false},
    {Product::Oci, "SELECT MSG, ROWID FROM T_IN WHERE ROWNUM <= 2 FOR UPDATE SKIP LOCKED", true},
};

// Runs the case's read on `connection` and takes what it returned, as the
// transports do: Oracle deletes the rows it locked by their row ids. The
// first letter of each message taken; nothing when the read failed.
Strings takeBatch(DatabaseConnection& connection, const LockingCase& c, DatabaseStatus* failure = nullptr) {
  DatabaseStatement read = run(connection, c.read);
  if (!read.isValid()) {
    if (failure != nullptr) *failure = read.status();
    return {};
  }
  Strings messages;
  std::string rowIds;
  DatabaseRow row;
  while (read.fetchRow(row)) {
    messages.push_back(row[0].asString().substr(0, 1));
    if (row.size() > 1) rowIds += (rowIds.empty() ? "'" : ",'") + row[1].asString() + "'";
  }
  if (!rowIds.empty()) {
    DatabaseStatement remove = run(connection, "DELETE FROM T_IN WHERE ROWID IN (" + rowIds + ")");
    EXPECT_EQ(remove.rowsAffected(), static_cast<int64_t>(messages.size()));
    if (!remove.isValid() && failure != nullptr) *failure = remove.status();
  }
  return messages;
}

// A second reader never gets the first one's rows: on SQL Server and Carvex
// it waits for them (and fails as a deadlock when they are held too long);
// on Oracle it skips them, and as the row number limit comes before the
// skipping, it may find nothing at all.
TEST_F(TransportReadTest, ASecondReaderWaitsForTheFirstAndNeverGetsItsRows) {
  dir_.set("NLX_DB_BUSY_TIMEOUT_MS", "50");
  for (const LockingCase& c : kLockingCases) {
    SCOPED_TRACE(productName(c.product));
    log_.clear();
    DatabaseConnection first = withRows(c.product, {{"a", 1}, {"b", 1}, {"c", 1}, {"d", 1}});
    DatabaseConnection second = connectTo(c.product);
    ASSERT_TRUE(first.beginTransaction());
    ASSERT_TRUE(second.beginTransaction());
    EXPECT_EQ(takeBatch(first, c), (Strings{"a", "b"}));

    DatabaseStatus blocked;
    const Strings meanwhile = takeBatch(second, c, &blocked);
    if (c.skipsHeldRows) {
      EXPECT_TRUE(blocked.isValid());
      EXPECT_EQ(meanwhile, Strings{});
    } else {
      EXPECT_EQ(blocked.nativeError(), nativeNumber(c.product, Condition::Deadlock));
    }
    ASSERT_TRUE(first.commitTransaction());

    EXPECT_EQ(takeBatch(second, c), (Strings{"c", "d"})) << "the first reader's rows are gone";
    ASSERT_TRUE(second.commitTransaction());
    EXPECT_EQ(remaining(second), Strings{});
  }
}

// A read that finds nothing takes nothing; one that takes rows holds those
// rows only: a writer of the same table goes through either way.
TEST_F(TransportReadTest, AReaderLetsWritersOfItsTableIn) {
  dir_.set("NLX_DB_BUSY_TIMEOUT_MS", "50");
  for (const LockingCase& c : kLockingCases) {
    SCOPED_TRACE(productName(c.product));
    log_.clear();
    DatabaseConnection reader = withRows(c.product, {});
    DatabaseConnection writer = connectTo(c.product);
    ASSERT_TRUE(reader.beginTransaction());
    EXPECT_EQ(takeBatch(reader, c), Strings{});
    EXPECT_TRUE(run(writer, "INSERT INTO T_IN VALUES ('a', 1)").isValid());

    EXPECT_EQ(takeBatch(reader, c), Strings{"a"});
    EXPECT_TRUE(run(writer, "INSERT INTO T_IN VALUES ('b', 1)").isValid());
    EXPECT_EQ(remaining(writer), (Strings{"a", "b"})) << "a row taken is gone only once the reader commits";
    ASSERT_TRUE(reader.rollbackTransaction());
    EXPECT_EQ(remaining(writer), (Strings{"a", "b"}));
    EXPECT_EQ(log_.failures().size(), 0u);
  }
}

// A reader holding rows of T_IN holds up no writer of another table of the
// same database, in the same process or in another; the rows it holds leave
// T_IN when it commits.
TEST_F(TransportReadTest, AReaderHoldingRowsLetsWritersOfOtherTablesIn) {
  dir_.set("NLX_DB_BUSY_TIMEOUT_MS", "50");
  for (const LockingCase& c : kLockingCases) {
    SCOPED_TRACE(productName(c.product));
    log_.clear();
    DatabaseConnection reader = withRows(c.product, {{"a", 1}, {"b", 1}, {"c", 1}});
    ASSERT_TRUE(run(reader, "DROP TABLE IF EXISTS T_OUT").isValid());
    ASSERT_TRUE(run(reader, "CREATE TABLE T_OUT (MSG VARCHAR(4000), LOAD_SEQ INTEGER)").isValid());
    ASSERT_TRUE(reader.beginTransaction());
    ASSERT_EQ(takeBatch(reader, c), (Strings{"a", "b"}));

    DatabaseConnection writer = connectTo(c.product);
    ASSERT_TRUE(writer.beginTransaction());
    EXPECT_TRUE(run(writer, "INSERT INTO T_OUT VALUES ('a', 2)").isValid());
    EXPECT_TRUE(writer.commitTransaction());
    const Product product = c.product;
    EXPECT_EQ(nlx::testing::runInChild([product] {
                DatabaseConnection other = connectTo(product);
                if (!other.beginTransaction()) return 1;
                if (!run(other, "INSERT INTO T_OUT VALUES ('b', 2)").isValid()) return 2;
                return other.commitTransaction() ? 0 : 3;
              }),
              0);

    ASSERT_TRUE(reader.commitTransaction());
    EXPECT_EQ(remaining(writer), Strings{"c"});
    EXPECT_EQ(rowsOf(writer, "SELECT MSG FROM T_OUT ORDER BY rowid"), (Strings{"a", "b"}));
    EXPECT_EQ(log_.failures().size(), 0u);
  }
}

// Claims that a rollback could not give up (the file was busy) are given up
// by the next transaction's first read. When that transaction holds the
// write lock already, the claims go with it: its second read takes the next
// rows, never the ones its first read took.
TEST_F(TransportReadTest, ClaimsARollbackLeftAreGivenUpOnceInTheNextTransaction) {
  dir_.set("NLX_DB_BUSY_TIMEOUT_MS", "50");
  for (const LockingCase& c : kLockingCases) {
    SCOPED_TRACE(productName(c.product));
    log_.clear();
    DatabaseConnection reader = withRows(c.product, {{"a", 1}, {"b", 1}, {"c", 1}, {"d", 1}, {"e", 1}});
    ASSERT_TRUE(reader.beginTransaction());
    ASSERT_EQ(takeBatch(reader, c), (Strings{"a", "b"}));
    {
      DatabaseConnection busy = connectTo(c.product);
      ASSERT_TRUE(busy.beginTransaction());
      ASSERT_TRUE(run(busy, "INSERT INTO T_IN VALUES ('x', 9)").isValid());
      EXPECT_FALSE(reader.rollbackTransaction()) << "the claims could not be given up";
      ASSERT_TRUE(busy.rollbackTransaction());
    }

    ASSERT_TRUE(reader.beginTransaction());
    ASSERT_TRUE(run(reader, "INSERT INTO T_IN VALUES ('f', 9)").isValid());
    EXPECT_EQ(takeBatch(reader, c), (Strings{"a", "b"}));
    EXPECT_EQ(takeBatch(reader, c), (Strings{"c", "d"}));
    ASSERT_TRUE(reader.commitTransaction());
    EXPECT_EQ(remaining(reader), (Strings{"e", "f"}));
    EXPECT_EQ(rowsOf(reader, "SELECT COUNT(*) FROM NLXSTANDIN_CLAIMS"), Strings{"0"});
  }
}

// Fills T_IN with a, b, c and starts a child session that takes the case's
// batch (a and b) and holds it; `holder` is the child, once it holds them.
void startChildHoldingABatch(const LockingCase& c, pid_t& holder) {
  {
    DatabaseConnection setUp = connectTo(c.product);
    ASSERT_TRUE(run(setUp, "DROP TABLE IF EXISTS T_IN").isValid());
    ASSERT_TRUE(run(setUp, "CREATE TABLE T_IN (MSG VARCHAR(4000), LOAD_SEQ INTEGER)").isValid());
    ASSERT_TRUE(run(setUp, "INSERT INTO T_IN VALUES ('a', 1), ('b', 1), ('c', 1)").isValid());
  }
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  holder = nlx::testing::runChild([&] {
    DatabaseConnection connection = connectTo(c.product);
    if (!connection.beginTransaction() || takeBatch(connection, c) != Strings{"a", "b"}) return 1;
    if (::write(ready[1], "x", 1) != 1) return 2;
    ::pause();
    return 3;
  });
  ::close(ready[1]);
  char got = 0;
  EXPECT_EQ(::read(ready[0], &got, 1), 1) << "the child took its batch";
  ::close(ready[0]);
}

void killChild(pid_t child) {
  ::kill(child, SIGKILL);
  EXPECT_EQ(nlx::testing::waitChild(child), 128 + SIGKILL);
}

// A session killed while it holds rows gives them back: the next session to
// connect finds the killed one's claims and ends them, and reads the rows.
TEST_F(TransportReadTest, RowsHeldByAKilledSessionComeBackOnTheNextConnect) {
  for (const LockingCase& c : kLockingCases) {
    SCOPED_TRACE(productName(c.product));
    pid_t holder = -1;
    ASSERT_NO_FATAL_FAILURE(startChildHoldingABatch(c, holder));
    killChild(holder);

    DatabaseConnection next = connectTo(c.product);
    EXPECT_EQ(rowsOf(next, "SELECT COUNT(*) FROM NLXSTANDIN_CLAIMS"), Strings{"0"});
    ASSERT_TRUE(next.beginTransaction());
    EXPECT_EQ(takeBatch(next, c), (Strings{"a", "b"}));
    ASSERT_TRUE(next.commitTransaction());
    EXPECT_EQ(remaining(next), Strings{"c"});
  }
}

// A session that connected while the holder lived meets the claims of the
// killed holder in its read: it ends them there and takes the rows, rather
// than waiting for them (or skipping them) until it connects again.
TEST_F(TransportReadTest, RowsHeldByASessionKilledMeanwhileComeBackToTheNextRead) {
  dir_.set("NLX_DB_BUSY_TIMEOUT_MS", "50");
  for (const LockingCase& c : kLockingCases) {
    SCOPED_TRACE(productName(c.product));
    log_.clear();
    pid_t holder = -1;
    ASSERT_NO_FATAL_FAILURE(startChildHoldingABatch(c, holder));
    DatabaseConnection reader = connectTo(c.product);
    killChild(holder);

    ASSERT_TRUE(reader.beginTransaction());
    EXPECT_EQ(takeBatch(reader, c), (Strings{"a", "b"}));
    ASSERT_TRUE(reader.commitTransaction());
    EXPECT_EQ(remaining(reader), Strings{"c"});
    EXPECT_EQ(rowsOf(reader, "SELECT COUNT(*) FROM NLXSTANDIN_CLAIMS"), Strings{"0"});
    EXPECT_EQ(log_.failures().size(), 0u);
  }
}

}  // namespace
}  // namespace nlx::dbstandin
