#include "plugins/common/date_parser.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "foundation/port/date_time.h"

namespace nlx::plugin {
namespace {

DateParts date(int32_t year, int32_t month, int32_t day, int32_t hours = 0, int32_t minutes = 0,
               int32_t seconds = 0) {
  DateParts parts;
  parts.year = year - 1900;
  parts.month = month;
  parts.day = day;
  parts.hours = hours;
  parts.minutes = minutes;
  parts.seconds = seconds;
  return parts;
}

std::string show(const DateParts& d) {
  return std::to_string(d.year + 1900) + "-" + std::to_string(d.month) + "-" + std::to_string(d.day) + " " +
         std::to_string(d.hours) + ":" + std::to_string(d.minutes) + ":" + std::to_string(d.seconds);
}

// Noon on 1 July of `year`, UTC, in DateTime's milliseconds.
DateTime::Millis middleOf(int year) {
  using namespace std::chrono;
  const sys_days day{std::chrono::year{year} / July / 1};
  return duration_cast<milliseconds>((day + hours{12}).time_since_epoch()).count();
}

// The two-digit years of these tests fall in a window around 2026.
class DateParser : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    setCurrentYear(2026);
  }
  void TearDown() override { DateTime::setClock(nullptr); }
  static void setCurrentYear(int year) {
    const DateTime::Millis now = middleOf(year);
    DateTime::setClock([now] { return now; });
  }
};

TEST_F(DateParser, AcceptsEveryLayout) {
  const struct {
    const char* text;
    int status;
    DateParts expected;
  } cases[] = {
      // Three fields, the year first or last in four digits.
      {"2008-01-15", 1, date(2008, 1, 15)},
      {"2008/01/15", 1, date(2008, 1, 15)},
      {"2008.01.15", 1, date(2008, 1, 15)},
      {"2008-1-5", 1, date(2008, 1, 5)},
      {"15/01/2008", 1, date(2008, 1, 15)},
      // Month first unless the first field cannot be a month.
      {"01/02/2008", 1, date(2008, 1, 2)},
      {"31.12.1999", 1, date(1999, 12, 31)},
      // Nothing checks the day against its month.
      {"2008-02-30", 1, date(2008, 2, 30)},
      {"2008-00-00", 2, date(2008, 1, 1)},
      // A four-digit year is taken as written, also below 1000.
      {"0999-01-01", 1, date(999, 1, 1)},
      // Three fields of at most two digits: the middle one decides first...
      {"05/13/12", 1, date(2012, 5, 13)},
      // ...then the first, else month first.
      {"13/05/12", 1, date(2012, 5, 13)},
      {"05/06/12", 1, date(2012, 5, 6)},
      // A first field that cannot be a day is the year.
      {"80/05/12", 1, date(1980, 5, 12)},
      {"00/05/12", 1, date(2000, 5, 12)},
      // A last field that cannot be a day is the year.
      {"12/05/80", 1, date(1980, 12, 5)},
      {"13/05/80", 1, date(1980, 5, 13)},
      {"12/05/00", 1, date(2000, 12, 5)},
      // Two fields.
      {"2008-05", 1, date(2008, 5, 1)},
      {"2008-00", 2, date(2008, 1, 1)},
      {"05-2008", 1, date(2008, 5, 1)},
      {"00-2008", 2, date(2008, 1, 1)},
      {"05-80", 1, date(1980, 5, 1)},
      {"0-80", 2, date(1980, 1, 1)},
      // One field.
      {"80", 1, date(1980, 1, 1)},
      {"2008", 1, date(2008, 1, 1)},
      {"19800512", 1, date(1980, 5, 12)},
      {"05121980", 1, date(1980, 5, 12)},
      {"00001980", 2, date(1980, 1, 1)},
      {"800512", 1, date(1980, 5, 12)},
      {"051280", 1, date(1980, 5, 12)},
      {"001280", 2, date(1980, 1, 12)},
      {"000000", 2, date(2000, 1, 1)},
      // The time of day after a blank: groups of at most two digits.
      {"2008-01-15 10:30:45", 1, date(2008, 1, 15, 10, 30, 45)},
      {"2008-01-15 103045", 1, date(2008, 1, 15, 10, 30, 45)},
      {"2008-01-15 1:2:3", 1, date(2008, 1, 15, 1, 2, 3)},
      {"2008-01-15  at 7.5", 1, date(2008, 1, 15, 7, 5)},
      {"2008-01-15 10::30", 1, date(2008, 1, 15, 10, 30)},
      {"2008-01-15 12345678", 1, date(2008, 1, 15, 12, 34, 56)},
      {"2008-01-15 10:30:45.250", 1, date(2008, 1, 15, 10, 30, 45)},
      {"2008-01-15 noon", 1, date(2008, 1, 15)},
      {"19800512 0930", 1, date(1980, 5, 12, 9, 30)},
      {"2008 -01", 1, date(2008, 1, 1, 1)},
      // A third separator ends the date, and the time is not read.
      {"1-2-3-4", 1, date(2003, 1, 2)},
      {"2008-01-15-99 10:30", 1, date(2008, 1, 15)},
  };
  for (const auto& c : cases) {
    DateParts parsed;
    EXPECT_EQ(parseDate(c.text, parsed), c.status) << c.text;
    EXPECT_EQ(show(parsed), show(c.expected)) << c.text;
  }
}

