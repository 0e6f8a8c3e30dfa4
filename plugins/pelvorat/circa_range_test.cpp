#include "plugins/pelvorat/circa_range.h"

#include <climits>

#include <gtest/gtest.h>

#include "plugins/common/date_parser.h"

namespace nlx::plugin {
namespace {

DateParts date(const char* text) {
  DateParts parts;
  EXPECT_GT(parseDate(text, parts), 0) << text;
  return parts;
}

TEST(CircaScore, WithinAndBeyondTheRange) {
  const struct {
    char type;
    int32_t threshold;
    const char *inbound, *matched;
    int32_t score;
  } cases[] = {
      // Years, 5: 730 of 1826 days is 0.399781; 100 - 3.99781 = 96.0022.
      {'Y', 5, "1980-05-12", "1982-05-12", 96},
      {'Y', 5, "1980-05-12", "1990-05-12", 80},
      // 1857 days, beyond 1826: 89.83 is held at 89.
      {'Y', 5, "1980-05-12", "1985-06-12", 89},
      {'Y', 5, "1980-05-12", "1980-05-12", 100},
      {'Y', 5, "1980-05-12", "1975-05-12", 90},
      // Backwards: 862 of 1827 days (1976 is a leap year); 95.28.
      {'y', 5, "1980-05-12", "1978-01-01", 95},
      // 29 February moved to a common year: forwards to 1 March 2005
      // (1037 of 1827 days, 94.32), back to 28 February 1995 (424 of 1827, 97.68).
      {'Y', 5, "2000-02-29", "2003-01-01", 94},
      {'Y', 5, "2000-02-29", "1999-01-01", 97},
      // Far beyond the range the score stops at 1.
      {'Y', 1, "1900-01-01", "2000-01-01", 1},
      // A negative threshold puts the range end on the other side (1975);
      // only the distances count: 730 of 1827 days, within.
      {'Y', -5, "1980-05-12", "1982-05-12", 96},
      {'M', 5, "1980-05-12", "1980-08-12", 94},
      {'m', 5, "1980-05-12", "1981-05-12", 76},
      {'D', 5, "1980-05-12", "1980-05-17", 90},
      {'d', 5, "1980-05-12", "1980-05-18", 88},
      {'D', 5, "1980-05-12", "1980-06-01", 60},
      {'D', 5, "1980-05-12", "1980-07-11", 1},
      {'S', 5, "1980-05-12 10:00:00", "1980-05-12 10:00:01", 98},
      // No upper bound: a negative threshold adds.
      {'D', -5, "1980-05-12", "1980-05-17", 110},
      // A distance too far for any score is held at 1, not wrapped.
      {'S', 1, "0001-01-01", "9999-12-31 23:59:59", 1},
      {'D', INT32_MIN, "0001-01-01", "9999-12-31", 100},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(circaScore({c.threshold, c.type}, date(c.inbound), date(c.matched)), c.score)
        << c.type << c.threshold << " " << c.inbound << " / " << c.matched;
  }
}

TEST(CircaScore, ThresholdsBeyondAnyYearSaturate) {
  // The range end stops at the last year a date can hold, some 7.8e11 days
  // away: a century is a sliver of that, 100 - 4.7e-7, truncated to 99.
  EXPECT_EQ(circaScore({INT32_MAX, 'Y'}, date("1980-05-12"), date("2080-05-12")), 99);
  EXPECT_EQ(circaScore({INT32_MAX, 'Y'}, date("1980-05-12"), date("1880-05-12")), 99);
  // Going back by INT32_MIN years saturates forwards; a date within is still within.
  EXPECT_EQ(circaScore({INT32_MIN, 'Y'}, date("1980-05-12"), date("1880-05-12")), 99);
  EXPECT_EQ(circaScore({INT32_MIN, 'Y'}, date("1980-05-12"), date("1980-05-12")), 100);
}

TEST(CircaRangeType, OnlyTheFourLettersInEitherCase) {
  for (const char type : {'Y', 'y', 'M', 'm', 'D', 'd', 'S', 's'}) EXPECT_TRUE(isCircaRangeType(type)) << type;
  for (const char type : {'X', 'h', '\0', ' ', '1'}) EXPECT_FALSE(isCircaRangeType(type)) << int{type};
}

}  // namespace
}  // namespace nlx::plugin
