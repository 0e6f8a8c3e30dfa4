#pragma once
// The attributes with which a thread is created: for now its stack reserve.
// A thread hands out a copy (getAttribute) and takes a changed one back
// (setAttribute); the reserve can be set only while the thread has not
// started.

#include <cstddef>

namespace nlx {

class ThreadAttribute {
 public:
  // A reserve of `stackReserve` bytes, settable or not.
  ThreadAttribute(size_t stackReserve, bool canSetStackReserve)
      : stackReserve_(stackReserve), canSetStackReserve_(canSetStackReserve) {}

  bool canSetStackReserveSize() const { return canSetStackReserve_; }
  size_t getStackReserveSize() const { return stackReserve_; }
  // Has an effect only when canSetStackReserveSize().
  void setStackReserveSize(size_t bytes) {
    if (canSetStackReserve_) stackReserve_ = bytes;
  }

 private:
  size_t stackReserve_;
  bool canSetStackReserve_;
};

}  // namespace nlx
