#pragma once
// How the database interface reports a failure: a status that says what went
// wrong and, when the product said so, its own error number and messages; an
// error handler that the caller installs to see every failure; and the one
// exception of the interface, for a caller's misuse.

#include <cstdint>
#include <functional>
#include <string>

#include "foundation/port/vendor_error.h"

namespace nlx {

enum class DatabaseStatusCode {
  Ok,
  ModuleNotLoaded,  // the access module could not be loaded, or is no access module
  NotConnected,     // the connection is closed, or the database could not be opened
  ServerError,      // the database product refused the operation: see nativeError()
  TypeMismatch,     // a value could not be converted to the type it was to take
};

class DatabaseStatus {
 public:
  // The status of an operation that succeeded.
  DatabaseStatus() = default;
  // A failure. `message` says what the interface was doing and why it
  // failed; `nativeError`, `nativeMessage` and `nativeDetail` are the
  // product's error number and texts (0 and empty when the product said
  // nothing).
  DatabaseStatus(DatabaseStatusCode code, std::string message, int32_t nativeError = 0,
                 std::string nativeMessage = {}, std::string nativeDetail = {});

  // True for success.
  bool isValid() const { return code_ == DatabaseStatusCode::Ok; }
  DatabaseStatusCode code() const { return code_; }
  // The interface's own text of the failure; empty on success.
  const std::string& message() const { return message_; }
  // The product's error number: its native code (negative for the products
  // that number their errors so); 0 when the product reported none.
  int32_t nativeError() const { return nativeError_; }
  // The product's own message text; empty when there is none.
  const std::string& nativeMessage() const { return nativeMessage_; }
  // A second product text with details (the underlying engine's own words);
  // empty when there is none.
  const std::string& nativeDetail() const { return nativeDetail_; }

 private:
  DatabaseStatusCode code_ = DatabaseStatusCode::Ok;
  std::string message_;
  int32_t nativeError_ = 0;
  std::string nativeMessage_;
  std::string nativeDetail_;
};

// Called with the status of every failure of a database, its connections and
// their statements. It may throw: the exception leaves the failing operation,
// which has left its object consistent first. When it returns, the operation
// answers its failure value and the status stays readable on the object.
using DatabaseErrorHandler = std::function<void(const DatabaseStatus&)>;

// A misuse of the interface by its caller (an entry or column out of range,
// a typed read of a value of another type, a buffer of no type). Failures
// of the database itself are reported through the status and the error
// handler instead.
class DatabaseError : public VendorError {
 public:
  explicit DatabaseError(const std::string& text) : VendorError(text) {}
};

}  // namespace nlx
