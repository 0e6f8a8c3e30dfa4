/*
 * DatabaseValue keeps one of five alternatives in a variant, and every accessor first maps the
 * variant's index to a DatabaseType through type(), so the order of the alternatives and the
 * switch in type() must stay in step. The to... functions return nothing rather than a lossy
 * result, and they read text through strict whole-string parsers. convertedTo is built on them,
 * with asString as its conversion to text. Date-times travel as local "YYYY-MM-DD HH:MM:SS" text,
 * written through strftime and read back through mktime.
 */
#include "foundation/port/database_value.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "foundation/port/database_status.h"

namespace nlx {

namespace {

// The local time of `dateTime` as "YYYY-MM-DD HH:MM:SS".
std::string localText(const DateTime& dateTime) { return dateTime.asString("%Y-%m-%d %H:%M:%S"); }

// Reads the digits of text[at, at + count) into `value`; false when any is no digit.
bool readDigits(const std::string& text, std::size_t at, std::size_t count, int& value) {
  // Checked first, so callers may pass positions past a short text; a text too short for the field
  // is simply refused.
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// Accepts exactly "YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS", or the latter followed by "." and one to
// three digits, all read as local time; any other length or separator gives nothing.
std::optional<DateTime> parseLocalTime(const std::string& text) {
  std::tm fields{};
  int year = 0, month = 0, day = 0;
  if (!readDigits(text, 0, 4, year) || text.size() < 10 || text[4] != '-' || !readDigits(text, 5, 2, month) ||
      text[7] != '-' || !readDigits(text, 8, 2, day)) {
    return std::nullopt;
  }
  int hour = 0, minute = 0, second = 0, millis = 0;
  if (text.size() > 10) {
    if (text.size() < 19 || text[10] != ' ' || !readDigits(text, 11, 2, hour) || text[13] != ':' ||
        !readDigits(text, 14, 2, minute) || text[16] != ':' || !readDigits(text, 17, 2, second)) {
      return std::nullopt;
    }
    if (text.size() > 19) {
      // An optional fraction of one to three digits: milliseconds.
      const std::size_t digits = text.size() - 20;
      // A text of exactly 20 characters ends in a bare "." and gives zero digits, which is refused
      // here.
      if (text[19] != '.' || digits < 1 || digits > 3 || !readDigits(text, 20, digits, millis)) return std::nullopt;
      // Scales the fraction to milliseconds: ".5" reads 5 and becomes 500, ".25" becomes 250,
      // ".125" stays 125.
      for (std::size_t i = digits; i < 3; ++i) millis *= 10;
    }
  }
  // Ranges are checked before mktime, which would otherwise carry an hour of 25 into the next day;
  // a seconds field of 60 passes, and a day past the month's end is left to the check after
  // mktime.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  fields.tm_isdst = -1;
  const std::time_t seconds = std::mktime(&fields);
  // mktime normalises out-of-range days (February 30th): such a text is no date.
  if (seconds == static_cast<std::time_t>(-1) || fields.tm_mday != day || fields.tm_mon != month - 1) {
    return std::nullopt;
  }
  // Whole seconds become milliseconds and the fraction is added: 1700000000 seconds with ".5"
  // gives 1700000000500.
  return DateTime(static_cast<DateTime::Millis>(seconds) * 1000 + millis);
}

// `text` read whole as a number, with an optional sign ("+" or "-", not
// both); nullopt when any of it is left over or the number does not fit.
template <class Number>
std::optional<Number> wholeNumber(const std::string& text) {
  // from_chars reads a leading '-' itself but no '+', so one '+' is skipped by hand; the next line
  // then refuses "+-1", which would otherwise read as -1.
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (first != last && *first == '+') ++first;
  if (first == last || (*first == '-' && text[0] == '+')) return std::nullopt;
  Number number = 0;
  const auto [end, error] = std::from_chars(first, last, number);
  if (error != std::errc() || end != last) return std::nullopt;
  return number;
}

}  // namespace

const char* databaseTypeName(DatabaseType type) {
  switch (type) {
    case DatabaseType::Null: return "NULL";
    case DatabaseType::Integer: return "INTEGER";
    case DatabaseType::Double: return "DOUBLE";
    case DatabaseType::Text: return "TEXT";
    case DatabaseType::DateTime: return "DATETIME";
  }
  return "?";
}

DatabaseValue::DatabaseValue(const DateTime& dateTime) {
  if (dateTime.isValid()) value_ = dateTime;
}

DatabaseType DatabaseValue::type() const {
  // The cases follow the order of the variant's alternatives: monostate, int64_t, double,
  // std::string, DateTime.
  switch (value_.index()) {
    case 1: return DatabaseType::Integer;
    case 2: return DatabaseType::Double;
    case 3: return DatabaseType::Text;
    case 4: return DatabaseType::DateTime;
    default: return DatabaseType::Null;
  }
}

std::string DatabaseValue::asString() const {
  switch (type()) {
    case DatabaseType::Null: return {};
    case DatabaseType::Integer: return std::to_string(std::get<int64_t>(value_));
    case DatabaseType::Double: {
      char text[64];
      // to_chars without a format writes the shortest text that reads back as the same double, so
      // 0.1 gives "0.1" and 3.0 gives "3".
      const auto result = std::to_chars(text, text + sizeof text, std::get<double>(value_));
      return std::string(text, result.ptr);
    }
    case DatabaseType::Text: return std::get<std::string>(value_);
    case DatabaseType::DateTime: return localText(std::get<DateTime>(value_));
  }
  return {};
}

const std::string& DatabaseValue::text() const {
  if (type() != DatabaseType::Text) throw DatabaseError(std::string("the text of a ") + databaseTypeName(type()) + " value");
  return std::get<std::string>(value_);
}

std::optional<int64_t> DatabaseValue::toInteger() const {
  switch (type()) {
    case DatabaseType::Integer: return std::get<int64_t>(value_);
    case DatabaseType::Double: {
      const double real = std::get<double>(value_);
      // 2^63 itself does not fit; every double below it that has no fraction does.
      if (std::isfinite(real) && std::trunc(real) == real && real >= -9223372036854775808.0 &&
          real < 9223372036854775808.0) {
        // The checks above leave only integral values in range, so the cast is exact:
        // -9223372036854775808.0 becomes INT64_MIN, while 9.3e18 was refused.
        return static_cast<int64_t>(real);
      }
      return std::nullopt;
    }
    case DatabaseType::Text: return wholeNumber<int64_t>(std::get<std::string>(value_));
    default: return std::nullopt;
  }
}

std::optional<double> DatabaseValue::toDouble() const {
  switch (type()) {
    case DatabaseType::Integer: return static_cast<double>(std::get<int64_t>(value_));
    case DatabaseType::Double: return std::get<double>(value_);
    case DatabaseType::Text: {
      const std::string& text = std::get<std::string>(value_);
      // Records whether any digit was seen, so that texts made only of signs, points or exponent
      // letters, such as "." or "e", are refused before parsing.
      bool digit = false;
      for (const char c : text) {
        if (c >= '0' && c <= '9') {
          digit = true;
        } else if (c != '+' && c != '-' && c != '.' && c != 'e' && c != 'E') {
          return std::nullopt;  // also keeps out "inf" and "nan", which from_chars would read
        }
      }
      if (!digit) return std::nullopt;
      return wholeNumber<double>(text);
    }
    default: return std::nullopt;
  }
}

std::optional<DateTime> DatabaseValue::toDateTime() const {
  switch (type()) {
    case DatabaseType::DateTime: return std::get<DateTime>(value_);
    case DatabaseType::Text: return parseLocalTime(std::get<std::string>(value_));
    default: return std::nullopt;
  }
}

std::optional<DatabaseValue> DatabaseValue::convertedTo(DatabaseType target) const {
  // A null value converts to any type as null, and a value already of the target type comes back
  // unchanged.
  if (isNull() || type() == target) return *this;
  std::optional<DatabaseValue> converted;
  switch (target) {
    // A value that is not null cannot become null: converted stays empty and the result is
    // nothing.
    case DatabaseType::Null: break;
    case DatabaseType::Integer:
      if (const auto integer = toInteger()) converted.emplace(*integer);
      break;
    case DatabaseType::Double:
      if (const auto real = toDouble()) converted.emplace(*real);
      break;
    case DatabaseType::Text: converted.emplace(asString()); break;
    case DatabaseType::DateTime:
      if (const auto dateTime = toDateTime()) converted.emplace(*dateTime);
      break;
  }
  return converted;
}

}  // namespace nlx
