#include "platform/databases/statement_shapes.h"

#include <string_view>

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

// Letters compared without case, in ASCII only: the statements' words are
// ASCII, and no other byte stands for one of them.
char folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (folded(a[i]) != folded(b[i])) return false;
  }
  return true;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool startsName(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool continuesName(char c) { return startsName(c) || isDigit(c) || c == '$' || c == '#'; }

// Reads a normalised statement from its start, piece by piece; each piece
// either is taken whole or leaves the position where it was. Each piece has
// one way to be read (what follows it never continues it), so reading from
// the left decides a shape with no going back.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool atEnd() const { return pos_ == text_.size(); }

  // Takes `word` (its letters in either case) if the text goes on with it.
  bool take(std::string_view word) {
    if (!sameFolded(text_.substr(pos_, word.size()), word)) return false;
    pos_ += word.size();
    return true;
  }

  // Takes `c` if it comes next; it may as well not.
  void skipOptional(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) ++pos_;
  }

  // Takes everything up to and including the first `word` further on.
  bool takeThrough(std::string_view word) {
    for (std::size_t at = pos_; at + word.size() <= text_.size(); ++at) {
      if (sameFolded(text_.substr(at, word.size()), word)) {
        pos_ = at + word.size();
        return true;
      }
    }
    return false;
  }

  // Takes the rest if it is at least one character followed by `last`.
  bool takeSomeThenLast(std::string_view last) {
    const std::string_view rest = text_.substr(pos_);
    if (rest.size() <= last.size() || !sameFolded(rest.substr(rest.size() - last.size()), last)) return false;
    pos_ = text_.size();
    return true;
  }

  // One to nine decimal digits, the count of rows a read takes.
  bool takeCount(std::string& count) {
    std::size_t end = pos_;
    while (end < text_.size() && isDigit(text_[end])) ++end;
    if (end == pos_ || end - pos_ > 9) return false;
    count = text_.substr(pos_, end - pos_);
    pos_ = end;
    return true;
  }

  // A table name as the system writes it: a plain or double-quoted
  // identifier, possibly after a schema qualifier; `name` is it as written.
  bool takeTable(std::string& name) {
    const std::size_t start = pos_;
    if (!takeNamePart()) return false;
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      if (!takeNamePart()) {
        pos_ = start;
        return false;
      }
    }
    name = text_.substr(start, pos_ - start);
    return true;
  }

  // A literal in single quotes, a quote inside it doubled.
  bool takeQuotedLiteral() {
    if (pos_ >= text_.size() || text_[pos_] != '\'') return false;
    std::size_t at = pos_ + 1;
    while (at < text_.size()) {
      if (text_[at] != '\'') {
        ++at;
      } else if (at + 1 < text_.size() && text_[at + 1] == '\'') {
        at += 2;
      } else {
        pos_ = at + 1;
        return true;
      }
    }
    return false;
  }

  // A literal in single quotes with no quote inside; `inner` is its text.
  bool takeSimpleLiteral(std::string& inner) {
    if (pos_ >= text_.size() || text_[pos_] != '\'') return false;
    const std::size_t close = text_.find('\'', pos_ + 1);
    if (close == std::string_view::npos) return false;
    inner = text_.substr(pos_ + 1, close - pos_ - 1);
    pos_ = close + 1;
    return true;
  }

 private:
  bool takeNamePart() {
    if (pos_ >= text_.size()) return false;
    if (startsName(text_[pos_])) {
      ++pos_;
      while (pos_ < text_.size() && continuesName(text_[pos_])) ++pos_;
      return true;
    }
    if (text_[pos_] != '"') return false;
    const std::size_t close = text_.find('"', pos_ + 1);
    if (close == std::string_view::npos || close == pos_ + 1) return false;
    pos_ = close + 1;
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// The whole text is `prefix`, then anything, then `middle`, then anything.
bool startsAndHas(std::string_view text, std::string_view prefix, std::string_view middle) {
  Reader reader(text);
  return reader.take(prefix) && reader.takeThrough(middle);
}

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

// "DELETE TOP (<count>) FROM <table> OUTPUT DELETED.MSG", possibly bounded
// by " WHERE LOAD_SEQ <= ?".
bool mssqlRead(std::string_view text, Shape& shape) {
  Reader reader(text);
  std::string count;
  std::string table;
  if (!reader.take("DELETE TOP (") || !reader.takeCount(count) || !reader.take(") FROM ") ||
      !reader.takeTable(table) || !reader.take(" OUTPUT DELETED.MSG")) {
    return false;
  }
  const bool bounded = reader.take(" WHERE LOAD_SEQ <= ?");
  if (!reader.atEnd()) return false;
  shape = transportShape(ShapeKind::DeleteReturning, table, count, false);
  shape.boundedByParameter = bounded;
  return true;
}

bool recogniseMssql(const std::string& text, Shape& shape) {
  if (sameFolded(text, "SELECT @@VERSION")) {
    shape = simple(ShapeKind::VersionProbe);
  } else if (startsAndHas(text, "SELECT sys.objects.name as 'Table Name', ", " FROM sys.objects ") ||
             startsAndHas(text, "SELECT OBJECT_NAME(I.ID) AS 'Table Name', ", " FROM SYSINDEXES I ")) {
    shape = simple(ShapeKind::Catalog, {"Table Name", "Index Name", "Column Name", "Position"});
  } else {
    return mssqlRead(text, shape);
  }
  return true;
}

// "alter session set nls_date_format = '<format>'", the blanks around "="
// optional.
bool ociDateFormat(std::string_view text) {
  Reader reader(text);
  std::string format;
  if (!reader.take("alter session set nls_date_format")) return false;
  reader.skipOptional(' ');
  if (!reader.take("=")) return false;
  reader.skipOptional(' ');
  return reader.takeSimpleLiteral(format) && reader.atEnd();
}

// "begin DBMS_APPLICATION_INFO.SET_MODULE('<module>', ''); end;".
bool ociModule(std::string_view text) {
  Reader reader(text);
  if (!reader.take("begin DBMS_APPLICATION_INFO.SET_MODULE(") || !reader.takeQuotedLiteral() || !reader.take(",")) {
    return false;
  }
  reader.skipOptional(' ');
  if (!reader.take("'');")) return false;
  reader.skipOptional(' ');
  return reader.take("end;") && reader.atEnd();
}

// "SELECT VALUE FROM NLS_DATABASE_PARAMETERS WHERE PARAMETER IN ('A', 'B')":
// the names in quotes, each but the first after nothing, "," or ", ".
bool ociCharacterSets(std::string_view text, Shape& shape) {
  Reader reader(text);
  if (!reader.take("SELECT VALUE FROM NLS_DATABASE_PARAMETERS WHERE PARAMETER IN (")) return false;
  std::vector<std::string> names;
  std::string name;
  while (reader.takeSimpleLiteral(name)) {
    names.push_back(name);
    if (reader.take(",")) reader.skipOptional(' ');
  }
  if (names.empty() || !reader.take(")") || !reader.atEnd()) return false;
  shape = simple(ShapeKind::CharacterSets, std::move(names));
  return true;
}

// "SELECT MSG, ROWID FROM <table> WHERE ROWNUM <= <count>", possibly
// " ORDER BY LOAD_SEQ", then " FOR UPDATE SKIP LOCKED".
bool ociRead(std::string_view text, Shape& shape) {
  Reader reader(text);
  std::string table;
  std::string count;
  if (!reader.take("SELECT MSG, ROWID FROM ") || !reader.takeTable(table) || !reader.take(" WHERE ROWNUM <= ") ||
      !reader.takeCount(count)) {
    return false;
  }
  const bool ordered = reader.take(" ORDER BY LOAD_SEQ");
  if (!reader.take(" FOR UPDATE SKIP LOCKED") || !reader.atEnd()) return false;
  shape = transportShape(ShapeKind::SelectForUpdate, table, count, ordered);
  return true;
}

// "DELETE FROM <table> WHERE ROWID IN ('<id>','<id>', ...)", each id the
// digits of a row id the stand-in answered, a blank after a comma optional.
bool ociDeleteByRowId(std::string_view text, Shape& shape) {
  Reader reader(text);
  std::string table;
  if (!reader.take("DELETE FROM ") || !reader.takeTable(table) || !reader.take(" WHERE ROWID IN (")) return false;
  std::vector<int64_t> rowIds;
  std::string literal;
  std::string digits;
  do {
    reader.skipOptional(' ');
    if (!reader.takeSimpleLiteral(literal)) return false;
    Reader id(literal);
    if (!id.takeCount(digits) || !id.atEnd()) return false;
    rowIds.push_back(std::stoll(digits));
  } while (reader.take(","));
  if (!reader.take(")") || !reader.atEnd()) return false;
  shape.kind = ShapeKind::DeleteByRowId;
  shape.table = sqliteTable(table);
  shape.rowIds = std::move(rowIds);
  return true;
}

bool recogniseOci(const std::string& text, Shape& shape) {
  if (ociDateFormat(text) || ociModule(text)) {
    shape = simple(ShapeKind::Accepted);
  } else if (ociCharacterSets(text, shape)) {
    // `shape` holds the names asked for.
  } else if (startsAndHas(text, "SELECT C.TABLE_NAME, C.INDEX_NAME, ", " FROM USER_INDEXES I, USER_IND_COLUMNS C ")) {
    shape = simple(ShapeKind::Catalog, {"TABLE_NAME", "INDEX_NAME", "COLUMN_NAME", "COLUMN_POSITION"});
  } else {
    return ociRead(text, shape) || ociDeleteByRowId(text, shape);
  }
  return true;
}

// "SET CURRENT SCHEMA '<schema>'" or "SET CURRENT PATH = <path>, CURRENT PATH".
bool carvexSetUp(std::string_view text) {
  Reader schema(text);
  if (schema.take("SET CURRENT SCHEMA ") && schema.takeQuotedLiteral() && schema.atEnd()) return true;
  Reader path(text);
  return path.take("SET CURRENT PATH = ") && path.takeSomeThenLast(", CURRENT PATH");
}

// Either form of the index catalog query, the blanks after some commas
// optional.
bool carvexCatalog(std::string_view text) {
  Reader current(text);
  if (current.take("select i.TABNAME, icu.INDNAME, icu.colname")) {
    current.skipOptional(' ');
    if (current.take(", icu.colseq from ")) return true;
  }
  Reader older(text);
  if (!older.take("SELECT si.tbname AS tabname,")) return false;
  older.skipOptional(' ');
  if (!older.take("si.name AS indname,")) return false;
  older.skipOptional(' ');
  if (!older.take("sk.colname,")) return false;
  older.skipOptional(' ');
  return older.take("sk.colseq FROM ");
}

// "SELECT MSG FROM OLD TABLE (DELETE FROM (SELECT * FROM <table>", possibly
// " ORDER BY LOAD_SEQ", then " FETCH FIRST <count> ROWS ONLY))".
bool carvexRead(std::string_view text, Shape& shape) {
  Reader reader(text);
  std::string table;
  std::string count;
  if (!reader.take("SELECT MSG FROM OLD TABLE (DELETE FROM (SELECT * FROM ") || !reader.takeTable(table)) return false;
  const bool ordered = reader.take(" ORDER BY LOAD_SEQ");
  if (!reader.take(" FETCH FIRST ") || !reader.takeCount(count) || !reader.take(" ROWS ONLY))") || !reader.atEnd()) {
    return false;
  }
  shape = transportShape(ShapeKind::DeleteReturning, table, count, ordered);
  return true;
}

bool recogniseCarvex(const std::string& text, Shape& shape) {
  if (carvexSetUp(text)) {
    shape = simple(ShapeKind::Accepted);
  } else if (sameFolded(text, "select INDNAME from SYSCAT.INDEXCOLUSE WHERE INDNAME='DUMMYSTATEMENT'")) {
    shape = simple(ShapeKind::CatalogProbe, {"INDNAME"});
  } else if (carvexCatalog(text)) {
    shape = simple(ShapeKind::Catalog, {"TABNAME", "INDNAME", "COLNAME", "COLSEQ"});
  } else {
    return carvexRead(text, shape);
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
  // longer text is none of them, whatever it starts and ends with: it is not
  // matched at all and goes to SQLite as written, so a huge statement that
  // merely begins like a catalog query is not answered as one.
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
