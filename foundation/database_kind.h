#pragma once
// The database products that a connection URI's scheme names. The database
// layer chooses its access module and SQL dialect by the kind.

#include <cstdint>

#include <unicode/unistr.h>

namespace nlx {

using icu::UnicodeString;

namespace dbkind {
inline constexpr int32_t kUnknown = 0;
inline constexpr int32_t kMssql = 1;
inline constexpr int32_t kOci = 2;
inline constexpr int32_t kCarvex = 3;
}  // namespace dbkind

// 1 for "mssql", 2 for "oci", 3 for "carvex", compared without regard to case
// (default case folding); 0 for any other name, the empty one included.
int32_t databaseKind(const UnicodeString& name);

}  // namespace nlx
