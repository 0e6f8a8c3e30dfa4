#pragma once
// The catalog queries that list a database's indexes, one row per index
// column in key order: table, index, column (and its position). SQL Server's
// query depends on the server's version text; Carvex's on whether the newer
// catalog answers its probe.

#include <unicode/unistr.h>

namespace nlx {

using icu::UnicodeString;

// SQL Server's version probe.
extern const char16_t kMssqlVersionProbe[];
// Carvex's probe of the newer catalog; it fails where only the older one exists.
extern const char16_t kCarvexCatalogProbe[];

// The query for the server whose version text is `version`: one for texts
// beginning with "Microsoft SQL Server 2008" or "Microsoft SQL Server 2005",
// another for "Microsoft SQL Server  2000" (two blanks). Any other text
// throws NLXSQL_Exception "Unsupported MSSQL version." (999999, code 999,
// severity 4).
UnicodeString mssqlIndexQuery(const UnicodeString& version);
// Oracle's query; it calls the function f_Return_Index_expression, which the
// connected schema must provide.
UnicodeString ociIndexQuery();
// Carvex's query for the indexes of `schema` (an identifier already
// checked; its name goes in as a quoted literal), on the newer catalog or
// the older one.
UnicodeString carvexIndexQuery(const UnicodeString& schema, bool newerCatalog);

}  // namespace nlx