TEST_F(DateParser, RefusesWhatIsNoDate) {
  const char* const cases[] = {
      "", " 2008", "none", "2008-01-15T10:30",
      // Separators: mixed, doubled, first, last, or not before a digit.
      "2008-01/15", "2008.01-15", "2008--01-15", "-2008", "2008-", "2008-01-15-", "2008-01- 15", "1-2-3-x",
      // Four-digit years below 1000 alone, months above 12, days above 31.
      "0999", "2008-13", "13-2008", "13-80", "2008-13-01", "2008-01-32", "32/13/2008", "991232", "05321980",
      // Field lengths no layout has.
      "1", "123", "20080", "1234567", "123456789", "123-45", "2008-2008", "2008-123", "123-01-15", "1-2-123",
      "1-123-2008",
  };
  for (const char* text : cases) {
    DateParts parsed;
    EXPECT_EQ(parseDate(text, parsed), -1) << text;
  }
}

TEST_F(DateParser, TheTextEndsAtItsFirstNul) {
  DateParts parsed;
  EXPECT_EQ(parseDate(std::string_view("2008-01-15\0garbage", 18), parsed), 1);
  EXPECT_EQ(show(parsed), show(date(2008, 1, 15)));
  EXPECT_EQ(parseDate(std::string_view("2008\0-01", 8), parsed), 1);
  EXPECT_EQ(show(parsed), show(date(2008, 1, 1)));
}

TEST_F(DateParser, FieldValuesSaturateInsteadOfWrapping) {
  // 2^32 + 5 and 2^32 + 1 would wrap to 5 and 1, a day and a month.
  const char* const refused[] = {"2008-01-4294967301", "4294967297-01-2008", "1-4294967301-2",
                                 "2008-01-99999999999999999999"};
  for (const char* text : refused) {
    DateParts parsed;
    EXPECT_EQ(parseDate(text, parsed), -1) << text;
  }
  // Leading zeros add no value however many there are.
  DateParts parsed;
  EXPECT_EQ(parseDate("2008-01-" + std::string(100000, '0') + "15", parsed), 1);
  EXPECT_EQ(show(parsed), show(date(2008, 1, 15)));
  EXPECT_EQ(parseDate("1-" + std::string(100000, '9') + "-2", parsed), -1);
  EXPECT_EQ(parseDate("2008-01-15 " + std::string(100000, 'x'), parsed), 1);
  EXPECT_EQ(show(parsed), show(date(2008, 1, 15)));
}

TEST_F(DateParser, SplitsFieldsAndReadsTheTime) {
  const struct {
    const char* text;
    int count;
    char separator;
    std::size_t start1, length1, start2, length2, start3, length3;
    int32_t hours, minutes, seconds;
  } cases[] = {
      {"2008-01-15 10:30:45", 3, '-', 0, 4, 5, 2, 8, 2, 10, 30, 45},
      {"1/22/333/4444 9", 3, '/', 0, 1, 2, 2, 5, 3, 0, 0, 0},
      {"05.1980", 2, '.', 0, 2, 3, 4, 0, 0, 0, 0, 0},
      {"19800512 0930", 1, 0, 0, 8, 0, 0, 0, 0, 9, 30, 0},
      {" 12", 1, 0, 0, 0, 0, 0, 0, 0, 12, 0, 0},
      {"1-2-3-4", 3, '-', 0, 1, 2, 1, 4, 1, 0, 0, 0},
  };
  for (const auto& c : cases) {
    DateFields fields;
    DateParts time;
    time.day = 9;
    ASSERT_EQ(splitDateFields(c.text, fields, time), c.count) << c.text;
    EXPECT_EQ(fields.count, c.count) << c.text;
    EXPECT_EQ(fields.separator, c.separator) << c.text;
    const std::size_t expected[3][2] = {{c.start1, c.length1}, {c.start2, c.length2}, {c.start3, c.length3}};
    for (int f = 0; f < c.count; ++f) {
      EXPECT_EQ(fields.start[f], expected[f][0]) << c.text << " field " << f;
      EXPECT_EQ(fields.length[f], expected[f][1]) << c.text << " field " << f;
    }
    EXPECT_EQ(time.hours, c.hours) << c.text;
    EXPECT_EQ(time.minutes, c.minutes) << c.text;
    EXPECT_EQ(time.seconds, c.seconds) << c.text;
    EXPECT_EQ(time.day, 9) << "only the time is stored: " << c.text;
  }
  DateFields fields;
  DateParts time;
  for (const char* bad : {"2008-01/15", "2008--01", "/2008", "2008/", "2008/x", "2008x"}) {
    EXPECT_EQ(splitDateFields(bad, fields, time), -1) << bad;
  }
}

