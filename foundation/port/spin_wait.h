#pragma once
// A short busy wait before a thread blocks. Handing a message from one
// thread to another costs two wake-ups of a blocked thread, each of which
// can take tens of microseconds; when the other side is expected to answer
// within about that time, watching a flag for a moment is cheaper.

#include <chrono>

namespace nlx {

// The longest a thread spins before it blocks.
inline constexpr std::chrono::microseconds kSpinBeforeBlocking{3};

// Calls `ready` until it answers true or `limit` has passed; answers the
// last answer of `ready`.
template <class Ready>
bool spinUntil(Ready ready, std::chrono::microseconds limit = kSpinBeforeBlocking) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (ready()) return true;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    if (std::chrono::steady_clock::now() >= deadline) return ready();
  }
}

}  // namespace nlx
