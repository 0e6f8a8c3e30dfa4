#pragma once
// Bounded waits for tests: a test waits for the condition it needs, never a
// fixed time.

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

namespace nlx::testing {

// The moment `seconds` from now.
inline std::chrono::steady_clock::time_point deadlineIn(double seconds) {
  return std::chrono::steady_clock::now() +
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

// Asks `condition` until it holds (true) or `seconds` have passed (false);
// it is asked at least once. The pauses between asks grow from 1 ms to
// 20 ms: a condition about to hold is seen at once, a slow one costs little.
inline bool waitUntil(const std::function<bool()>& condition, double seconds = 30) {
  const auto deadline = deadlineIn(seconds);
  std::chrono::milliseconds pause(1);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace nlx::testing
