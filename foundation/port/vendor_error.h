#pragma once
// Errors of the platform layer itself (threads, queues, counted pointers).
// The sender reports them as "RW Exception: %s".

#include <stdexcept>
#include <string>

namespace nlx {

class VendorError : public std::runtime_error {
 public:
  explicit VendorError(const std::string& text) : std::runtime_error(text) {}
};

// A counted pointer was dereferenced while empty.
class InvalidPointerError : public VendorError {
 public:
  InvalidPointerError() : VendorError("Invalid pointer") {}
};

// A write into a closed queue, or a read from a closed and empty one.
class QueueClosedError : public VendorError {
 public:
  QueueClosedError() : VendorError("Queue is closed") {}
};

// The exception a thread ended with, carried to the thread that joins it.
class ThreadError : public VendorError {
 public:
  using VendorError::VendorError;
};

// A wait given up because the caller's stop condition came true (the run is
// being shut down): not a failure of the operation itself.
class OperationAbortedError : public VendorError {
 public:
  using VendorError::VendorError;
};

}  // namespace nlx
