/*
 * Reads the current time from a replaceable process-wide clock, falling back to the system clock
 * when none is set, and formats a time as local time through localtime_r and strftime.
 */
#include "foundation/port/date_time.h"

#include <chrono>
#include <ctime>

namespace nlx {

namespace {

DateTime::Clock& processClock() {
  static DateTime::Clock clock;
  return clock;
}

}  // namespace

DateTime DateTime::currentTime() {
  const Clock& clock = processClock();
  if (clock) return DateTime(clock());
  auto now = std::chrono::system_clock::now();
  return DateTime(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
}

void DateTime::setClock(Clock clock) { processClock() = std::move(clock); }

std::string DateTime::asString(const char* format) const {
  if (!valid_) return {};
  // Floor division so that times before the epoch land in the right second.
  Millis seconds = ms_ / 1000;
  // For -1 ms, -1 / 1000 is 0 and -1 % 1000 is -1, so seconds becomes -1.
  if (ms_ % 1000 < 0) --seconds;
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return {};
  char buffer[256];
  size_t n = std::strftime(buffer, sizeof buffer, format, &local);
  return std::string(buffer, n);
}

}  // namespace nlx
