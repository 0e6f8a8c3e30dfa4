/*
 * Checks DBConfig and NLXCursor against a session over a test database directory whose
 * SYSTEM_PARAM holds two MM rows, one with a null CURRENT_VALUE. The fixture writes that table and
 * then connects; tests that build their own tables use execute and commit before reading them.
 * Free tests cover a cursor with no database, rwdbValueToString on each kind of value, and the
 * fixed query texts by type.
 */
#include "plugins/common/db_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "access/db/nlxdb.h"
#include "foundation/text.h"
#include "platform/databases/testing/database_dir.h"
#include "plugins/common/nlx_cursor.h"
#include "plugins/common/testing/system_param_table.h"

namespace nlx {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Every row `sink`-style: each column as UTF-8.
std::vector<std::string> columnsOf(const CRow& row) {
  std::vector<std::string> columns;
  for (int32_t i = 0; i < row.getColumnCount(); ++i) columns.push_back(toUtf8String(row.getColumn(i)));
  return columns;
}

class DBConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The null CURRENT_VALUE of the second row is what later shows a null cell reading as the
    // empty text; the file name cfg is the one the session URL names.
    plugin::testing::writeSystemParam(dir_.file("cfg"), {{"MM", "CIRCARANGETHRESHOLD", "7", "INTEGER"},
                                                         {"MM", "CIRCARANGETYPE", nullptr, "STRING"}});
    // Without a connection every test of the fixture would read nothing, so SetUp stops here.
    ASSERT_EQ(db_.connect(), 0);
  }

  dbstandin::testing::DatabaseDir dir_;
  // Declared after dir_, so the session is built once the directory exists and is destroyed before
  // it.
  NLXDB db_{UnicodeString(u"mssql://u:p@cfg/")};
};

TEST_F(DBConfigTest, SelectReadsTheColumnsInTheirOrder) {
  DBConfig config(&db_);
  const auto cursor = config.openSelect(
      UnicodeString(u"SYSTEM_PARAM"),
      {UnicodeString(u"PARAM_CODE"), UnicodeString(u"CURRENT_VALUE"), UnicodeString(u"DATA_TYPE")});
  EXPECT_EQ(toUtf8String(cursor->sql()), "SELECT PARAM_CODE, CURRENT_VALUE, DATA_TYPE FROM SYSTEM_PARAM");
  EXPECT_EQ(cursor->getColumnCount(), 3);
  Rows rows;
  for (; cursor->isValid(); cursor->next()) rows.push_back(columnsOf(*cursor));
  // A null value reads as the empty text.
  EXPECT_EQ(rows, (Rows{{"CIRCARANGETHRESHOLD", "7", "INTEGER"}, {"CIRCARANGETYPE", "", "STRING"}}));
  // Past the last row, and outside the columns, a column is empty.
  EXPECT_EQ(cursor->getColumn(0), UnicodeString());
  // next() only advances while on a row, so past the end the cursor stays invalid.
  cursor->next();
  EXPECT_FALSE(cursor->isValid());
}

TEST_F(DBConfigTest, EachRowGoesToTheSink) {
  db_.execute(UnicodeString(u"CREATE TABLE DQM_COUNTRY_CONVERSION (COUNTRY VARCHAR(40), COUNTRY_CODE VARCHAR(3))"),
              nullptr, true);
  db_.execute(UnicodeString(u"INSERT INTO DQM_COUNTRY_CONVERSION VALUES ('GERMANY', 'DE'), ('FRANCE', 'FR')"),
              nullptr, true);
  db_.commit();
  DBConfig config(&db_);
  Rows rows;
  // Type 6 is the country query; it has no ORDER BY, and the test expects the rows in insertion
  // order.
  EXPECT_EQ(config.forEachQueryRow(6, [&](const CRow& row) { rows.push_back(columnsOf(row)); }), 0);
  EXPECT_EQ(rows, (Rows{{"GERMANY", "DE"}, {"FRANCE", "FR"}}));

  rows.clear();
  EXPECT_EQ(config.forEachSelectRow(UnicodeString(u"SYSTEM_PARAM"), {UnicodeString(u"PARAM_GROUP")},
                                    [&](const CRow& row) { rows.push_back(columnsOf(row)); }),
            0);
  EXPECT_EQ(rows, (Rows{{"MM"}, {"MM"}}));
}

