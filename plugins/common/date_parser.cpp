#include "plugins/common/date_parser.h"

#include <charconv>
#include <climits>
#include <string>

#include "foundation/port/date_time.h"
#include "foundation/text.h"

namespace nlx::plugin {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isSeparator(char c) { return c == '-' || c == '.' || c == '/'; }

// The value of `length` digits from `start`, saturating at INT32_MAX.
int32_t digitsValue(std::string_view text, std::size_t start, std::size_t length) {
  int64_t value = 0;
  for (std::size_t i = start; i < start + length; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > INT32_MAX) return INT32_MAX;
  }
  return static_cast<int32_t>(value);
}

// Reads up to three groups of at most two digits (hours, minutes, seconds)
// after whatever precedes the first digit. A character that is no digit ends
// a group, and so does a third digit in a row, which starts the next one.
void readTimeOfDay(std::string_view text, DateParts& time) {
  int32_t* const groups[] = {&time.hours, &time.minutes, &time.seconds};
  int group = 0;
  int digits = 0;
  for (const char c : text) {
    if (!isDigit(c)) {
      if (digits > 0) ++group;
      digits = 0;
      continue;
    }
    if (digits == 2) {
      ++group;
      digits = 0;
    }
    if (group == 3) return;
    *groups[group] = (digits == 0 ? 0 : *groups[group] * 10) + (c - '0');
    ++digits;
  }
}

int32_t calendarYearNow() {
  const std::string year = DateTime::currentTime().asString("%Y");
  int32_t value = 0;
  std::from_chars(year.data(), year.data() + year.size(), value);
  return value;
}

// The fields of a date stored in one go.
int storeDate(DateParts& date, int32_t year, int32_t month, int32_t day) {
  date.year = year;
  date.month = month;
  date.day = day;
  return normalizeDate(date);
}

// A four-digit year field as stored: the calendar year minus 1900.
int32_t fourDigitYear(int32_t value) { return value - 1900; }

// YY, YYYY, YYMMDD or MMDDYY, MMDDYYYY or YYYYMMDD.
int parseOneField(std::string_view text, const DateFields& fields, DateParts& date) {
  const std::size_t length = fields.length[0];
  const auto piece = [&](std::size_t index) { return digitsValue(text, index * 2, 2); };
  switch (length) {
    case 2:
      date.year = expandTwoDigitYear(piece(0));
      date.month = 1;
      date.day = 1;
      return 1;
    case 4: {
      const int32_t value = digitsValue(text, 0, 4);
      if (value < 1000) return -1;
      date.year = fourDigitYear(value);
      date.month = 1;
      date.day = 1;
      return 1;
    }
    case 6: {
      const int32_t p1 = piece(0), p2 = piece(1), p3 = piece(2);
      if (p2 > 31) return -1;
      if ((p1 == 0 || p1 > 12) && p3 <= 31) return storeDate(date, expandTwoDigitYear(p1), p2, p3);
      if (p3 > 12 && p1 > 31) return -1;
      return storeDate(date, expandTwoDigitYear(p3), p1, p2);
    }
    case 8: {
      const int32_t p1 = piece(0), p2 = piece(1), p3 = piece(2), p4 = piece(3);
      if (p1 <= 12 && p2 <= 31) return storeDate(date, fourDigitYear(digitsValue(text, 4, 4)), p1, p2);
      if (p3 > 12 || p4 > 31) return -1;
      return storeDate(date, fourDigitYear(digitsValue(text, 0, 4)), p3, p4);
    }
    default:
      return -1;
  }
}

// YYYY-MM, MM-YYYY or MM-YY, on the first of the month.
int parseTwoFields(int32_t x, std::size_t nx, int32_t y, std::size_t ny, DateParts& date) {
  if ((nx == 4 && ny <= 2) || (ny == 4 && nx <= 2)) {
    const int32_t year = nx == 4 ? x : y;
    const int32_t month = nx == 4 ? y : x;
    date.year = fourDigitYear(year);
    date.day = 1;
    if (month > 12) return -1;
    if (month == 0) {
      date.month = 1;
      return 2;
    }
    date.month = month;
    return 1;
  }
  if (nx <= 2 && ny <= 2) return storeDate(date, expandTwoDigitYear(y), x, 1);
  return -1;
}

