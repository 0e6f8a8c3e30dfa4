#pragma once
// Gives a thread that has not started a stack reserve of at least 2 MiB,
// whatever the platform's default reserve is.

#include <concepts>
#include <cstddef>

#include "foundation/port/thread_attribute.h"

namespace nlx {

inline constexpr size_t kMinThreadStackReserve = 2097152;

// A thread whose attributes can be read and written back.
template <class Thread>
concept ThreadWithAttribute = requires(Thread& thread, const ThreadAttribute& attribute) {
  { thread.getAttribute() } -> std::convertible_to<ThreadAttribute>;
  thread.setAttribute(attribute);
};

// When the reserve in `attribute` can be set: raises it to
// kMinThreadStackReserve if it is smaller, logs "Thread Stack Size [%u]" at
// DBUG with the resulting reserve and returns true. Otherwise changes and
// logs nothing and returns false.
bool ensureStackReserve(ThreadAttribute& attribute);

// ensureStackReserve on the thread's attributes, written back to the thread
// when the reserve can be set.
template <ThreadWithAttribute Thread>
void ensureThreadStack(Thread& thread) {
  ThreadAttribute attribute = thread.getAttribute();
  if (ensureStackReserve(attribute)) thread.setAttribute(attribute);
}

}  // namespace nlx
