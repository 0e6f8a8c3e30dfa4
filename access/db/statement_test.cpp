/*
 * Tests the statement handle with no database: each statement sits on a never-opened connection,
 * so binding and logText behave normally while execution fails in the interface. Bound values are
 * read back through logText with its first line dropped. The statement cases cover sniffing, type
 * keeping, the ASCII-only notice, the gap and position checks and default handles; the cache cases
 * drive a contains-then-get-else-insert pattern through capacities 1, 2, 50 and 0.
 */
#include "access/db/statement.h"

#include <gtest/gtest.h>

#include "access/db/sql_exception.h"
#include "access/db/statement_cache.h"
#include "foundation/exception.h"
#include "foundation/testing/capture_logger.h"
#include "foundation/text.h"

namespace nlx {
namespace {

// A statement on a connection that was never opened: binding works as on a
// real one; executing reaches the database interface and fails there.
NLXDBStatement unopenedStatement(const char16_t* sql, bool asciiOnly = false) {
  // Narrow bind mode and a fetch size of 1; the default DatabaseConnection is the unopened one.
  return NLXDBStatement::make(UnicodeString(sql), DatabaseConnection(), bindmode::kNarrow, 1, asciiOnly);
}

std::string bindValues(const NLXDBStatement& statement) {
  const std::string text = toUtf8String(statement.logText());
  // Skips the "Statement: sql=..." line, leaving "Bind Values: ..." or "No Bind Values".
  return text.substr(text.find('\n') + 1);
}

TEST(StatementTest, SniffedTextBindsAsWhatItLooksLike) {
  struct Case {
    const char16_t* text;
    const char* bound;
  };
  // Leading blanks before digits are accepted ("  42" gives 42) but a blank before a sign is not
  // (" -7" stays text); "." and blank text give 0; logText wraps text in quotes, so "'" and "''"
  // both bind an empty text while "'a" binds itself.
  const Case cases[] = {
      {u"12", "12"},          {u"-7", "-7"},         {u"+7", "7"},          {u"  42", "42"},
      {u"2.5", "2.5"},        {u"-2.5", "-2.5"},     {u"+0.25", "0.25"},    {u".", "0"},
      {u"", "0"},             {u"   ", "0"},         {u" -7", "' -7'"},     {u"1.2.3", "'1.2.3'"},
      {u"12a", "'12a'"},      {u"1 2", "'1 2'"},     {u"1-2", "'1-2'"},     {u"--1", "'--1'"},
      {u"abc", "'abc'"},      {u"'abc'", "'abc'"},   {u"'", "''"},          {u"''", "''"},
      {u"'12'", "'12'"},      {u"'a", "''a'"},       {u"é1", "'é1'"},
  };
  // A fresh statement per case, because a position keeps the type of its first value.
  for (const Case& c : cases) {
    NLXDBStatement statement = unopenedStatement(u"INSERT INTO T VALUES (?)");
    EXPECT_TRUE(statement.bindText(1, UnicodeString(c.text), true));
    EXPECT_EQ(bindValues(statement), std::string("Bind Values: ") + c.bound) << toUtf8String(UnicodeString(c.text));
  }
}

TEST(StatementTest, UnsniffedTextBindsAsText) {
  NLXDBStatement statement = unopenedStatement(u"INSERT INTO T VALUES (?, ?)");
  statement.bindText(1, UnicodeString(u"12"), false);
  statement.bindText(2, UnicodeString(u"'q'"), false);
  // Text is quoted in the log without escaping, so the bound 'q' shows as ''q''.
  EXPECT_EQ(bindValues(statement), "Bind Values: '12',''q''");
}

TEST(StatementTest, LogTextShowsPositionsFromOneUpToTheFirstUnbound) {
  NLXDBStatement statement = unopenedStatement(u"UPDATE T SET A = ?, B = ? WHERE C = ?");
  EXPECT_EQ(toUtf8String(statement.logText()), "Statement: sql=UPDATE T SET A = ?, B = ? WHERE C = ?\nNo Bind Values");
  // Position 2 alone logs nothing, since the listing starts at 1 and stops at the first unbound
  // position.
  statement.bindInt64(2, 5);
  EXPECT_EQ(bindValues(statement), "No Bind Values");
  statement.bindInt64(1, 7);
  EXPECT_EQ(bindValues(statement), "Bind Values: 7,5");
  statement.bindDouble(4, 1.5);
  EXPECT_EQ(bindValues(statement), "Bind Values: 7,5") << "position 3 is unbound";
  NLXDBStatement text = unopenedStatement(u"SELECT ?, ?");
  text.bindInt64(1, 7);
  text.bindString(2, UnicodeString(u"narrow"));
  EXPECT_EQ(bindValues(text), "Bind Values: 7,'narrow'");
}

TEST(StatementTest, RejectedSniffedDecimalIsLoggedAndBoundAsItsIntegerPart) {
  testing::CaptureLogger logger;
  NLXDBStatement statement = unopenedStatement(u"UPDATE T SET A = ?");
  // Sniffed as an integer, 5 fixes the buffer type of position 1.
  statement.bindText(1, UnicodeString(u"5"), true);
  // The position's buffer holds integers: 2.5 does not fit, 2 does.
  statement.bindText(1, UnicodeString(u"2.5"), true);
  EXPECT_EQ(bindValues(statement), "Bind Values: 2");
  // One error record from the "sql" module, written as two lines: the retry notice and the SQL.
  ASSERT_EQ(logger.records.size(), 1u);
  EXPECT_EQ(logger.records[0].level, loglevel::ERR);
  EXPECT_EQ(toUtf8String(logger.records[0].module), "sql");
  const std::vector<std::string> lines = logger.lines();
  ASSERT_EQ(lines.size(), 2u);
  // rfind with start 0 is a prefix test; the notice ends with the buffer's own error text, checked
  // below only as non-empty.
  EXPECT_EQ(lines[0].rfind("Parameter Binding of parameter 1 failed, retrying with Integer type. Might lose "
                           "precision [2.5]: ",
                           0),
            0u)
      << lines[0];
  EXPECT_GT(lines[0].size(), std::string("Parameter Binding of parameter 1 failed, retrying with Integer type. "
                                         "Might lose precision [2.5]: ")
                                 .size());
  EXPECT_EQ(lines[1], "SQL was: [UPDATE T SET A = ?]");
}

TEST(StatementTest, APositionKeepsTheTypeOfItsFirstValue) {
  NLXDBStatement statement = unopenedStatement(u"UPDATE T SET A = ?, B = ?");
  // 2.5 makes position 1 a double buffer, into which 7 goes and logs as 7; text makes position 2 a
  // text buffer, so the integer 3 logs as '3'.
  statement.bindText(1, UnicodeString(u"2.5"), true);
  statement.bindText(1, UnicodeString(u"7"), true);
  statement.bindText(2, UnicodeString(u"text"), true);
  statement.bindInt64(2, 3);
  EXPECT_EQ(bindValues(statement), "Bind Values: 7,'3'");
}

TEST(StatementTest, NonAsciiTextOnAnAsciiOnlyDatabaseIsLoggedAndBound) {
  testing::CaptureLogger logger;
  NLXDBStatement ascii = unopenedStatement(u"SELECT ?", true);
  ascii.bindText(1, UnicodeString(u"plain"), false);
  EXPECT_TRUE(logger.records.empty());
  ascii.bindText(1, UnicodeString(u"Zürich"), false);
  EXPECT_EQ(bindValues(ascii), "Bind Values: 'Zürich'");
  ASSERT_EQ(logger.records.size(), 1u);
  EXPECT_EQ(logger.records[0].level, loglevel::ERR);
  EXPECT_EQ(logger.lines()[0], "Non-ASCII data is being executed against ASCII only database.");

  NLXDBStatement international = unopenedStatement(u"SELECT ?", false);
  international.bindText(1, UnicodeString(u"Zürich"), false);
  // Without asciiOnly the same text adds no record.
  EXPECT_EQ(logger.records.size(), 1u);
}

TEST(StatementTest, AGapInTheBoundPositionsIsRefusedBeforeAnythingIsSent) {
  NLXDBStatement statement = unopenedStatement(u"INSERT INTO T VALUES (?, ?, ?)");
  statement.bindInt64(1, 1);
  statement.bindInt64(3, 3);
  try {
    // The handle has no execute, so the test goes through its body; the gap check throws before
    // the buffers are handed over.
    statement.body().execute();
    FAIL() << "a gap at position 2 was executed";
  } catch (const NLXSQL_Exception& e) {
    EXPECT_STREQ(e.what(), "Parameter [2] was never bound: bind every position from 1 without gaps.");
    EXPECT_EQ(e.getCode(0), 999);
    EXPECT_EQ(e.getSeverity(), 3);
    EXPECT_EQ(e.statement(), "INSERT INTO T VALUES (?, ?, ?)");
  }
  // With the gap filled the statement goes to the database, which is not there.
  statement.bindInt64(2, 2);
  // Once positions 1 to 3 are bound the check passes and the unopened connection's failure
  // surfaces as SQLException.
  EXPECT_THROW(statement.body().execute(), SQLException);
}

TEST(StatementTest, PositionsOutsideOneTo65535AreRefused) {
  NLXDBStatement statement = unopenedStatement(u"SELECT ?");
  // 0, -1 and 65536 fall just outside 1 to 65535; 65535 itself binds below.
  for (int32_t position : {0, -1, 65536}) {
    try {
      statement.bindInt64(position, 1);
      ADD_FAILURE() << "position " << position << " was bound";
    } catch (const NLXSQL_Exception& e) {
      EXPECT_EQ(std::string(e.what()),
                "Parameter [" + std::to_string(position) + "] cannot be bound: positions run from 1 to 65535.");
    }
  }
  statement.bindInt64(65535, 1);
}

TEST(StatementTest, DefaultHandleHasAnEmptyBody) {
  NLXDBStatement empty;
  EXPECT_TRUE(empty.sql().isEmpty());
  EXPECT_EQ(toUtf8String(empty.logText()), "Statement: sql=\nNo Bind Values");
  NLXDBStatement copy = empty;
  EXPECT_TRUE(copy.sameBody(empty));
  // A second default handle gets a body of its own.
  EXPECT_FALSE(copy.sameBody(NLXDBStatement()));
}

class StatementCacheTest : public ::testing::Test {
 protected:
  // contains, which also marks the entry as most recently used, then get; on a miss a new
  // statement is made and offered to insert.
  NLXDBStatement cached(const char16_t* sql) {
    if (cache_.contains(UnicodeString(sql))) return cache_.get(UnicodeString(sql));
    NLXDBStatement statement = unopenedStatement(sql);
    cache_.insert(UnicodeString(sql), statement);
    return statement;
  }