bool isDayNumber(int32_t value) { return value >= 1 && value <= 31; }
bool canOnlyBeDay(int32_t value) { return value >= 13 && value <= 31; }

// The three-field layouts, guessing the order of day and month from the values.
int parseThreeFields(int32_t x, std::size_t nx, int32_t y, std::size_t ny, int32_t z, std::size_t nz,
                     DateParts& date) {
  if (nx == 4 && ny <= 2) return storeDate(date, fourDigitYear(x), y, z);
  if (nz == 4 && ny <= 2) {
    if (canOnlyBeDay(x)) return storeDate(date, fourDigitYear(z), y, x);
    return storeDate(date, fourDigitYear(z), x, y);
  }
  if (nx >= 3 || nz >= 3) return -1;
  if (isDayNumber(z) && isDayNumber(x)) {
    const int32_t year = expandTwoDigitYear(z);
    if (canOnlyBeDay(y)) return storeDate(date, year, x, y);
    if (canOnlyBeDay(x)) return storeDate(date, year, y, x);
    return storeDate(date, year, x, y);
  }
  if (isDayNumber(z)) return storeDate(date, expandTwoDigitYear(x), y, z);
  const int32_t year = expandTwoDigitYear(z);
  if (x <= 12) return storeDate(date, year, x, y);
  return storeDate(date, year, y, x);
}

}  // namespace

int splitDateFields(std::string_view text, DateFields& fields, DateParts& time) {
  fields = DateFields{};
  fields.count = 1;
  std::size_t i = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ') break;
    if (isDigit(c)) {
      ++fields.length[fields.count - 1];
      continue;
    }
    if (!isSeparator(c) || (fields.separator != 0 && c != fields.separator)) return -1;
    // Not first, and followed by a digit: so neither last nor doubled.
    if (i == 0 || i + 1 == text.size() || !isDigit(text[i + 1])) return -1;
    fields.separator = c;
    if (fields.count == 3) return 3;
    fields.start[fields.count++] = i + 1;
  }
  readTimeOfDay(text.substr(i), time);
  return fields.count;
}

int32_t expandTwoDigitYear(int32_t twoDigitYear) {
  const int64_t current = calendarYearNow();
  // The first year of the century holding the current year; centuries
  // begin at 1900, 2000 and so on.
  int64_t offset = current - 1900;
  offset -= ((offset % 100) + 100) % 100;
  int64_t century = 1900 + offset;
  int64_t distance = current - (century + twoDigitYear);
  if (distance < 0) {
    century -= 100;
    distance += 100;
  }
  const int64_t year = distance >= 70 ? century + 100 + twoDigitYear : century + twoDigitYear;
  return static_cast<int32_t>(year - 1900);
}

int normalizeDate(DateParts& date) {
  if (date.day < 0 || date.day > 31 || date.month < 0 || date.month > 12) return -1;
  if (date.day >= 1 && date.month >= 1) return 1;
  if (date.day == 0) date.day = 1;
  if (date.month == 0) date.month = 1;
  return 2;
}

int parseDate(std::string_view text, DateParts& date) {
  date = DateParts{};
  text = text.substr(0, text.find('\0'));
  DateFields fields;
  const int count = splitDateFields(text, fields, date);
  if (count < 0) return -1;
  const auto value = [&](int f) { return digitsValue(text, fields.start[f], fields.length[f]); };
  switch (count) {
    case 1:
      return parseOneField(text, fields, date);
    case 2:
      return parseTwoFields(value(0), fields.length[0], value(1), fields.length[1], date);
    default:
      return parseThreeFields(value(0), fields.length[0], value(1), fields.length[1], value(2), fields.length[2],
                              date);
  }
}

int parseDateText(DateParts& date, std::string_view text) { return parseDate(text, date) > 0 ? 0 : -1; }

int parseDateString(DateParts& date, const icu::UnicodeString& text) {
  return parseDateText(date, toUtf8String(text));
}

}  // namespace nlx::plugin
