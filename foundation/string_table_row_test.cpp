/*
 * Checks CStringTableRow block growth, slot reuse after reset, key building, number formatting,
 * range errors, logging, case-blind key comparison, assign and addEmpty cursor moves, then the
 * pool's block counts.
 */
#include "foundation/string_table_row.h"

#include <gtest/gtest.h>

#include "foundation/exception.h"
#include "foundation/string_table_row_pool.h"
#include "foundation/testing/capture_logger.h"
#include "foundation/text.h"

namespace nlx {
namespace {

std::string valueAt(const CStringTableRow& row, int32_t index) { return toUtf8String(row.getValue(index)); }

void addTexts(CStringTableRow& row, std::initializer_list<const char16_t*> texts) {
  for (const char16_t* text : texts) row.addValue(UnicodeString(text), false, false);
}

TEST(StringTableRowTest, GrowsInBlocksOfFive) {
  CStringTableRow row;
  EXPECT_EQ(row.getCapacity(), 0);
  addTexts(row, {u"1", u"2", u"3", u"4", u"5"});
  EXPECT_EQ(row.getCapacity(), 5);
  row.addValue(UnicodeString(u"6"), false, false);
  // The sixth value opens a second block of five, so capacity jumps from 5 to 10.
  EXPECT_EQ(row.getCapacity(), 10);
  EXPECT_EQ(row.getValueCount(), 6);
  EXPECT_EQ(row.getColumnCount(), 6);
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(valueAt(row, i), std::to_string(i + 1));
  // The sixth value opened the second block; the next fills its second slot.
  row.addValue(UnicodeString(u"7"), false, false);
  EXPECT_EQ(row.getCapacity(), 10);
  EXPECT_EQ(valueAt(row, 6), "7");
}

TEST(StringTableRowTest, ResetReusesTheSlotsFromTheFirst) {
  CStringTableRow row;
  addTexts(row, {u"a", u"b", u"c"});
  row.addValue(UnicodeString(u"k"), true, false);
  row.mark();
  row.reset();
  EXPECT_EQ(row.getValueCount(), 0);
  EXPECT_EQ(row.getKeyPartCount(), 0);
  EXPECT_TRUE(row.getKey().isEmpty());
  EXPECT_FALSE(row.isMarked());
  addTexts(row, {u"x", u"y", u"z", u"w", u"v"});
  // Five values after reset fit the five kept slots, so no block is added.
  EXPECT_EQ(row.getCapacity(), 5);
  EXPECT_EQ(valueAt(row, 0), "x");
  EXPECT_EQ(valueAt(row, 4), "v");
  row.clear();
  EXPECT_EQ(row.getValueCount(), 0);
}

TEST(StringTableRowTest, KeyPartsJoinWithBarAndTrimmedTextCounts) {
  CStringTableRow row;
  row.addValue(UnicodeString(u"  A "), true, true);
  row.addValue(UnicodeString(u"mid"), false, false);
  row.addValue(UnicodeString(u"B"), true, false);
  EXPECT_EQ(toUtf8String(row.getKey()), "A|B");
  EXPECT_EQ(row.getKeyPartCount(), 2);
  EXPECT_EQ(valueAt(row, 0), "A");
  row.addValue(UnicodeString(u" C "), true, false);
  // Without trim the spaces stay in both the value and the key.
  EXPECT_EQ(toUtf8String(row.getKey()), "A|B| C ");
  // setKey replaces the key whole and takes any part count, whatever the values are.
  EXPECT_EQ(row.setKey(UnicodeString(u"other"), 7), 0);
  EXPECT_EQ(toUtf8String(row.getKey()), "other");
  EXPECT_EQ(row.getKeyPartCount(), 7);
}

TEST(StringTableRowTest, NumbersAndQuotedTextAreFormatted) {
  CStringTableRow row;
  row.addInt(-42, true, false);
  row.addInt64(-9000000000LL);
  row.addDouble(1.5, false, false);
  row.addQuoted(UnicodeString(u" it "));
  row.addInt(7, true, true);
  EXPECT_EQ(valueAt(row, 0), "-42");
  EXPECT_EQ(valueAt(row, 1), "-9000000000");
  EXPECT_EQ(valueAt(row, 2), "1.500000");
  EXPECT_EQ(valueAt(row, 3), "' it '");
  // Only the two addInt calls were key parts; the trim of "7" changes nothing.
  EXPECT_EQ(toUtf8String(row.getKey()), "-42|7");
  EXPECT_EQ(toUtf8String(row.getColumn(3)), "' it '");
}

TEST(StringTableRowTest, ReadingOutsideTheFilledValuesThrows9701E) {
  CStringTableRow row;
  row.addValue(UnicodeString(u"k1"), true, false);
  row.addValue(UnicodeString(u"v"), false, false);
  // 2 equals the filled count, -1 is negative and 4 is an unfilled slot inside capacity 5; all
  // three throw the same message with the index.
  for (int32_t index : {2, -1, 4}) {
    try {
      row.getValue(index);
      ADD_FAILURE() << "no exception for " << index;
    } catch (const NLX_Exception& e) {
      ASSERT_EQ(e.entryCount(), 1);
      EXPECT_EQ(toUtf8String(e.entries()[0].message().id), "9701E");
      EXPECT_EQ(std::string(e.what()),
                "Cannot retrieve index[" + std::to_string(index) + "] from memory row of key[k1], out of range!");
      // Code 0 and severity 4 come from the makeException call in getValue.
      EXPECT_EQ(e.getCode(0), 0);
      EXPECT_EQ(e.getSeverity(), 4);
    }
  }
  // A slot that exists but is not filled is out of range as well.
  EXPECT_EQ(row.getCapacity(), 5);
  EXPECT_THROW(row.getColumn(3), NLX_Exception);
}

TEST(StringTableRowTest, LogShowsEmptyValuesAsNull) {
  testing::CaptureLogger logger;
  CStringTableRow row;
  row.addValue(UnicodeString(u"a"), true, false);
  // An empty non-key value shows as NULL in both log forms and is left out of the key.
  row.addValue(UnicodeString(), false, false);
  row.addValue(UnicodeString(u"c"), true, false);
  row.log(false);
  row.log(true);
  ASSERT_EQ(logger.records.size(), 2u);
  EXPECT_EQ(logger.records[0].level, loglevel::DBUG);
  EXPECT_EQ(logger.lines(), (std::vector<std::string>{"TABLE ROW: KEY[a|c] VALUES[a|NULL|c]", "TABLE ROW: a, NULL, c"}));
}

TEST(StringTableRowTest, KeysCompareWithoutCase) {
  CStringTableRow abc;
  CStringTableRow upper;
  CStringTableRow other;
  abc.addValue(UnicodeString(u"abc"), true, false);
  upper.addValue(UnicodeString(u"ABC"), true, false);
  other.addValue(UnicodeString(u"abd"), true, false);
  EXPECT_TRUE(abc.keyEquals(upper));
  EXPECT_TRUE(upper.keyEquals4(abc));
  EXPECT_FALSE(abc.keyEquals(other));
}

TEST(StringTableRowTest, AssignCopiesKeyAndValues) {
  CStringTableRow source;
  addTexts(source, {u"1", u"2", u"3", u"4", u"5", u"6", u"7"});
  source.setKey(UnicodeString(u"K"), 1);

  CStringTableRow target;
  addTexts(target, {u"old"});
  target.mark();
  target.assign(source);
  // The target had 5 slots and needed 7, so assign added a block of exactly 2.
  EXPECT_EQ(target.getCapacity(), 7);
  EXPECT_EQ(target.getValueCount(), 7);
  EXPECT_EQ(toUtf8String(target.getKey()), "K");
  EXPECT_EQ(target.getKeyPartCount(), 1);
  EXPECT_FALSE(target.isMarked());
  for (int32_t i = 0; i < 7; ++i) EXPECT_EQ(valueAt(target, i), std::to_string(i + 1));

  // Self-assignment is skipped, so the values survive.
  target.assign(target);
  EXPECT_EQ(target.getValueCount(), 7);
}

TEST(StringTableRowTest, ValuesAddedAfterAssignFollowTheCopiedOnes) {
  CStringTableRow source;
  addTexts(source, {u"a", u"b"});
  CStringTableRow target;
  addTexts(target, {u"x", u"y", u"stale"});
  target.assign(source);
  // Slot 2 still holds "stale" from before assign; the new value must land there, after the copied
  // ones.
  target.addValue(UnicodeString(u"c"), false, false);
  ASSERT_EQ(target.getValueCount(), 3);
  EXPECT_EQ(valueAt(target, 0), "a");
  EXPECT_EQ(valueAt(target, 1), "b");
  EXPECT_EQ(valueAt(target, 2), "c");
}

TEST(StringTableRowTest, AddEmptyMovesTheCursorOnlyFromAFullOrEmptyRow) {
  CStringTableRow full;
  addTexts(full, {u"1", u"2", u"3", u"4", u"5"});
  // A full row: the cursor goes to the first of the 3 new slots, so "6" lands at index 5.
  full.addEmpty(3);
  EXPECT_EQ(full.getCapacity(), 8);
  full.addValue(UnicodeString(u"6"), false, false);
  EXPECT_EQ(valueAt(full, 5), "6");

  CStringTableRow empty;
  empty.addEmpty(2);
  EXPECT_EQ(empty.getCapacity(), 2);
  // Two values fill the added slots and the third opens a block of five, giving capacity 7.
  addTexts(empty, {u"a", u"b", u"c"});
  EXPECT_EQ(empty.getCapacity(), 7);
  EXPECT_EQ(valueAt(empty, 2), "c");

  CStringTableRow partly;
  addTexts(partly, {u"a", u"b"});
  // A partly filled row keeps its cursor: 5 + 0 + 4 slots give 9, and "c" follows "b" at index 2.
  partly.addEmpty(0);
  partly.addEmpty(4);
  EXPECT_EQ(partly.getCapacity(), 9);
  partly.addValue(UnicodeString(u"c"), false, false);
  EXPECT_EQ(valueAt(partly, 2), "c");
}

TEST(StringTableRowPoolTest, ReservesBlocksOfTwentyThree) {
  CStringTableRowPool pool;
  // A fresh pool already has size 0, so reserve(0) returns at once and makes no block.
  pool.reserve(0);
  EXPECT_EQ(pool.blockCount(), 0u);
  pool.reserve(1);
  EXPECT_EQ(pool.blockCount(), 1u);
  // 23 / 23 + 1 is 2 blocks; the later reserve(5) records the size but removes none, and 47 needs
  // 3.
  pool.reserve(23);
  EXPECT_EQ(pool.blockCount(), 2u);
  EXPECT_EQ(pool.size(), 23u);
  pool.reserve(5);
  EXPECT_EQ(pool.blockCount(), 2u);
  EXPECT_EQ(pool.size(), 5u);
  pool.reserve(47);
  EXPECT_EQ(pool.blockCount(), 3u);
  pool.releaseAll();
  EXPECT_EQ(pool.blockCount(), 0u);
  EXPECT_EQ(pool.size(), 0u);
  // After releaseAll the size is 0 again, so reserve(0) again makes nothing.
  pool.reserve(0);
  EXPECT_EQ(pool.blockCount(), 0u);
}

}  // namespace
}  // namespace nlx
