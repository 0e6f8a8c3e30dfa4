#pragma once
// One value that travels to or from a database: null, or an integer, a
// double, a text or a date-time. Values convert between these types only
// where nothing is lost, so that a caller can tell a rejected conversion
// from a converted one.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "foundation/port/date_time.h"

namespace nlx {

// The types a value, a buffer or a result column can have.
enum class DatabaseType { Null, Integer, Double, Text, DateTime };

// The name of `type` in upper case ("NULL", "INTEGER", "DOUBLE", "TEXT", "DATETIME").
const char* databaseTypeName(DatabaseType type);

class DatabaseValue {
 public:
  // The null value.
  DatabaseValue() = default;
  explicit DatabaseValue(int64_t integer) : value_(integer) {}
  explicit DatabaseValue(double real) : value_(real) {}
  // Text is taken as bytes (UTF-8 or the default code page, as the caller writes it).
  explicit DatabaseValue(std::string text) : value_(std::move(text)) {}
  explicit DatabaseValue(const char* text) : value_(std::string(text)) {}
  // An invalid date-time is taken as null.
  explicit DatabaseValue(const DateTime& dateTime);

  DatabaseType type() const;
  bool isNull() const { return type() == DatabaseType::Null; }

  // The value as text: empty for null, an integer in decimal, a double in the
  // shortest form that reads back as the same double ("1.5", "3", "1e+300"),
  // a date-time as local "YYYY-MM-DD HH:MM:SS", a text as it is.
  std::string asString() const;
  // The text of a TEXT value; throws DatabaseError for any other type.
  const std::string& text() const;

  // The value as an integer: an integer as it is; a double without a
  // fraction that fits; a text that is wholly an optional sign and decimal
  // digits and fits. Nothing otherwise (null included).
  std::optional<int64_t> toInteger() const;
  // The value as a double: an integer or a double; a text that is wholly a
  // decimal number (optional sign, digits, an optional fraction and
  // exponent). Nothing otherwise (null included).
  std::optional<double> toDouble() const;
  // The value as a date-time: a date-time as it is; a text of the local
  // time "YYYY-MM-DD HH:MM:SS" or "YYYY-MM-DD". Nothing otherwise.
  std::optional<DateTime> toDateTime() const;

  // The value converted to `type` as the to... functions above convert it,
  // and any value to text as asString() writes it; null stays null. Nothing
  // when the conversion is not possible.
  std::optional<DatabaseValue> convertedTo(DatabaseType type) const;

  friend bool operator==(const DatabaseValue&, const DatabaseValue&) = default;

 private:
  std::variant<std::monostate, int64_t, double, std::string, DateTime> value_;
};

// A column of a result: its name as the database reports it, and the type
// its values are read as.
struct DatabaseColumn {
  std::string name;
  DatabaseType type = DatabaseType::Text;

  friend bool operator==(const DatabaseColumn&, const DatabaseColumn&) = default;
};

// One row of a result, a value per column in column order.
using DatabaseRow = std::vector<DatabaseValue>;

}  // namespace nlx
