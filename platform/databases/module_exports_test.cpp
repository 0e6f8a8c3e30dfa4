// Each access module exports its entry point and nothing else, and answers
// the table of operations of its own product.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "foundation/port/database_module.h"
#include "foundation/port/shared_library.h"
#include "foundation/testing/exported_symbols.h"

namespace nlx {
namespace {

TEST(ModuleExportsTest, EachModuleExportsOnlyItsEntryPointAndNamesItsProduct) {
  const std::vector<std::pair<std::string, std::string>> modules = {
      {MSSQL_MODULE_PATH, "mssql"}, {OCI_MODULE_PATH, "oci"}, {CARVEX_MODULE_PATH, "carvex"}};
  for (const auto& [path, product] : modules) {
    EXPECT_EQ(testing::exportedSymbols(NM_PATH, path), std::set<std::string>{"nlxdbAccessModule T"}) << path;
    SharedLibrary library(path);
    const auto entry = reinterpret_cast<NlxDbModuleEntry>(library.symbol(NLXDB_MODULE_ENTRY));
    ASSERT_NE(entry, nullptr) << path;
    EXPECT_EQ(entry()->version, static_cast<uint32_t>(NLXDB_MODULE_VERSION));
    EXPECT_EQ(std::string(entry()->product), product);
  }
}

}  // namespace
}  // namespace nlx
