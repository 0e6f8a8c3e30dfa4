#include "plugins/common/date_difference.h"

#include <tuple>

namespace nlx::plugin {

namespace {

// The days before each month of a common year.
constexpr int64_t kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

int64_t calendarYear(const DateParts& date) { return int64_t{date.year} + 1900; }

int64_t floorDivide(int64_t value, int64_t divisor) {
  const int64_t quotient = value / divisor;
  return (value % divisor < 0) ? quotient - 1 : quotient;
}

// The leap years from year 1 up to and including `year`, counted back from
// year 0 (as negative) for years before it, so that differences of two
// counts are right for any pair of years.
int64_t leapYearsThrough(int64_t year) {
  return floorDivide(year, 4) - floorDivide(year, 100) + floorDivide(year, 400);
}

// The days of the whole years strictly between `earlier` and `later`.
int64_t daysOfYearsBetween(int64_t earlier, int64_t later) {
  if (later - earlier < 2) return 0;
  const int64_t years = later - earlier - 1;
  return years * 365 + leapYearsThrough(later - 1) - leapYearsThrough(earlier);
}

bool sameDay(const DateParts& a, const DateParts& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day;
}

// The calendar days from `earlier` to `later`, which isDateBefore orders so.
int64_t daysForward(const DateParts& earlier, const DateParts& later) {
  if (earlier.year == later.year) return dayOfYear(later) - dayOfYear(earlier);
  return dayOfYear(later) + daysLeftInYear(earlier) + daysOfYearsBetween(calendarYear(earlier), calendarYear(later));
}

int64_t dayDifference(const DateParts& a, const DateParts& b) {
  if (sameDay(a, b)) return 0;
  return isDateBefore(a, b) ? daysForward(a, b) : -daysForward(b, a);
}

}  // namespace

bool isLeapYear(int64_t calendarYear) {
  return (calendarYear % 4 == 0 && calendarYear % 100 != 0) || calendarYear % 400 == 0;
}

bool isDateBefore(const DateParts& a, const DateParts& b) {
  return std::tie(a.year, a.month, a.day, a.hours, a.minutes, a.seconds) <
         std::tie(b.year, b.month, b.day, b.hours, b.minutes, b.seconds);
}

int64_t dayOfYear(const DateParts& date) {
  if (date.month < 1 || date.month > 12) return 0;
  const int64_t leapDay = date.month > 2 && isLeapYear(calendarYear(date)) ? 1 : 0;
  return kDaysBeforeMonth[date.month - 1] + leapDay + date.day;
}

int64_t daysLeftInYear(const DateParts& date) {
  return (isLeapYear(calendarYear(date)) ? 366 : 365) - dayOfYear(date);
}

bool isDateUnit(char unit) {
  switch (unit) {
    case 'D': case 'd': case 'M': case 'm': case 'S': case 's': case 'Y': case 'y':
      return true;
    default:
      return false;
  }
}

int64_t dateDifference(char unit, const DateParts& a, const DateParts& b) {
  switch (unit) {
    case 'D':
    case 'd':
      return dayDifference(a, b);
    case 'M':
    case 'm':
      return 12 * (int64_t{b.year} - a.year) + (int64_t{b.month} - a.month);
    case 'S':
    case 's':
      return dayDifference(a, b) * 86400 +
             ((int64_t{b.hours} - a.hours) * 60 + (int64_t{b.minutes} - a.minutes)) * 60 +
             (int64_t{b.seconds} - a.seconds);
    case 'Y':
    case 'y':
      return int64_t{b.year} - a.year;
    default:
      return 0;
  }
}

}  // namespace nlx::plugin
