/*
 * Tests the date scorer's three entry points: the return codes and output of dateTextDifference,
 * how dateStringDifference narrows the unit and converts its texts, and the end values of
 * dateScore.
 */
#include "plugins/holmvere/date_score.h"

#include <gtest/gtest.h>

namespace nlx::plugin {
namespace {

using icu::UnicodeString;

// Differences run from a to b and keep their sign, so swapping the texts turns 10 years into -10.
TEST(DateTextDifference, ParsesBothThenChecksTheUnit) {
  const struct {
    char unit;
    const char *a, *b;
    int result;
    int64_t difference;
  } cases[] = {
      {'Y', "1980-05-12", "1990-01-01", 0, 10},
      {'y', "1990-01-01", "1980-05-12", 0, -10},
      {'M', "1980-05-12", "1981-01-31", 0, 8},
      {'D', "2000-02-28", "2000-03-01", 0, 2},
      {'s', "2008-01-01", "2008-01-02 00:00:01", 0, 86401},
      {'S', "1950-01-01", "2030-01-01", 0, int64_t{29220} * 86400},
      // A text that is no date outranks an unknown unit.
      {'Y', "none", "1980-05-12", -1, 77},
      {'Y', "1980-05-12", "2008-13", -1, 77},
      {'X', "none", "1980-05-12", -1, 77},
      {'X', "1980-05-12", "1980-05-12", -2, 77},
      {'\0', "1980-05-12", "1980-05-12", -2, 77},
  };
  for (const auto& c : cases) {
    // 77 marks an unset result: each failing case expects it back unchanged.
    int64_t difference = 77;
    EXPECT_EQ(dateTextDifference(difference, c.unit, c.a, c.b), c.result) << c.unit << " " << c.a << " " << c.b;
    EXPECT_EQ(difference, c.difference) << c.unit << " " << c.a << " " << c.b;
  }
}

TEST(DateStringDifference, NarrowsTheUnitAndConvertsTheTexts) {
  int64_t difference = 0;
  EXPECT_EQ(dateStringDifference(difference, u'Y', UnicodeString(u"12/05/1980"), UnicodeString(u"1990-05-12")), 0);
  EXPECT_EQ(difference, 10);
  // U+0159 would narrow to "Y" if only its low byte were kept.
  EXPECT_EQ(dateStringDifference(difference, u'\u0159', UnicodeString(u"1980"), UnicodeString(u"1990")), -2);
  // Digits from another script do not parse as a date, so the result is -1.
  EXPECT_EQ(dateStringDifference(difference, u'Y', UnicodeString(u"\u0661\u0669\u0668\u0660"),
                                 UnicodeString(u"1980")),
            -1);
}

// Identical dates give e1 = e2 = c = 0, so 45 + 22 + 33 = 100; an empty text is no date and scores
// 0.
TEST(DateScore, IdenticalDatesScore100AndTextsThatAreNoDatesZero) {
  EXPECT_EQ(dateScore(UnicodeString(u"1980-05-12"), UnicodeString(u"1980-05-12")), 100);
  EXPECT_EQ(dateScore(UnicodeString(u"none"), UnicodeString(u"none")), 0);
  EXPECT_EQ(dateScore(UnicodeString(u"1980-05-12"), UnicodeString(u"none")), 0);
  EXPECT_EQ(dateScore(UnicodeString(), UnicodeString()), 0);
}

}  // namespace
}  // namespace nlx::plugin