TEST_F(DBConfigTest, ACursorOnCellsOfEveryType) {
  db_.execute(UnicodeString(u"CREATE TABLE T (I INTEGER, D DOUBLE, S VARCHAR(20), N VARCHAR(20))"), nullptr, true);
  // A non-ASCII text and a NULL cell: the first must round-trip through UTF-8, and the second must
  // read as empty.
  db_.execute(UnicodeString(u"INSERT INTO T VALUES (-42, 1.5, 'Z\u00fcrich', NULL)"), nullptr, true);
  db_.commit();
  NLXCursor cursor;
  ASSERT_EQ(cursor.open(&db_, UnicodeString(u"SELECT I, D, S, N FROM T")), 0);
  ASSERT_TRUE(cursor.isValid());
  EXPECT_EQ(columnsOf(cursor), (std::vector<std::string>{"-42", "1.5", "Z\u00fcrich", ""}));
  EXPECT_EQ(cursor.getColumn(-1), UnicodeString());
  // Index 4 is one past the four columns, just as -1 is below them.
  EXPECT_EQ(cursor.getColumn(4), UnicodeString());
}

TEST(NLXCursorTest, WithoutADatabaseNothingOpens) {
  NLXCursor cursor;
  // A null database returns -1 before anything is reset, so the cursor keeps its fresh state, with
  // no row and no columns.
  EXPECT_EQ(cursor.open(nullptr, UnicodeString(u"SELECT 1")), -1);
  EXPECT_FALSE(cursor.isValid());
  EXPECT_EQ(cursor.getColumnCount(), 0);
  EXPECT_EQ(cursor.getColumn(0), UnicodeString());
  cursor.next();
  EXPECT_FALSE(cursor.isValid());
}

TEST(RwdbValueToStringTest, EveryTypeAsText) {
  // 10:30:45 local time on 15 January 2008, read back as written.
  const DateTime stamp = *DatabaseValue("2008-01-15 10:30:45").toDateTime();
  const struct {
    DatabaseValue value;
    const char* text;
  } cases[] = {
      {DatabaseValue(), ""},
      {DatabaseValue(int64_t{-7}), "-7"},
      {DatabaseValue(0.25), "0.25"},
      {DatabaseValue("caf\u00e9"), "caf\u00e9"},
      {DatabaseValue(stamp), "2008-01-15 10:30:45"},
  };
  for (const auto& c : cases) EXPECT_EQ(toUtf8String(rwdbValueToString(c.value)), c.text);
}

TEST(DBConfigQueries, FixedTextsByType) {
  EXPECT_EQ(toUtf8String(DBConfig::predefinedQuery(3)),
            "select AP_RULE_SET_ID, REGION, PRIORITY, BASE_RULE_SET_ID from AP_RULE_SET   WHERE ENABLED = 'Y' "
            "ORDER BY BASE_RULE_SET_ID");
  EXPECT_EQ(toUtf8String(DBConfig::predefinedQuery(6)), "select COUNTRY, COUNTRY_CODE  FROM DQM_COUNTRY_CONVERSION ");
  for (const int32_t type : {1, 2, 4, 5}) EXPECT_FALSE(DBConfig::predefinedQuery(type).isEmpty()) << type;
  // Seven is one past the six fixed queries; zero and negative types fall below the first.
  for (const int32_t type : {0, 7, -1}) EXPECT_TRUE(DBConfig::predefinedQuery(type).isEmpty()) << type;
}

}  // namespace
}  // namespace nlx
