/*
 * Builds the exception's message from its status and lets each product's subclass fill an
 * SQLErrorInfo from the native error number. It also supplies the per-product handlers, which
 * throw those subclasses when a status is not valid. errorHandlerOfKind returns a handler for a
 * kind, and raiseSqlException throws directly by kind.
 */
#include "access/db/sql_exception.h"

#include "foundation/database_kind.h"

namespace nlx {

const char* SQLException::what() const noexcept {
  // An empty message_ means it has not been built yet; it is built on the first call and cached in
  // the mutable member, because what() is const.
  if (message_.empty()) {
    std::string message;
    message.reserve(1024);
    // Each part is followed by a newline, and only trailing newlines are removed. An empty
    // nativeDetail leaves no blank last line, but an empty nativeMessage still leaves an empty
    // middle line.
    message.append(status_.message()).append("\n");
    message.append(status_.nativeMessage()).append("\n");
    message.append(status_.nativeDetail()).append("\n");
    while (!message.empty() && message.back() == '\n') message.pop_back();
    message_ = std::move(message);
  }
  return message_.c_str();
}

void SQLException::classify(SQLErrorInfo&) const {}

void MSSQLException::classify(SQLErrorInfo& info) const { info = classifyMssqlError(status().nativeError()); }

void OCISQLException::classify(SQLErrorInfo& info) const { info = classifyOciError(status().nativeError()); }

void CarvexSQLException::classify(SQLErrorInfo& info) const {
  info = classifyCarvexError(status().nativeError());
}

// The status's native number is ignored; the category is always CONNECTION_FAILURE.
void ConnectionRefusedException::classify(SQLErrorInfo& info) const {
  info = sqlCategoryInfo(sqlcategory::CONNECTION_FAILURE);
}

void mssqlErrorHandler(const DatabaseStatus& status) {
  // A valid status returns without throwing.
  if (!status.isValid()) throw MSSQLException(status);
}

void ociErrorHandler(const DatabaseStatus& status) {
  if (!status.isValid()) throw OCISQLException(status);
}

void carvexErrorHandler(const DatabaseStatus& status) {
  if (!status.isValid()) throw CarvexSQLException(status);
}

DatabaseErrorHandler errorHandlerOfKind(int32_t kind) {
  switch (kind) {
    case dbkind::kMssql: return mssqlErrorHandler;
    case dbkind::kOci: return ociErrorHandler;
    case dbkind::kCarvex: return carvexErrorHandler;
    // Returns an empty handler, which NLXDBStatementImp::raise tests for before calling it.
    default: return {};
  }
}

void raiseSqlException(int32_t kind, const DatabaseStatus& status) {
  switch (kind) {
    case dbkind::kMssql: throw MSSQLException(status);
    case dbkind::kOci: throw OCISQLException(status);
    case dbkind::kCarvex: throw CarvexSQLException(status);
    default: throw SQLException(status);
  }
}

}  // namespace nlx
