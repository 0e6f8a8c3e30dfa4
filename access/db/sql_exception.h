#pragma once
// The exceptions through which the database interface's failures reach the
// database layer: an error handler per product, installed when a database is
// opened, raises its product's exception with a copy of the failure's
// status; the product's class classifies the native error number.

#include <cstdint>
#include <exception>
#include <string>

#include "access/db/sql_error_info.h"
#include "foundation/port/database_status.h"

namespace nlx {

class SQLException : public std::exception {
 public:
  explicit SQLException(const DatabaseStatus& status) : status_(status) {}
  ~SQLException() override = default;

  // The interface's message and the product's two texts, one a line, with
  // trailing line ends removed; built once, valid while the exception lives.
  const char* what() const noexcept override;
  // Fills `info` from the native error number; the base leaves it as it is.
  virtual void classify(SQLErrorInfo& info) const;

  const DatabaseStatus& status() const { return status_; }

 private:
  DatabaseStatus status_;
  mutable std::string message_;
};

class MSSQLException : public SQLException {
 public:
  using SQLException::SQLException;
  void classify(SQLErrorInfo& info) const override;
};

class OCISQLException : public SQLException {
 public:
  using SQLException::SQLException;
  void classify(SQLErrorInfo& info) const override;
};

class CarvexSQLException : public SQLException {
 public:
  using SQLException::SQLException;
  void classify(SQLErrorInfo& info) const override;
};

// A connection the database layer refuses itself, before it asks any
// product (its URI names no usable address): a connection failure,
// category 50 of severity 4, whatever the product.
class ConnectionRefusedException : public SQLException {
 public:
  using SQLException::SQLException;
  void classify(SQLErrorInfo& info) const override;
};

// The products' error handlers: return for a valid status, raise the
// product's exception otherwise.
void mssqlErrorHandler(const DatabaseStatus& status);
void ociErrorHandler(const DatabaseStatus& status);
void carvexErrorHandler(const DatabaseStatus& status);

// The handler of a database kind (dbkind::kMssql, kOci, kCarvex); none for
// any other kind.
DatabaseErrorHandler errorHandlerOfKind(int32_t kind);

// Raises the exception of `kind` for a failed `status`: the product's one,
// or SQLException for any other kind. Used where an operation reported a
// failure without its handler raising one.
[[noreturn]] void raiseSqlException(int32_t kind, const DatabaseStatus& status);

}  // namespace nlx