  NLXDBStatementCache cache_;
};

TEST_F(StatementCacheTest, CapacityOneCachesNothing) {
  cache_.setCapacity(1);
  NLXDBStatement first = cached(u"SELECT 1");
  NLXDBStatement second = cached(u"SELECT 1");
  // At capacity 1 contains answers false and insert does nothing, so every call makes a new body.
  EXPECT_FALSE(first.sameBody(second));
  EXPECT_EQ(cache_.size(), 0u);
  EXPECT_FALSE(cache_.contains(UnicodeString(u"SELECT 1")));
}

TEST_F(StatementCacheTest, CapacityTwoDropsTheLeastRecentlyUsed) {
  cache_.setCapacity(2);
  NLXDBStatement a = cached(u"A");
  NLXDBStatement b = cached(u"B");
  // This hit moves A to the back, so inserting C evicts B rather than A.
  EXPECT_TRUE(cached(u"A").sameBody(a));
  NLXDBStatement c = cached(u"C");
  EXPECT_EQ(cache_.size(), 2u);
  EXPECT_TRUE(cache_.contains(UnicodeString(u"A")));
  EXPECT_TRUE(cache_.contains(UnicodeString(u"C")));
  EXPECT_FALSE(cache_.contains(UnicodeString(u"B")));
  EXPECT_TRUE(cache_.get(UnicodeString(u"C")).sameBody(c));
  // The evicted statement stays usable by its holder.
  EXPECT_EQ(toUtf8String(b.sql()), "B");
  // The miss on B makes a new body; b keeps the old one.
  EXPECT_FALSE(cached(u"B").sameBody(b));
}

TEST_F(StatementCacheTest, DefaultCapacityAndShrinking) {
  EXPECT_EQ(cache_.capacity(), 50u);
  // Sixty texts "0" to "59" pass through a cache of 50, so "0" to "9" are evicted.
  for (int i = 0; i < 60; ++i) cached(terminatedText(toUString(i)));
  EXPECT_EQ(cache_.size(), 50u);
  EXPECT_FALSE(cache_.contains(UnicodeString(u"9")));
  // This contains call moves "10" to the most recently used place, which decides what survives the
  // shrink below.
  EXPECT_TRUE(cache_.contains(UnicodeString(u"10")));
  cache_.setCapacity(3);
  EXPECT_EQ(cache_.size(), 3u);
  // "10" was used last, then the newest.
  EXPECT_TRUE(cache_.contains(UnicodeString(u"10")));
  EXPECT_TRUE(cache_.contains(UnicodeString(u"59")));
  EXPECT_TRUE(cache_.contains(UnicodeString(u"58")));
  // Capacity 0 drops everything and, like 1, ignores later inserts.
  cache_.setCapacity(0);
  EXPECT_EQ(cache_.size(), 0u);
  cached(u"X");
  EXPECT_EQ(cache_.size(), 0u);
}

TEST_F(StatementCacheTest, ClearDropsEverything) {
  NLXDBStatement a = cached(u"A");
  cached(u"B");
  cache_.clear();
  EXPECT_EQ(cache_.size(), 0u);
  EXPECT_FALSE(cache_.contains(UnicodeString(u"A")));
  // clear drops only the cache's handles; a keeps its body.
  EXPECT_EQ(toUtf8String(a.sql()), "A");
}

}  // namespace
}  // namespace nlx
