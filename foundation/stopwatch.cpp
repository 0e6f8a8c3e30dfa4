/*
 * Turns clock readings into microsecond intervals and formats totals in milliseconds, microseconds
 * or nanoseconds; one process-wide clock pointer, null for the steady clock, serves every
 * stopwatch.
 */
#include "foundation/stopwatch.h"

#include <atomic>
#include <chrono>
#include <limits>

namespace nlx {

namespace {

int64_t steadyMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Atomic so a test may swap the clock while other threads are timing.
std::atomic<CStopwatch::Clock> gClock{nullptr};

}  // namespace

void CStopwatch::setClock(Clock clock) { gClock.store(clock); }

int64_t CStopwatch::nowMicros() {
  const Clock clock = gClock.load();
  // Both clocks give milliseconds; times 1000 gives microseconds, e.g. a reading of 5 becomes
  // 5000.
  return (clock != nullptr ? clock() : steadyMillis()) * 1000;
}

void CStopwatch::start() { start_ = nowMicros(); }

int64_t CStopwatch::stop() {
  const int64_t elapsed = nowMicros() - start_;
  total_ += elapsed;
  ++count_;
  return elapsed;
}

std::string CStopwatch::formatDuration(int64_t micros, char unit) {
  int64_t value = micros;
  if (unit == 'm') {
    value = micros / 1000;
  } else if (unit == 'n') {
    // Micros beyond these bounds would overflow when multiplied by 1000, so they are held at the
    // int64 limits instead.
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max() / 1000;
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min() / 1000;
    if (micros > kMax) {
      value = std::numeric_limits<int64_t>::max();
    } else if (micros < kMin) {
      value = std::numeric_limits<int64_t>::min();
    } else {
      value = micros * 1000;
    }
  }
  return std::to_string(value);
}

std::string CStopwatch::totalString(char unit) const { return formatDuration(total_, unit); }

UnicodeString CStopwatch::totalText(char unit) const {
  // Decimal digits and a sign only, so the invariant converter is exact.
  const std::string text = totalString(unit);
  return UnicodeString(text.c_str(), static_cast<int32_t>(text.size()), US_INV);
}

}  // namespace nlx
