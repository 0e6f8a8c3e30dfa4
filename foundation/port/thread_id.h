#pragma once
// The operating system's id of a thread.

#include <cstdint>

namespace nlx {

class ThreadId {
 public:
  // An invalid id.
  ThreadId() = default;

  // The id of the calling thread.
  static ThreadId self();

  bool isValid() const { return id_ != 0; }
  // The numeric id; 0 when invalid.
  uint64_t value() const { return id_; }

  friend bool operator==(const ThreadId&, const ThreadId&) = default;

 private:
  explicit ThreadId(uint64_t id) : id_(id) {}
  uint64_t id_ = 0;
};

}  // namespace nlx
