#include "platform/databases/statement_shapes.h"

#include <regex>

#include "platform/databases/sqlite_connection.h"

namespace nlx::dbstandin {

namespace {

// The text with every run of white space made one blank, and none at the ends.
std::string normalise(const std::string& sql) {
  std::string text;
  bool blank = false;
  for (const char c : sql) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      blank = !text.empty();
      continue;
    }
    if (blank) text += ' ';
    blank = false;
    text += c;
  }
  return text;
}

std::regex pattern(const char* text) { return std::regex(text, std::regex::icase | std::regex::ECMAScript); }

// A table name as the system writes it: a plain or quoted identifier,
// possibly after a schema qualifier.
#define NLX_TABLE R"(((?:[A-Za-z_][A-Za-z0-9_$#]*|"[^"]+")(?:\.(?:[A-Za-z_][A-Za-z0-9_$#]*|"[^"]+"))?))"

// The table for SQLite: the products' schema qualifiers name nothing in the
// one SQLite file, so the last part alone, quoted.
std::string sqliteTable(const std::string& name) {
  std::string last = name;
  if (!name.empty() && name.back() == '"') {
    const std::size_t open = name.rfind('"', name.size() - 2);
    last = name.substr(open + 1, name.size() - open - 2);
  } else if (const std::size_t dot = name.rfind('.'); dot != std::string::npos) {
    last = name.substr(dot + 1);
  }
  return quoteIdentifier(last);
}

// The quoted names of an "IN ('A', 'B')" list.
std::vector<std::string> quotedNames(const std::string& list) {
  static const std::regex item("'([^']*)'");
  std::vector<std::string> names;
  for (auto it = std::sregex_iterator(list.begin(), list.end(), item); it != std::sregex_iterator(); ++it) {
    names.push_back((*it)[1]);
  }
  return names;
}

Shape transportShape(ShapeKind kind, const std::string& table, const std::string& limit, bool ordered) {
  Shape shape;
  shape.kind = kind;
  shape.table = sqliteTable(table);
  shape.limit = std::stoll(limit);
  shape.ordered = ordered;
  return shape;
}

Shape simple(ShapeKind kind, std::vector<std::string> names = {}) {
  Shape shape;
  shape.kind = kind;
  shape.names = std::move(names);
  return shape;
}

bool recogniseMssql(const std::string& text, Shape& shape) {
  static const std::regex version = pattern(R"(^SELECT @@VERSION$)");
  static const std::regex catalog2008 = pattern(R"(^SELECT sys\.objects\.name as 'Table Name', .* FROM sys\.objects .*$)");
  static const std::regex catalog2000 = pattern(R"(^SELECT OBJECT_NAME\(I\.ID\) AS 'Table Name', .* FROM SYSINDEXES I .*$)");
  static const std::regex read =
      pattern(R"(^DELETE TOP \((\d{1,9})\) FROM )" NLX_TABLE R"( OUTPUT DELETED\.MSG( WHERE LOAD_SEQ <= \?)?$)");
  std::smatch match;
  if (std::regex_match(text, version)) {
    shape = simple(ShapeKind::VersionProbe);
  } else if (std::regex_match(text, catalog2008) || std::regex_match(text, catalog2000)) {
    shape = simple(ShapeKind::Catalog, {"Table Name", "Index Name", "Column Name", "Position"});
  } else if (std::regex_match(text, match, read)) {
    shape = transportShape(ShapeKind::DeleteReturning, match[2], match[1], false);
    shape.boundedByParameter = match[3].matched;
  } else {
    return false;
  }
  return true;
}

bool recogniseOci(const std::string& text, Shape& shape) {
  static const std::regex dateFormat = pattern(R"(^alter session set nls_date_format ?= ?'[^']*'$)");
  static const std::regex module =
      pattern(R"(^begin DBMS_APPLICATION_INFO\.SET_MODULE\('(?:[^']|'')*', ?''\); ?end;$)");
  static const std::regex characterSets =
      pattern(R"(^SELECT VALUE FROM NLS_DATABASE_PARAMETERS WHERE PARAMETER IN \(((?:'[^']*'(?:, ?)?)+)\)$)");
  static const std::regex catalog =
      pattern(R"(^SELECT C\.TABLE_NAME, C\.INDEX_NAME, .* FROM USER_INDEXES I, USER_IND_COLUMNS C .*$)");
  static const std::regex read = pattern(R"(^SELECT MSG, ROWID FROM )" NLX_TABLE
                                         R"( WHERE ROWNUM <= (\d{1,9})( ORDER BY LOAD_SEQ)? FOR UPDATE SKIP LOCKED$)");
  std::smatch match;
  if (std::regex_match(text, dateFormat) || std::regex_match(text, module)) {
    shape = simple(ShapeKind::Accepted);
  } else if (std::regex_match(text, match, characterSets)) {
    shape = simple(ShapeKind::CharacterSets, quotedNames(match[1]));
  } else if (std::regex_match(text, catalog)) {
    shape = simple(ShapeKind::Catalog, {"TABLE_NAME", "INDEX_NAME", "COLUMN_NAME", "COLUMN_POSITION"});
  } else if (std::regex_match(text, match, read)) {
    shape = transportShape(ShapeKind::SelectForUpdate, match[1], match[2], match[3].matched);
  } else {
    return false;
  }
  return true;
}

