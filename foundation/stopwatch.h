#pragma once
// A stopwatch that sums the intervals it measures, in microseconds. It reads
// a steady clock in whole milliseconds, so every interval is a multiple of
// 1000 and a run shorter than the clock's step may measure 0.

#include <cstdint>
#include <string>

#include <unicode/unistr.h>

namespace nlx {

using icu::UnicodeString;

class CStopwatch {
 public:
  // Milliseconds of a clock that never goes back.
  using Clock = int64_t (*)();

  // Start, total and count 0.
  CStopwatch() = default;

  // Replaces the clock of every stopwatch; null restores the steady clock.
  // Tests set it before the code under test runs.
  static void setClock(Clock clock);

  // Notes the current time as the start of an interval.
  void start();
  // Ends the interval: returns its length in microseconds and adds it to the
  // total, and one to the count.
  int64_t stop();

  int64_t total() const { return total_; }
  uint32_t count() const { return count_; }

  // `micros` in decimal, as milliseconds for unit 'm' (fractions dropped), as
  // nanoseconds for 'n' (held at the int64 limits), as microseconds for any
  // other unit.
  static std::string formatDuration(int64_t micros, char unit);
  // formatDuration of the total.
  std::string totalString(char unit) const;
  UnicodeString totalText(char unit) const;

 private:
  static int64_t nowMicros();

  int64_t start_ = 0;
  int64_t total_ = 0;
  uint32_t count_ = 0;
};

}  // namespace nlx