TEST_F(DateParser, TwoDigitYearsFallInAWindowAroundTheCurrentYear) {
  const struct {
    int currentYear;
    int32_t twoDigits;
    int32_t calendarYear;
  } cases[] = {
      // From 69 years back to 30 years ahead.
      {2026, 56, 2056}, {2026, 57, 1957}, {2026, 26, 2026}, {2026, 0, 2000}, {2026, 96, 1996}, {2026, 99, 1999},
      {2000, 30, 2030}, {2000, 31, 1931}, {2000, 0, 2000},  {2000, 99, 1999},
      {1999, 29, 2029}, {1999, 30, 1930}, {1999, 99, 1999}, {1999, 0, 2000},
      {2099, 29, 2129}, {2099, 30, 2030},
  };
  for (const auto& c : cases) {
    setCurrentYear(c.currentYear);
    EXPECT_EQ(expandTwoDigitYear(c.twoDigits) + 1900, c.calendarYear) << c.currentYear << " " << c.twoDigits;
  }
  // Every form with a two-digit year uses the window.
  const struct {
    const char* text;
    int32_t twoDigits;
  } forms[] = {{"31", 31},       {"010131", 31},   {"450101", 45},  {"01-31", 31},
               {"01-01-31", 31}, {"45-01-01", 45}, {"01-01-45", 45}};
  for (const int currentYear : {2000, 2050}) {
    setCurrentYear(currentYear);
    for (const auto& form : forms) {
      DateParts parsed;
      EXPECT_EQ(parseDate(form.text, parsed), 1) << form.text;
      EXPECT_EQ(parsed.year + 1900, (currentYear == 2000 ? 1900 : 2000) + form.twoDigits)
          << form.text << " in " << currentYear;
    }
  }
}

TEST_F(DateParser, NormalizeDate) {
  const struct {
    int32_t day, month;
    int result;
    int32_t dayAfter, monthAfter;
  } cases[] = {
      {15, 1, 1, 15, 1}, {31, 12, 1, 31, 12}, {0, 5, 2, 1, 5},   {5, 0, 2, 5, 1},
      {0, 0, 2, 1, 1},   {32, 1, -1, 32, 1},  {1, 13, -1, 1, 13}, {-1, 5, -1, -1, 5}, {5, -1, -1, 5, -1},
  };
  for (const auto& c : cases) {
    DateParts d = date(2008, c.month, c.day);
    EXPECT_EQ(normalizeDate(d), c.result) << c.day << "." << c.month;
    EXPECT_EQ(d.day, c.dayAfter) << c.day << "." << c.month;
    EXPECT_EQ(d.month, c.monthAfter) << c.day << "." << c.month;
  }
}

TEST_F(DateParser, TextAndStringFormsAnswerZeroForEveryDate) {
  DateParts parsed;
  EXPECT_EQ(parseDateText(parsed, "2008-01-15"), 0);
  EXPECT_EQ(show(parsed), show(date(2008, 1, 15)));
  EXPECT_EQ(parseDateText(parsed, "2008-00"), 0);
  EXPECT_EQ(parseDateText(parsed, "none"), -1);
  EXPECT_EQ(parseDateString(parsed, icu::UnicodeString(u"15/01/2008 10:30")), 0);
  EXPECT_EQ(show(parsed), show(date(2008, 1, 15, 10, 30)));
  EXPECT_EQ(parseDateString(parsed, icu::UnicodeString(u"2008-00")), 0);
  EXPECT_EQ(parseDateString(parsed, icu::UnicodeString()), -1);
  // Digits of other scripts are no digits here.
  EXPECT_EQ(parseDateString(parsed, icu::UnicodeString(u"\uFF12\uFF10\uFF10\uFF18")), -1);
  EXPECT_EQ(parseDateString(parsed, icu::UnicodeString(u"2008-01-15 \u00E0 10h30")), 0);
  EXPECT_EQ(show(parsed), show(date(2008, 1, 15, 10, 30)));
}

}  // namespace
}  // namespace nlx::plugin
