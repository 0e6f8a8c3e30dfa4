#pragma once
// A test's view of the database stand-ins through the database interface:
// a fresh database directory and journal, a handler that keeps every
// failure it is shown, and short ways to connect to a product and run SQL.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/port/database.h"
#include "platform/databases/native_errors.h"
#include "platform/databases/testing/database_dir.h"

namespace nlx::dbstandin::testing {

// The access module file name of `product`, as the database layer names it.
inline const char* moduleFileOf(Product product) {
  switch (product) {
    case Product::Mssql: return "msq70win_x64_cl-m.dll";
    case Product::Oci: return "oci70win_x64_cl-m.dll";
    case Product::Carvex: return "carvex70win_x64_cl-m.dll";
  }
  return "";
}

// Keeps every failure the database interface reports while it lives.
class FailureLog {
 public:
  FailureLog() {
    previous_ = DatabaseManager::setErrorHandler([this](const DatabaseStatus& status) { failures_.push_back(status); });
  }
  ~FailureLog() { DatabaseManager::setErrorHandler(previous_); }
  FailureLog(const FailureLog&) = delete;
  FailureLog& operator=(const FailureLog&) = delete;

  const std::vector<DatabaseStatus>& failures() const { return failures_; }
  void clear() { failures_.clear(); }

 private:
  DatabaseErrorHandler previous_;
  std::vector<DatabaseStatus> failures_;
};

// Connects to host `host` of `product` as user "scott".
inline DatabaseConnection connectTo(Product product, const std::string& host = "orders",
                                    const std::string& properties = "Application Name=:1") {
  return DatabaseManager::database(moduleFileOf(product), host, "scott", "tiger", "", properties).connection();
}

// Runs `sql` on `connection` with `parameters` bound in order; the
// statement stays with the caller to read its result, but is not to be
// executed again: the buffers it was bound to are gone.
inline DatabaseStatement run(DatabaseConnection& connection, const std::string& sql,
                             const std::vector<DatabaseValue>& parameters = {}) {
  DatabaseStatement statement(sql);
  std::vector<DatabaseBuffer> buffers;
  buffers.reserve(parameters.size());
  for (const DatabaseValue& value : parameters) {
    buffers.emplace_back(value.isNull() ? DatabaseType::Text : value.type());
    EXPECT_TRUE(buffers.back().setValue(0, value).isValid());
  }
  for (DatabaseBuffer& buffer : buffers) statement.addParameter(buffer);
  statement.execute(connection);
  return statement;
}

// Every row of `sql`'s result, each value as text ("NULL" for null), the
// values of a row joined by "|".
inline std::vector<std::string> rowsOf(DatabaseConnection& connection, const std::string& sql,
                                       const std::vector<DatabaseValue>& parameters = {}) {
  DatabaseStatement statement = run(connection, sql, parameters);
  EXPECT_TRUE(statement.isValid()) << sql << ": " << statement.status().nativeMessage() << " / "
                                   << statement.status().nativeDetail();
  std::vector<std::string> rows;
  DatabaseRow row;
  while (statement.fetchRow(row)) {
    std::string text;
    for (std::size_t i = 0; i < row.size(); ++i) text += (i > 0 ? "|" : "") + (row[i].isNull() ? "NULL" : row[i].asString());
    rows.push_back(text);
  }
  return rows;
}

}  // namespace nlx::dbstandin::testing
