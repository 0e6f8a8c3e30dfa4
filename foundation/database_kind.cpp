/*
 * Maps a scheme name to a database kind by comparing it with each entry of a short table under
 * default case folding; a name matching no entry yields kUnknown.
 */
#include "foundation/database_kind.h"

#include <unicode/uchar.h>

namespace nlx {

namespace {

struct KindName {
  const char16_t* name;
  int32_t kind;
};

constexpr KindName kKindNames[] = {
    {u"mssql", dbkind::kMssql},
    {u"oci", dbkind::kOci},
    {u"carvex", dbkind::kCarvex},
};

}  // namespace

int32_t databaseKind(const UnicodeString& name) {
  for (const KindName& entry : kKindNames) {
    if (name.caseCompare(UnicodeString(entry.name), U_FOLD_CASE_DEFAULT) == 0) return entry.kind;
  }
  return dbkind::kUnknown;
}

}  // namespace nlx
