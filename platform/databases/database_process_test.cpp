// Several processes on one database file: a transaction of one is invisible
// to another until it commits, faults set by one process are met by
// another, and concurrent transport readers share a table's rows without
// taking any row twice.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <set>

#include "foundation/testing/child_process.h"
#include "foundation/port/database.h"
#include "platform/databases/database_file.h"
#include "platform/databases/fault_table.h"
#include "platform/databases/native_errors.h"
#include "platform/databases/testing/database_dir.h"
#include "platform/databases/testing/module_fixture.h"

namespace nlx::dbstandin {
namespace {

using testing::connectTo;
using testing::DatabaseDir;
using testing::rowsOf;
using testing::run;
using nlx::testing::runChild;
using nlx::testing::waitChild;

// The count of T's rows as another process sees it: the child's exit code.
int countInAnotherProcess() {
  // The child opens its own connection in its own process, so it sees only committed rows; its
  // exit code carries the count back.
  return waitChild(runChild([] {
    DatabaseConnection connection = connectTo(Product::Mssql);
    const std::vector<std::string> rows = rowsOf(connection, "SELECT count(*) FROM T");
    // 99 marks a query that did not answer exactly one row, a value neither expected count equals.
    return rows.size() == 1 ? std::stoi(rows[0]) : 99;
  }));
}

TEST(DatabaseProcessTest, AnotherProcessSeesATransactionOnlyOnceItIsCommitted) {
  DatabaseDir dir;
  DatabaseConnection connection = connectTo(Product::Mssql);
  ASSERT_TRUE(run(connection, "CREATE TABLE T (V INTEGER)").isValid());
  ASSERT_TRUE(connection.beginTransaction());
  ASSERT_TRUE(run(connection, "INSERT INTO T VALUES (1), (2)").isValid());
  // The inserts are not yet committed here, so the other process must count 0 rows rather than 2.
  EXPECT_EQ(countInAnotherProcess(), 0);
  ASSERT_TRUE(connection.commitTransaction());
  EXPECT_EQ(countInAnotherProcess(), 2);
}

TEST(DatabaseProcessTest, AFaultSetByOneProcessIsMetInAnotherAsOftenAsAsked) {
  DatabaseDir dir;
  {
    DatabaseConnection connection = connectTo(Product::Oci);
    // The scope ends this connection before the fault is added and the children start.
    ASSERT_TRUE(run(connection, "CREATE TABLE T (V INTEGER)").isValid());
  }
  Fault fault;
  fault.operation = "execute";
  fault.pattern = "insert";
  fault.nativeError = 60;
  // With 2 times left, the first two inserts meet native error 60; the third finds the count at
  // zero and goes through.
  fault.remaining = 2;
  // The fault goes into the database file that each child's connection reads; the lower-case
  // pattern still meets the upper-case INSERT because matching ignores ASCII case.
  addFault(*openDatabaseFile("orders", false), fault);
  // Each child answers 1 when its insert met the fault, 0 when it went through.
  const auto insertOnce = [] {
    return waitChild(runChild([] {
      DatabaseConnection connection = connectTo(Product::Oci);
      DatabaseStatement insert = run(connection, "INSERT INTO T VALUES (1)");
      if (insert.isValid()) return 0;
      // 2 marks a failure with some other native error, which no expectation accepts.
      return insert.status().nativeError() == 60 ? 1 : 2;
    }));
  };
  EXPECT_EQ(insertOnce(), 1);
  EXPECT_EQ(insertOnce(), 1);
  EXPECT_EQ(insertOnce(), 0);
}

TEST(DatabaseProcessTest, ConcurrentReadersInProcessesTakeEveryRowOnce) {
  DatabaseDir dir;
  // 120 rows at up to 5 per batch need at least 24 non-empty batches across the 3 readers.
  constexpr int kRows = 120;
  constexpr int kReaders = 3;
  {
    DatabaseConnection connection = connectTo(Product::Carvex);
    ASSERT_TRUE(run(connection, "CREATE TABLE T_IN (MSG VARCHAR(100), LOAD_SEQ INTEGER)").isValid());
    ASSERT_TRUE(connection.beginTransaction());
    for (int i = 0; i < kRows; ++i) {
      // Each message is distinct (m0 to m119), so the set check below can spot a row taken twice.
      ASSERT_TRUE(run(connection, "INSERT INTO T_IN VALUES ('m" + std::to_string(i) + "', 2)").isValid());
    }
    ASSERT_TRUE(connection.commitTransaction());
  }
  std::vector<pid_t> readers;
  for (int reader = 0; reader < kReaders; ++reader) {
    // Each reader writes to a file of its own, so the parent can gather what every process took
    // once all have exited.
    const std::string output = dir.parent().file("reader" + std::to_string(reader));
    readers.push_back(runChild([output] {
      DatabaseConnection connection = connectTo(Product::Carvex);
      std::ofstream out(output);
      // Bounded: every batch takes at least one row or ends the loop.
      for (int batch = 0; batch < kRows; ++batch) {
        // The exit codes 3, 4, 5 and 6 tell which step failed; 0 is the only success.
        if (!connection.beginTransaction()) return 3;
        // Deletes up to 5 rows and answers them in one statement inside a transaction, so a row
        // handed to one reader is gone for the others.
        DatabaseStatement read = run(connection,
            "SELECT MSG FROM OLD TABLE (DELETE FROM (SELECT * FROM T_IN ORDER BY LOAD_SEQ FETCH FIRST 5 ROWS ONLY))");
        if (!read.isValid()) return 4;
        DatabaseRow row;
        int taken = 0;
        while (read.fetchRow(row)) {
          out << row[0].asString() << '\n';
          ++taken;
        }
        if (!connection.commitTransaction()) return 5;
        // An empty batch means this reader found the table empty, the normal end.
        if (taken == 0) return 0;
      }
      // Reached only when all 120 batches took rows without the table running dry.
      return 6;
    }));
  }
  // All readers are waited for before their files are read, so every file is complete.
  for (const pid_t reader : readers) EXPECT_EQ(waitChild(reader), 0);
  std::multiset<std::string> taken;
  for (int reader = 0; reader < kReaders; ++reader) {
    std::ifstream in(dir.parent().file("reader" + std::to_string(reader)));
    for (std::string line; std::getline(in, line);) taken.insert(line);
  }
  // Together with the next check: 120 lines in all and 120 distinct values means each row was
  // taken exactly once.
  EXPECT_EQ(taken.size(), static_cast<std::size_t>(kRows));
  EXPECT_EQ(std::set<std::string>(taken.begin(), taken.end()).size(), static_cast<std::size_t>(kRows))
      << "no row was taken twice";
}

}  // namespace
}  // namespace nlx::dbstandin
