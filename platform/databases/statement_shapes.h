#pragma once
// The fixed statements the system sends each product, recognised by their
// shape so that the stand-in can answer them over SQLite: set-up statements
// (accepted and only recorded), the version and character-set inquiries,
// the index catalog queries, the transport reads with each product's
// ordering and locking, and Oracle's delete by row id of the rows its read
// locked. Anything else passes through to SQLite with its
// numbered markers (":0", ":1", ...) turned into SQLite's ("?1", "?2", ...).
// This matches whole statements of known shapes; it parses no SQL beyond.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/databases/native_errors.h"

namespace nlx::dbstandin {

enum class ShapeKind {
  PassThrough,      // run `sql` as it is
  Accepted,         // a session set-up statement: succeeds, changes nothing
  VersionProbe,     // one row: the server's version text
  CharacterSets,    // a row per name in `names` that has an answer: its value
  Catalog,          // a row per index column of the user's tables, columns named `names`
  CatalogProbe,     // a query of the catalog that answers no rows; `names` its column
  DeleteReturning,  // delete up to `limit` rows of `table` and return their MSG
  SelectForUpdate,  // lock up to `limit` rows of `table`, return MSG and ROWID
  DeleteByRowId,    // delete the rows of `table` whose row ids are `rowIds`
};

struct Shape {
  ShapeKind kind = ShapeKind::PassThrough;
  std::string sql;          // PassThrough: the text for SQLite
  std::string table;        // DeleteReturning, SelectForUpdate: a quoted SQLite identifier
  int64_t limit = 0;        // DeleteReturning, SelectForUpdate: most rows taken
  bool ordered = false;     // DeleteReturning, SelectForUpdate: rows in LOAD_SEQ order
  bool boundedByParameter = false;  // DeleteReturning: only rows with LOAD_SEQ <= the first parameter
  std::vector<int64_t> rowIds;      // DeleteByRowId
  std::vector<std::string> names;
};

// The shape of `sql` as `product` receives it.
Shape recognise(Product product, const std::string& sql);

// `sql` with each ":<digits>" marker outside quotes turned into "?<digits + 1>".
std::string numberMarkers(const std::string& sql);

}  // namespace nlx::dbstandin
