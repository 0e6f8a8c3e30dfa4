/*
 * Table-driven checks of DatabaseValue conversions, followed by tests of DatabaseBuffer and
 * DatabaseReader through their public behaviour. Expected date-times are built with the same
 * mktime reading of local time that parseLocalTime uses, so the cases do not depend on the time
 * zone. Each conversion case names the source value, the target type, and either the expected
 * value or nothing for a refused conversion.
 */
#include "foundation/port/database_value.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "foundation/port/database_buffer.h"
#include "foundation/port/database_reader.h"
#include "foundation/port/database_status.h"

namespace nlx {
namespace {

// The milliseconds of a local time, as mktime reads it.
DateTime localTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  fields.tm_isdst = -1;
  // No milliseconds are added, matching parsed texts that carry no fraction.
  return DateTime(static_cast<DateTime::Millis>(std::mktime(&fields)) * 1000);
}

struct ConversionCase {
  DatabaseValue from;
  DatabaseType to;
  std::optional<DatabaseValue> expected;  // nothing: the conversion is refused
};

TEST(DatabaseValueTest, ConvertsOnlyWhereNothingIsLost) {
  // 2024 is a leap year, so February 29th exists; the 2023-02-29 case below relies on mktime
  // rolling that day into March and the result being refused.
  const DateTime noon = localTime(2024, 2, 29, 12, 30, 5);
  const std::vector<ConversionCase> cases = {
      {DatabaseValue(int64_t{42}), DatabaseType::Double, DatabaseValue(42.0)},
      {DatabaseValue(int64_t{-7}), DatabaseType::Text, DatabaseValue("-7")},
      {DatabaseValue(3.0), DatabaseType::Integer, DatabaseValue(int64_t{3})},
      {DatabaseValue(1.5), DatabaseType::Integer, std::nullopt},
      {DatabaseValue(9.3e18), DatabaseType::Integer, std::nullopt},
      {DatabaseValue(-9223372036854775808.0), DatabaseType::Integer, DatabaseValue(INT64_MIN)},
      {DatabaseValue(1.5), DatabaseType::Text, DatabaseValue("1.5")},
      {DatabaseValue(0.1), DatabaseType::Text, DatabaseValue("0.1")},
      {DatabaseValue("123"), DatabaseType::Integer, DatabaseValue(int64_t{123})},
      {DatabaseValue("+123"), DatabaseType::Integer, DatabaseValue(int64_t{123})},
      {DatabaseValue("-123"), DatabaseType::Integer, DatabaseValue(int64_t{-123})},
      {DatabaseValue("+-1"), DatabaseType::Integer, std::nullopt},
      {DatabaseValue(" 12"), DatabaseType::Integer, std::nullopt},
      {DatabaseValue("12a"), DatabaseType::Integer, std::nullopt},
      {DatabaseValue(""), DatabaseType::Integer, std::nullopt},
      {DatabaseValue("9223372036854775808"), DatabaseType::Integer, std::nullopt},
      {DatabaseValue("1.25"), DatabaseType::Double, DatabaseValue(1.25)},
      {DatabaseValue("-2e3"), DatabaseType::Double, DatabaseValue(-2000.0)},
      {DatabaseValue("inf"), DatabaseType::Double, std::nullopt},
      {DatabaseValue("nan"), DatabaseType::Double, std::nullopt},
      {DatabaseValue("1.2.3"), DatabaseType::Double, std::nullopt},
      {DatabaseValue("."), DatabaseType::Double, std::nullopt},
      {DatabaseValue("2024-02-29 12:30:05"), DatabaseType::DateTime, DatabaseValue(noon)},
      {DatabaseValue("2024-02-29"), DatabaseType::DateTime, DatabaseValue(localTime(2024, 2, 29, 0, 0, 0))},
      {DatabaseValue("2023-02-29"), DatabaseType::DateTime, std::nullopt},
      {DatabaseValue("2024-13-01"), DatabaseType::DateTime, std::nullopt},
      {DatabaseValue("2024-02-29T12:30:05"), DatabaseType::DateTime, std::nullopt},
      {DatabaseValue("2024-02-29 12:30"), DatabaseType::DateTime, std::nullopt},
      {DatabaseValue(noon), DatabaseType::Text, DatabaseValue("2024-02-29 12:30:05")},
      {DatabaseValue(noon), DatabaseType::Integer, std::nullopt},
      {DatabaseValue(int64_t{5}), DatabaseType::DateTime, std::nullopt},
      {DatabaseValue(), DatabaseType::Integer, DatabaseValue()},
      {DatabaseValue(int64_t{1}), DatabaseType::Null, std::nullopt},
  };
  // Comparing the optionals checks both refusal and success, and an accepted value must also have
  // the expected type, since variant equality compares alternatives first.
  for (const ConversionCase& c : cases) {
    EXPECT_EQ(c.from.convertedTo(c.to), c.expected)
        << databaseTypeName(c.from.type()) << " '" << c.from.asString() << "' to " << databaseTypeName(c.to);
  }
}

TEST(DatabaseValueTest, InvalidDateTimeIsNullAndTextIsOnlyReadFromText) {
  // DateTime() is the invalid sentinel, which the DatabaseValue constructor stores as null.
  EXPECT_TRUE(DatabaseValue(DateTime()).isNull());
  EXPECT_EQ(DatabaseValue("abc").text(), "abc");
  EXPECT_THROW(DatabaseValue(int64_t{1}).text(), DatabaseError);
  EXPECT_EQ(DatabaseValue().asString(), "");
}

TEST(DatabaseBufferTest, KeepsItsTypeAndRefusesWhatCannotBeConverted) {
  // An Integer buffer of two entries; the text "17" is accepted below because it converts to an
  // integer without loss.
  DatabaseBuffer buffer(DatabaseType::Integer, 2);
  EXPECT_TRUE(buffer.isNull(0));
  EXPECT_TRUE(buffer.setValue(0, DatabaseValue("17")).isValid());
  EXPECT_EQ(buffer.integer(0), 17);

  // 2.5 has a fraction, so the conversion is refused; the status reports TypeMismatch and its
  // message names the source type DOUBLE.
  const DatabaseStatus refused = buffer.setValue(0, DatabaseValue(2.5));
  EXPECT_EQ(refused.code(), DatabaseStatusCode::TypeMismatch);
  EXPECT_NE(refused.message().find("DOUBLE"), std::string::npos) << refused.message();
  EXPECT_EQ(buffer.integer(0), 17) << "a refused value leaves the entry as it was";

  // A null value is accepted and leaves the entry null, as setNull does below.
  EXPECT_TRUE(buffer.setValue(1, DatabaseValue()).isValid());
  EXPECT_TRUE(buffer.isNull(1));
  buffer.setNull(0);
  EXPECT_TRUE(buffer.isNull(0));
}

TEST(DatabaseBufferTest, MisuseThrows) {
  // A Null buffer type and a size of zero are both refused at construction.
  EXPECT_THROW(DatabaseBuffer(DatabaseType::Null), DatabaseError);
  EXPECT_THROW(DatabaseBuffer(DatabaseType::Text, 0), DatabaseError);
  DatabaseBuffer text(DatabaseType::Text);
  EXPECT_THROW(text.text(0), DatabaseError) << "null entry";
  // An integer written into a text buffer is stored as its text, so text(0) reads "5" while
  // integer(0) throws.
  ASSERT_TRUE(text.setValue(0, DatabaseValue(int64_t{5})).isValid());
  EXPECT_EQ(text.text(0), "5");
  EXPECT_THROW(text.integer(0), DatabaseError) << "typed read of another type";
  // Index 1 is out of range for this buffer, for reads and writes alike.
  EXPECT_THROW(text.value(1), DatabaseError);
  EXPECT_THROW(text.setValue(1, DatabaseValue("x")), DatabaseError);
}

TEST(DatabaseReaderTest, ReadsRowsForwardAndFindsColumnsWithoutCase) {
  // Two columns and two rows, the second with a null LOAD_SEQ.
  DatabaseReader reader({{"MSG", DatabaseType::Text}, {"LOAD_SEQ", DatabaseType::Integer}},
                        {{DatabaseValue("a"), DatabaseValue(int64_t{1})}, {DatabaseValue("b"), DatabaseValue()}});
  EXPECT_EQ(reader.rowCount(), 2u);
  // Column lookup ignores case: "load_seq" finds LOAD_SEQ at index 1, and an unknown name gives
  // nothing.
  EXPECT_EQ(reader.columnIndex("load_seq"), std::optional<std::size_t>(1));
  EXPECT_EQ(reader.columnIndex("other"), std::nullopt);
  EXPECT_THROW(reader.value(0), DatabaseError) << "no current row before next()";
  ASSERT_TRUE(reader.next());
  EXPECT_EQ(reader.value(0).asString(), "a");
  // Copied while on the first row; the copy stays there while the original advances.
  DatabaseReader copy = reader;
  ASSERT_TRUE(reader.next());
  EXPECT_TRUE(reader.value(1).isNull());
  EXPECT_THROW(reader.value(2), DatabaseError);
  EXPECT_FALSE(reader.next());
  EXPECT_THROW(reader.value(0), DatabaseError) << "no current row after the end";
  // next() keeps answering false once the rows are exhausted.
  EXPECT_FALSE(reader.next());
  EXPECT_EQ(copy.value(0).asString(), "a") << "a copy keeps its own position";
  // A default reader has no columns and no rows.
  EXPECT_EQ(DatabaseReader().columnCount(), 0u);
  EXPECT_FALSE(DatabaseReader().next());
}

}  // namespace
}  // namespace nlx
