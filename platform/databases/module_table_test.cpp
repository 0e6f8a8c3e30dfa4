#include "platform/databases/module_table.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/databases/testing/database_dir.h"

namespace nlx::dbstandin {
namespace {

// A text parameter without bytes, whatever size it claims, is bound as the
// empty text: the module never reads through a null pointer's size.
TEST(ModuleTableTest, ATextParameterWithoutBytesIsEmptyWhateverItsSize) {
  testing::DatabaseDir dir;
  const NlxDbModule* module = moduleTable(Product::Mssql);
  NlxDbFailure failure{};
  NlxDbSession* session = module->connect("orders", "scott", "tiger", "", "", &failure);
  ASSERT_NE(session, nullptr) << failure.nativeMessage;
  const std::string sql = "SELECT length(CAST(? AS BLOB))";
  NlxDbStatement* statement = module->prepare(session, sql.data(), sql.size(), &failure);
  ASSERT_NE(statement, nullptr) << failure.nativeMessage;
  NlxDbValue parameter{};
  parameter.type = NLXDB_TEXT;
  parameter.text = nullptr;
  parameter.size = 64;
  NlxDbOutcome outcome{};
  ASSERT_EQ(module->execute(statement, &parameter, 1, &outcome, &failure), 0) << failure.nativeMessage;
  ASSERT_EQ(outcome.columnCount, 1u);
  NlxDbValue row{};
  ASSERT_EQ(module->fetch(statement, &row, &failure), 1);
  EXPECT_EQ(row.type, NLXDB_INTEGER);
  EXPECT_EQ(row.integer, 0);
  module->disconnect(session);
}

}  // namespace
}  // namespace nlx::dbstandin
