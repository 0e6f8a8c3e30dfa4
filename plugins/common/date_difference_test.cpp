/*
 * Checks the date arithmetic three ways: against hand-worked examples, against std::chrono's
 * calendar over every pair of a set of dates, and at the limits of the 32-bit fields. Dates are
 * built either from a calendar year, which date stores minus 1900 as DateParts expects, or from a
 * raw stored year, which storedYear keeps unchanged so tests can reach INT32_MIN and INT32_MAX.
 * Each table-driven test runs every row and reports the failing ones with their fields, so one bad
 * row does not hide the others.
 */
#include "plugins/common/date_difference.h"

#include <chrono>
#include <climits>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace nlx::plugin {
namespace {

// Takes the calendar year in 64 bits and stores it minus 1900, so date(2000, 2, 28) holds year
// 100; the times default to midnight.
DateParts date(int64_t year, int32_t month, int32_t day, int32_t hours = 0, int32_t minutes = 0,
               int32_t seconds = 0) {
  DateParts parts;
  parts.year = static_cast<int32_t>(year - 1900);
  parts.month = month;
  parts.day = day;
  parts.hours = hours;
  parts.minutes = minutes;
  parts.seconds = seconds;
  return parts;
}

// Keeps `year` without the 1900 offset, which lets a test reach both ends of the int32 range that
// date cannot express.
DateParts storedYear(int32_t year, int32_t month = 1, int32_t day = 1) {
  DateParts parts;
  parts.year = year;
  parts.month = month;
  parts.day = day;
  return parts;
}

// The 1600 to 2000 row spans exactly one 400-year cycle with 97 leap years, 400 * 365 + 97 =
// 146097 days, which checks the formula for whole years between.
TEST(DateDifference, Examples) {
  const struct {
    char unit;
    DateParts a, b;
    int64_t difference;
  } cases[] = {
      // Leap years by the century rule.
      {'D', date(2000, 2, 28), date(2000, 3, 1), 2},
      {'D', date(1900, 2, 28), date(1900, 3, 1), 1},
      {'D', date(2004, 2, 28), date(2004, 3, 1), 2},
      {'D', date(2001, 2, 28), date(2001, 3, 1), 1},
      // Across the end of a year, both ways.
      {'D', date(1999, 12, 31), date(2000, 1, 1), 1},
      {'D', date(2000, 1, 1), date(1999, 12, 31), -1},
      {'d', date(1999, 12, 31), date(2000, 1, 1), 1},
      // Whole years between: 1900 is common, 2000 a leap year.
      {'D', date(1899, 12, 31), date(1901, 1, 1), 366},
      {'D', date(1999, 12, 31), date(2001, 1, 1), 367},
      {'D', date(1600, 1, 1), date(2000, 1, 1), 146097},
      // Month ends; the time of day does not count.
      {'D', date(2008, 1, 31), date(2008, 3, 1), 30},
      {'D', date(2008, 1, 15, 23, 59, 59), date(2008, 1, 15), 0},
      {'D', date(2008, 1, 15, 23, 59, 59), date(2008, 1, 16), 1},
      // A day beyond its month counts on into the next: 31 February 2008 is 2 March.
      {'D', date(2008, 2, 31), date(2008, 3, 2), 0},
      {'D', date(2008, 2, 31), date(2008, 3, 1), -1},
      // Months ignore days; years ignore months and days.
      {'M', date(2008, 1, 31), date(2008, 2, 1), 1},
      {'m', date(2008, 2, 1), date(2008, 1, 31), -1},
      {'M', date(2007, 11, 30), date(2009, 2, 1), 15},
      {'Y', date(2008, 12, 31), date(2009, 1, 1), 1},
      {'y', date(2009, 1, 1), date(2008, 12, 31), -1},
      {'Y', date(1980, 1, 1), date(1980, 12, 31), 0},
      // Seconds: the days, then the time of day.
      {'S', date(2008, 1, 1), date(2008, 1, 2, 0, 0, 1), 86401},
      {'s', date(2008, 1, 2, 0, 0, 1), date(2008, 1, 1), -86401},
      {'S', date(2008, 1, 1, 10, 30, 45), date(2008, 1, 1, 9, 31, 50), -3535},
      {'S', date(2008, 3, 1, 0, 0, 0), date(2008, 2, 29, 23, 59, 59), -1},
      // Other units answer 0.
      {'X', date(1980, 1, 1), date(2008, 1, 1), 0},
      {'\0', date(1980, 1, 1), date(2008, 1, 1), 0},
  };
  for (const auto& c : cases) {
    // The message prints stored years, so 2000 shows as 100.
    EXPECT_EQ(dateDifference(c.unit, c.a, c.b), c.difference)
        << c.unit << " " << c.a.year << "-" << c.a.month << "-" << c.a.day << " to " << c.b.year << "-" << c.b.month
        << "-" << c.b.day;
  }
}

// Days and seconds agree with the standard library's calendar over every
// pair of a set of dates that holds month ends, leap days and century years.
TEST(DateDifference, DaysAndSecondsMatchTheCalendar) {
  // Pairs each DateParts with the same calendar day as a std::chrono::sys_days, whose difference
  // gives the expected day count.
  struct Dated {
    DateParts parts;
    std::chrono::sys_days day;
  };
  std::vector<Dated> dates;
  int hour = 0;
  // 1700, 1900 and 2100 are common century years and 1600, 2000 and 2400 leap ones. With the 1st,
  // the 28th and the last of each month, this makes 14 * 12 * 3 = 504 dates and 254016 ordered
  // pairs, each date with itself included.
  for (const int year : {1600, 1699, 1700, 1899, 1900, 1901, 1999, 2000, 2001, 2003, 2004, 2024, 2100, 2400}) {
    for (unsigned month = 1; month <= 12; ++month) {
      const std::chrono::year_month_day_last last{std::chrono::year{year} / std::chrono::month{month} /
                                                  std::chrono::last};
      for (const unsigned day : {1u, 28u, static_cast<unsigned>(last.day())}) {
        const std::chrono::year_month_day ymd{std::chrono::year{year}, std::chrono::month{month},
                                              std::chrono::day{day}};
        // Steps the hour by 7 modulo 24 from one date to the next, so neighbouring dates differ in
        // time and the seconds check meets negative time-of-day differences. Minutes are twice the
        // hour and seconds equal it, which keeps both in range.
        hour = (hour + 7) % 24;
        dates.push_back({date(year, static_cast<int32_t>(month), static_cast<int32_t>(day), hour, hour * 2, hour),
                         std::chrono::sys_days{ymd}});
      }
    }
  }
  int wrong = 0;
  for (const Dated& a : dates) {
    for (const Dated& b : dates) {
      // chrono counts only the calendar dates, which matches 'D' ignoring the time of day.
      const int64_t days = (b.day - a.day).count();
      const int64_t seconds = days * 86400 + ((b.parts.hours - a.parts.hours) * 60 +
                                              (b.parts.minutes - a.parts.minutes)) * 60 +
                              (b.parts.seconds - a.parts.seconds);
      if (dateDifference('D', a.parts, b.parts) != days || dateDifference('S', a.parts, b.parts) != seconds) {
        // Reports at most five failing pairs so a systematic error does not flood the output,
        // while the final count still includes every failure.
        if (++wrong <= 5) {
          ADD_FAILURE() << a.parts.year + 1900 << "-" << a.parts.month << "-" << a.parts.day << " to "
                        << b.parts.year + 1900 << "-" << b.parts.month << "-" << b.parts.day << ": "
                        << dateDifference('D', a.parts, b.parts) << " days, expected " << days;
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0) << " of " << dates.size() * dates.size() << " pairs";
}

TEST(DateDifference, WideSpansNeitherWrapNorTakeTime) {
  // 80 years in seconds exceed 32 bits.
  EXPECT_EQ(dateDifference('S', date(1950, 1, 1), date(2030, 1, 1)), int64_t{29220} * 86400);
  EXPECT_EQ(dateDifference('S', date(2030, 1, 1), date(1950, 1, 1)), -int64_t{29220} * 86400);
  // Every 400 years hold 146097 days, from the first stored year on as well.
  constexpr int64_t kCycles = (int64_t{INT32_MAX} - INT32_MIN) / 400;
  const DateParts first = storedYear(INT32_MIN);
  const DateParts last = storedYear(static_cast<int32_t>(INT32_MIN + kCycles * 400));
  EXPECT_EQ(dateDifference('D', first, last), kCycles * 146097);
  EXPECT_EQ(dateDifference('D', last, first), -kCycles * 146097);
  EXPECT_EQ(dateDifference('S', first, last), kCycles * 146097 * 86400);
  // The extreme years and fields.
  const DateParts lowest = storedYear(INT32_MIN, 1, 1);
  DateParts highest = storedYear(INT32_MAX, 12, 31);
  // INT32_MAX - INT32_MIN equals UINT32_MAX, which fits only once widened to 64 bits; the month
  // count adds 12 - 1 = 11.
  EXPECT_EQ(dateDifference('Y', lowest, highest), int64_t{UINT32_MAX});
  EXPECT_EQ(dateDifference('M', lowest, highest), int64_t{UINT32_MAX} * 12 + 11);
  EXPECT_EQ(dateDifference('M', highest, lowest), -(int64_t{UINT32_MAX} * 12 + 11));
  // low is the same day as highest, so the day term is zero and only the extreme time fields
  // count.
  highest.hours = highest.minutes = highest.seconds = INT32_MAX;
  const DateParts low = storedYear(INT32_MAX, 12, 31);
  EXPECT_EQ(dateDifference('S', low, highest), (int64_t{INT32_MAX} * 60 + INT32_MAX) * 60 + INT32_MAX);
  highest.day = INT32_MAX;
  // Calendar year INT32_MAX + 1900 is odd and therefore common. Its day of year is 334 + INT32_MAX
  // against 334 + 31 = 365 for low, a difference of INT32_MAX - 31.
  EXPECT_EQ(dateDifference('D', low, highest), int64_t{INT32_MAX} - 31);
}

// Zero and negative years rely on C++'s truncating %, whose remainder is zero exactly when the
// year is divisible, whatever the sign. INT32_MIN + 1900 = -2147481748 is divisible by 4 and not
// by 100, so it is a leap year.
TEST(DateDifference, LeapYears) {
  const struct {
    int64_t year;
    bool leap;
  } cases[] = {{2000, true},  {1900, false}, {2004, true},  {2001, false}, {2400, true}, {2100, false},
               {1600, true},  {0, true},     {-4, true},    {-100, false}, {-400, true},
               {int64_t{INT32_MAX} + 1900, false}, {int64_t{INT32_MIN} + 1900, true}};
  for (const auto& c : cases) EXPECT_EQ(isLeapYear(c.year), c.leap) << c.year;
}

// 2001-02-31 counts on into March, 31 + 31 = 62, leaving 365 - 62 = 303. A month outside 1 to 12
// gives day 0 and so the full year left, and day INT32_MAX makes the days left negative.
TEST(DateDifference, DayOfYearAndDaysLeft) {
  const struct {
    DateParts date;
    int64_t dayOfYear, daysLeft;
  } cases[] = {
      {date(2000, 1, 1), 1, 365},     {date(2001, 1, 1), 1, 364},     {date(2000, 3, 1), 61, 305},
      {date(1900, 3, 1), 60, 305},    {date(2000, 12, 31), 366, 0},   {date(2001, 12, 31), 365, 0},
      {date(2001, 2, 31), 62, 303},   {date(2001, 13, 1), 0, 365},    {date(2000, 0, 5), 0, 366},
      {date(2001, -1, 5), 0, 365},    {date(2001, 12, INT32_MAX), 334 + int64_t{INT32_MAX}, 31 - int64_t{INT32_MAX}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dayOfYear(c.date), c.dayOfYear) << c.date.year << "-" << c.date.month << "-" << c.date.day;
    EXPECT_EQ(daysLeftInYear(c.date), c.daysLeft) << c.date.year << "-" << c.date.month << "-" << c.date.day;
  }
}

// Each case runs in both orders, and equal dates come before neither. Every other row differs from
// base at one field level, landing on either side of it, so 2007-12-31 23:59:59 is earlier on the
// year alone despite its larger later fields.
TEST(DateDifference, IsDateBeforeComparesFromTheYearDown) {
  const DateParts base = date(2008, 6, 15, 12, 30, 30);
  const struct {
    DateParts other;
    bool baseBefore, otherBefore;
  } cases[] = {
      {base, false, false},
      {date(2009, 1, 1), true, false},
      {date(2007, 12, 31, 23, 59, 59), false, true},
      {date(2008, 7, 1), true, false},
      {date(2008, 5, 31, 23), false, true},
      {date(2008, 6, 16), true, false},
      {date(2008, 6, 15, 13), true, false},
      {date(2008, 6, 15, 12, 29, 59), false, true},
      {date(2008, 6, 15, 12, 30, 31), true, false},
      {date(2008, 6, 15, 12, 30, 29), false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isDateBefore(base, c.other), c.baseBefore);
    EXPECT_EQ(isDateBefore(c.other, base), c.otherBefore);
  }
}

}  // namespace
}  // namespace nlx::plugin
