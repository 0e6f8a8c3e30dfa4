#pragma once
// A point in time with millisecond precision, or the invalid sentinel.
//
// The current time comes from a process-wide clock that tests may replace,
// so that time-dependent behaviour (log rotation by age, configuration
// re-reads) can be driven without sleeping.

#include <cstdint>
#include <functional>
#include <string>

namespace nlx {

class DateTime {
 public:
  // Milliseconds since 1970-01-01 00:00:00 UTC.
  using Millis = int64_t;
  using Clock = std::function<Millis()>;

  // The invalid sentinel.
  DateTime() = default;
  explicit DateTime(Millis ms) : ms_(ms), valid_(true) {}

  // The current time of the process clock.
  static DateTime currentTime();

  // Replaces the process clock; an empty function restores the system clock.
  // Not synchronised: tests set it before the code under test runs.
  static void setClock(Clock clock);

  bool isValid() const { return valid_; }
  // Milliseconds since the epoch; 0 for the invalid sentinel.
  Millis milliseconds() const { return valid_ ? ms_ : 0; }

  // strftime-style text of the local time; empty for the invalid sentinel.
  std::string asString(const char* format) const;

  friend bool operator==(const DateTime&, const DateTime&) = default;

 private:
  Millis ms_ = 0;
  bool valid_ = false;
};

}  // namespace nlx
