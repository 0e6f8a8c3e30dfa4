/*
 * Tests the index table: its state machine, that only one caller wins beginInit() under
 * contention, the column order kept per index, and the polling wait. The wait's pauses are
 * replaced by a counting function, so no test really sleeps. The catalog query builders are also
 * checked, both for SQL Server version texts and for Carvex schema quoting.
 */
#include "access/db/db_indexer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "access/db/index_catalog.h"
#include "foundation/exception.h"
#include "foundation/text.h"

namespace nlx {
namespace {

// Counts the pauses of waitUntilReady() instead of sleeping; on the pause
// numbered `finishAt` it lets the table under test become ready.
std::atomic<int32_t> gPauses{0};
// Last length passed to the pause, to show that the wait asks for kPollIntervalMs.
std::atomic<int32_t> gPauseLength{0};
// The table made ready by the counting pause, and the pause number at which that happens. While it
// is null, or the number is 0, the table never becomes ready.
DBIndexer* gFinishing = nullptr;
int32_t gFinishAt = 0;

void countingSleeper(int32_t milliseconds) {
  gPauseLength = milliseconds;
  // Finishing inside the pause makes the next isReady() check succeed. With gFinishAt 3 the wait
  // returns after exactly three pauses.
  if (++gPauses == gFinishAt && gFinishing != nullptr) gFinishing->finishInit();
}

class DBIndexerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gPauses = 0;
    gFinishing = nullptr;
    gFinishAt = 0;
    // The pause is process-wide, so it is swapped in before each test and TearDown puts the real
    // sleep back.
    DBIndexer::setSleeper(countingSleeper);
  }
  void TearDown() override { DBIndexer::setSleeper(nullptr); }

  // Each test builds its own table and never touches instance().
  DBIndexer indexer_;
};

TEST_F(DBIndexerTest, StatesRunFromNotFilledOverBeingFilledToReady) {
  EXPECT_FALSE(indexer_.isReady());
  EXPECT_FALSE(indexer_.finishInit());
  EXPECT_TRUE(indexer_.beginInit());
  EXPECT_FALSE(indexer_.beginInit());
  EXPECT_FALSE(indexer_.isReady());
  EXPECT_TRUE(indexer_.finishInit());
  EXPECT_TRUE(indexer_.isReady());
  EXPECT_FALSE(indexer_.finishInit());
  EXPECT_FALSE(indexer_.beginInit());
  // Back at state 0, a new fill can begin.
  indexer_.resetForTests();
  EXPECT_TRUE(indexer_.beginInit());
}

TEST_F(DBIndexerTest, ExactlyOneOfManyFirstConnectionsFillsTheTable) {
  // Four threads spin until all are running, then ask at once: a check
  // followed by a separate set lets two of them through in many rounds.
  constexpr int kThreads = 4;
  // A fresh table each round, 300 rounds, because a lost race shows only in some of them.
  for (int round = 0; round < 300; ++round) {
    DBIndexer indexer;
    std::atomic<int32_t> winners{0};
    std::atomic<int32_t> running{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&] {
        // Each thread reports that it is running, then spins on go, so all four call beginInit()
        // as nearly together as possible.
        ++running;
        while (!go.load()) {
        }
        if (indexer.beginInit()) ++winners;
      });
    }
    while (running.load() < kThreads) {
    }
    go = true;
    for (std::thread& thread : threads) thread.join();
    // Two winners would mean two connections filling the same table.
    ASSERT_EQ(winners.load(), 1) << "round " << round;
  }
}

TEST_F(DBIndexerTest, ColumnsAreKeptPerIndexInTheOrderAdded) {
  const char16_t* rows[][3] = {
      {u"ORDERS", u"IX_A", u"C1"}, {u"ORDERS", u"IX_A", u"C2"}, {u"ORDERS", u"IX_A", u"C3"},
      {u"ORDERS", u"IX_B", u"C3"}, {u"ORDERS", u"IX_B", u"C1"}, {u"ORDERS", u"IX_B", u"C2"},
  };
  // IX_B gets its columns in the order C3, C1, C2, and the checks below show the vector keeps that
  // order instead of sorting it.
  for (const auto& row : rows) indexer_.add(UnicodeString(row[0]), UnicodeString(row[1]), UnicodeString(row[2]));
  ASSERT_EQ(indexer_.indexes().size(), 1u);
  const DBIndexer::TableIndexes& orders = indexer_.indexes().at(UnicodeString(u"ORDERS"));
  ASSERT_EQ(orders.size(), 2u);
  const std::vector<UnicodeString>& b = orders.at(UnicodeString(u"IX_B"));
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(toUtf8String(b[0]), "C3");
  EXPECT_EQ(toUtf8String(b[2]), "C2");
  EXPECT_EQ(orders.at(UnicodeString(u"IX_A")).size(), 3u);
}

