/*
 * Tests the manager's failure paths without any real product: the mapping of module names, a
 * module file that does not exist, a shared object without the entry point, and a handler that
 * throws. CountingHandler installs a counting handler when made and puts back the previous one
 * when destroyed, so each test sees only its own failures.
 */
#include "foundation/port/database.h"

#include <gtest/gtest.h>

#include "foundation/testing/temp_dir.h"

namespace nlx {
namespace {

// Installs a handler that counts the failures it sees, for one test.
class CountingHandler {
 public:
  CountingHandler() {
    previous_ = DatabaseManager::setErrorHandler([this](const DatabaseStatus& status) {
      ++calls_;
      last_ = status;
    });
  }
  ~CountingHandler() { DatabaseManager::setErrorHandler(previous_); }
  int calls() const { return calls_; }
  const DatabaseStatus& last() const { return last_; }

 private:
  DatabaseErrorHandler previous_;
  int calls_ = 0;
  DatabaseStatus last_;
};

TEST(DatabaseManagerTest, ProductModuleNamesMapToOurLibraries) {
  EXPECT_EQ(DatabaseManager::moduleLibrary("msq70win_x64_cl-m.dll"), "libnlxdb_mssql.so");
  EXPECT_EQ(DatabaseManager::moduleLibrary("oci70win_x64_cl-m.dll"), "libnlxdb_oci.so");
  EXPECT_EQ(DatabaseManager::moduleLibrary("carvex70win_x64_cl-m.dll"), "libnlxdb_carvex.so");
  EXPECT_EQ(DatabaseManager::moduleLibrary("libother.so"), "libother.so");
}

TEST(DatabaseManagerTest, MissingModuleGivesAnInvalidDatabaseAndCallsTheHandlerOnce) {
  CountingHandler handler;
  testing::TempDir dir;
  const std::string missing = dir.file("libnlxdb_missing.so");
  Database database = DatabaseManager::database(missing, "orders", "user", "secret", "", "");
  EXPECT_FALSE(database.isValid());
  EXPECT_EQ(database.status().code(), DatabaseStatusCode::ModuleNotLoaded);
  EXPECT_NE(database.status().message().find(missing), std::string::npos) << database.status().message();
  // The failed load is reported exactly once, on the database itself.
  EXPECT_EQ(handler.calls(), 1);

  DatabaseConnection connection = database.connection();
  EXPECT_FALSE(connection.isValid());
  EXPECT_EQ(connection.status().code(), DatabaseStatusCode::ModuleNotLoaded);
  // A database whose module never loaded cannot reopen its connection. beginTransaction then
  // records NotConnected, which differs from the ModuleNotLoaded the connection started with.
  EXPECT_FALSE(connection.open());
  EXPECT_FALSE(connection.beginTransaction());
  EXPECT_EQ(connection.status().code(), DatabaseStatusCode::NotConnected);
}

TEST(DatabaseManagerTest, SharedObjectWithoutTheEntryPointIsNoModule) {
  CountingHandler handler;
  Database database = DatabaseManager::database("libc.so.6", "orders", "", "", "", "");
  EXPECT_FALSE(database.isValid());
  EXPECT_EQ(database.status().code(), DatabaseStatusCode::ModuleNotLoaded);
  // The message must name the entry point, which tells a shared object that loaded but is no
  // access module apart from one that failed to load.
  EXPECT_NE(database.status().message().find("nlxdbAccessModule"), std::string::npos) << database.status().message();
  EXPECT_EQ(handler.calls(), 1);
}

TEST(DatabaseManagerTest, ThrowingHandlerEndsTheOperationAndDatabasesKeepTheirHandler) {
  struct Raised {
    DatabaseStatusCode code;
  };
  const DatabaseErrorHandler previous =
      DatabaseManager::setErrorHandler([](const DatabaseStatus& status) { throw Raised{status.code()}; });
  // The throwing handler ends database() with its own exception, so no Database is returned. The
  // previous handler is restored right after.
  EXPECT_THROW(DatabaseManager::database("libnlxdb_not_there.so", "h", "", "", "", ""), Raised);
  DatabaseManager::setErrorHandler(previous);

  // A connection made without a database has no handler: it only records.
  DatabaseConnection connection;
  // A default-made connection has an empty handler, so these calls only record a status and answer
  // their failure values: false, and an empty reader.
  EXPECT_FALSE(connection.executeSql("SELECT 1"));
  EXPECT_EQ(connection.status().code(), DatabaseStatusCode::NotConnected);
  DatabaseStatement statement("SELECT 1");
  EXPECT_FALSE(statement.execute(connection));
  EXPECT_FALSE(statement.isValid());
  DatabaseRow row;
  EXPECT_FALSE(statement.fetchRow(row));
  EXPECT_EQ(statement.readAll(5).rowCount(), 0u);
}

}  // namespace
}  // namespace nlx
