#pragma once
// Calendar arithmetic on DateParts: leap years, the day of the year, the
// order of two dates and their difference in days, months, seconds or
// years. Every count is exact for any field values: the arithmetic runs in
// 64 bits and whole years are counted by formula, so neither wide spans nor
// extreme years cost time or wrap.

#include <cstdint>

#include "plugins/common/date_parts.h"

namespace nlx::plugin {

// True for a Gregorian leap year: divisible by 4 and not by 100, or by 400.
// Takes the calendar year, not the stored one.
bool isLeapYear(int64_t calendarYear);

// True when `a` is strictly earlier than `b`, comparing year, month, day,
// hours, minutes and seconds in this order.
bool isDateBefore(const DateParts& a, const DateParts& b);

// The days of the months before the date's month plus its day; 0 when the
// month is not 1 to 12. A day beyond its month counts on into the next.
int64_t dayOfYear(const DateParts& date);

// 366 in a leap year, else 365, minus dayOfYear.
int64_t daysLeftInYear(const DateParts& date);

// Whether dateDifference counts in `unit`: 'D', 'M', 'S' or 'Y', either case.
bool isDateUnit(char unit);

// The difference from `a` to `b`, positive when `b` is later, in the unit
// `unit` (either case): 'D' calendar days (times of day ignored), 'M' months
// (days ignored), 'S' seconds (the days and the times of day), 'Y' years
// (months and days ignored). Any other unit answers 0.
int64_t dateDifference(char unit, const DateParts& a, const DateParts& b);

}  // namespace nlx::plugin