TEST_F(DBIndexerTest, AReadyTableIsNotWaitedFor) {
  indexer_.beginInit();
  indexer_.finishInit();
  indexer_.waitUntilReady();
  // A table already at state 2 passes the first check, so the pause is never called.
  EXPECT_EQ(gPauses.load(), 0);
}

TEST_F(DBIndexerTest, AWaiterReturnsOnceTheFillingConnectionFinishes) {
  indexer_.beginInit();
  gFinishing = &indexer_;
  gFinishAt = 3;
  indexer_.waitUntilReady();
  EXPECT_EQ(gPauses.load(), 3);
  EXPECT_EQ(gPauseLength.load(), 100);
}

TEST_F(DBIndexerTest, AWaiterGivesUpAfterAHundredPolls) {
  indexer_.beginInit();
  try {
    indexer_.waitUntilReady();
    FAIL() << "the wait ended without the table";
  } catch (const NLXSQL_Exception& e) {
    EXPECT_STREQ(e.what(), "Difficulties initializing index query structure.");
    EXPECT_EQ(e.nativeCode(), 999999);
    EXPECT_EQ(e.getCode(0), 999);
    EXPECT_EQ(e.getSeverity(), 4);
  }
  // 100 checks with no pause after the last one give 99 pauses.
  EXPECT_EQ(gPauses.load(), 99);
}

TEST(IndexCatalogTest, SqlServerQueryByVersionText) {
  struct Case {
    const char16_t* version;
    const char16_t* queryStart;  // null: unsupported
  };
  // The version text is matched by a case-sensitive prefix, and the 2000 entry needs two blanks.
  // One blank, lower case, an unlisted year and empty text all throw.
  const Case cases[] = {
      {u"Microsoft SQL Server 2008 R2 (SP2) - 10.50.4000.0 (X64)", u"SELECT sys.objects.name"},
      {u"Microsoft SQL Server 2008", u"SELECT sys.objects.name"},
      {u"Microsoft SQL Server 2005 - 9.00.5000.00 (Intel X86)", u"SELECT sys.objects.name"},
      {u"Microsoft SQL Server  2000 - 8.00.2039 (Intel X86)", u"SELECT  OBJECT_NAME(I.ID)"},
      {u"Microsoft SQL Server 2000 - 8.00.2039", nullptr},
      {u"Microsoft SQL Server 2012 - 11.0.2100.60", nullptr},
      {u"microsoft sql server 2008", nullptr},
      {u"", nullptr},
  };
  for (const Case& c : cases) {
    const std::string version = toUtf8String(UnicodeString(c.version));
    if (c.queryStart != nullptr) {
      EXPECT_TRUE(mssqlIndexQuery(UnicodeString(c.version)).startsWith(UnicodeString(c.queryStart))) << version;
      continue;
    }
    try {
      mssqlIndexQuery(UnicodeString(c.version));
      ADD_FAILURE() << "accepted " << version;
    } catch (const NLXSQL_Exception& e) {
      EXPECT_STREQ(e.what(), "Unsupported MSSQL version.") << version;
      EXPECT_EQ(e.nativeCode(), 999999);
      EXPECT_EQ(e.getCode(0), 999);
      EXPECT_EQ(e.getSeverity(), 4);
    }
  }
}

TEST(IndexCatalogTest, CarvexQueriesCarryTheSchemaAsALiteral) {
  const std::string newer = toUtf8String(carvexIndexQuery(UnicodeString(u"APP"), true));
  EXPECT_NE(newer.find("where icu.indschema= 'APP' and i.INDSCHEMA = icu.indschema"), std::string::npos) << newer;
  EXPECT_EQ(newer.rfind("select i.TABNAME", 0), 0u);
  const std::string older = toUtf8String(carvexIndexQuery(UnicodeString(u"APP"), false));
  EXPECT_NE(older.find("and creator='APP' and si.creator = sk.ixcreator"), std::string::npos) << older;
  EXPECT_EQ(older.back(), ' ');
  // The test expects the double-quoted name "O'NEIL""S" to become O'NEIL"S, with its single quote
  // doubled inside the literal: 'O''NEIL"S'.
  const std::string quoted = toUtf8String(carvexIndexQuery(UnicodeString(u"\"O'NEIL\"\"S\""), true));
  EXPECT_NE(quoted.find("icu.indschema= 'O''NEIL\"S' and"), std::string::npos) << quoted;
}

}  // namespace
}  // namespace nlx
