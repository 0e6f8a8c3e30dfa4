#pragma once
// A thread with a stack reserve of its own that keeps the exception it ended
// with, for the thread that joins it to raise again. Worker threads block
// SIGINT and SIGTERM so that only the main thread handles them.

#include <pthread.h>

#include <cstddef>
#include <exception>
#include <functional>

#include "foundation/port/thread_attribute.h"

namespace nlx {

class Thread {
 public:
  enum class State { Initial, Running, Ended };

  explicit Thread(std::function<void()> body);
  ~Thread();  // joins a started thread that was not joined
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // The attributes the thread is created with; the stack reserve can be
  // changed until the thread starts.
  ThreadAttribute getAttribute() const;
  void setAttribute(const ThreadAttribute& attribute);

  // Starts the thread; throws ThreadError when it cannot be created.
  void start();
  // Waits for a started thread to end; does nothing otherwise.
  void join();
  // Rethrows the exception the thread ended with, if any.
  void raise() const;
  State getExecutionState() const;

 private:
  static void* trampoline(void* self);

  std::function<void()> body_;
  size_t stackSize_ = 0;
  pthread_t handle_{};
  bool started_ = false;
  bool joined_ = false;
  std::exception_ptr failure_;
};

}  // namespace nlx