bool recogniseCarvex(const std::string& text, Shape& shape) {
  static const std::regex schema = pattern(R"(^SET CURRENT SCHEMA '(?:[^']|'')*'$)");
  static const std::regex path = pattern(R"(^SET CURRENT PATH = .+, CURRENT PATH$)");
  static const std::regex probe = pattern(R"(^select INDNAME from SYSCAT\.INDEXCOLUSE WHERE INDNAME='DUMMYSTATEMENT'$)");
  static const std::regex catalog = pattern(R"(^select i\.TABNAME, icu\.INDNAME, icu\.colname ?, icu\.colseq from .*$)");
  static const std::regex olderCatalog =
      pattern(R"(^SELECT si\.tbname AS tabname, ?si\.name AS indname, ?sk\.colname, ?sk\.colseq FROM .*$)");
  static const std::regex read = pattern(R"(^SELECT MSG FROM OLD TABLE \(DELETE FROM \(SELECT \* FROM )" NLX_TABLE
                                         R"(( ORDER BY LOAD_SEQ)? FETCH FIRST (\d{1,9}) ROWS ONLY\)\)$)");
  std::smatch match;
  if (std::regex_match(text, schema) || std::regex_match(text, path)) {
    shape = simple(ShapeKind::Accepted);
  } else if (std::regex_match(text, probe)) {
    shape = simple(ShapeKind::CatalogProbe, {"INDNAME"});
  } else if (std::regex_match(text, catalog) || std::regex_match(text, olderCatalog)) {
    shape = simple(ShapeKind::Catalog, {"TABNAME", "INDNAME", "COLNAME", "COLSEQ"});
  } else if (std::regex_match(text, match, read)) {
    shape = transportShape(ShapeKind::DeleteReturning, match[1], match[3], match[2].matched);
  } else {
    return false;
  }
  return true;
}

}  // namespace

std::string numberMarkers(const std::string& sql) {
  std::string out;
  char quote = 0;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    if (quote != 0) {
      if (c == quote) quote = 0;  // a doubled quote closes and opens again: the same
      out += c;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      out += c;
      continue;
    }
    if (c == ':' && i + 1 < sql.size() && sql[i + 1] >= '0' && sql[i + 1] <= '9') {
      std::size_t end = i + 1;
      while (end < sql.size() && sql[end] >= '0' && sql[end] <= '9') ++end;
      // More digits than any statement has markers: left for SQLite to refuse.
      if (end - i - 1 <= 6) {
        // Two appends: "?" put in front of a temporary string draws a false
        // -Wrestrict from GCC 12 at -O3.
        out += '?';
        out += std::to_string(std::stoll(sql.substr(i + 1, end - i - 1)) + 1);
      } else {
        out.append(sql, i, end - i);
      }
      i = end - 1;
      continue;
    }
    out += c;
  }
  return out;
}

Shape recognise(Product product, const std::string& sql) {
  // The fixed statements are all far shorter, schema names included. A
  // longer text is none of them and is not matched at all: std::regex
  // recurses once per character it matches, and a long enough statement that
  // starts like a fixed one would exhaust the stack.
  constexpr std::size_t kLongestFixedStatement = 4096;
  const std::string text = normalise(sql);
  Shape shape;
  bool known = false;
  if (text.size() <= kLongestFixedStatement) {
    switch (product) {
      case Product::Mssql: known = recogniseMssql(text, shape); break;
      case Product::Oci: known = recogniseOci(text, shape); break;
      case Product::Carvex: known = recogniseCarvex(text, shape); break;
    }
  }
  if (!known) {
    shape = Shape();
    shape.sql = numberMarkers(sql);
  }
  return shape;
}

}  // namespace nlx::dbstandin
