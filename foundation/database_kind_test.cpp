/*
 * Checks that database kind names match whole and without regard to case.
 */
#include "foundation/database_kind.h"

#include <gtest/gtest.h>

namespace nlx {
namespace {

TEST(DatabaseKindTest, NamesCompareWithoutCase) {
  struct Case {
    const char16_t* name;
    int32_t kind;
  };
  // Trailing blanks, prefixes and longer names all give 0, as does the empty name.
  const Case cases[] = {
      {u"mssql", 1},  {u"MSSQL", 1}, {u"MsSql", 1},     {u"oci", 2},     {u"OCI", 2},
      {u"carvex", 3}, {u"CARVEX", 3}, {u"", 0},         {u"oracle", 0},  {u"mssql ", 0},
      {u"mssq", 0},   {u"mssqlx", 0}, {u"file", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(databaseKind(UnicodeString(c.name)), c.kind) << UnicodeString(c.name).length();
  }
}

}  // namespace
}  // namespace nlx
