#pragma once
// Text helpers of the database layer: lines of log and error texts, and the
// checks and quoting for names and values that go into SQL text. A name
// from outside (a URI's schema or user, a table name) reaches SQL text only
// after it passed isSqlIdentifier or isSqlTableName; a value reaches it only
// through quoteSqlLiteral.

#include <string>
#include <vector>

#include <unicode/unistr.h>

namespace nlx {

using icu::UnicodeString;

// The text up to the first "\n"; all of it when there is none.
std::string firstLine(const std::string& text);
// The pieces between "\n" characters, in order ("a\n" gives "a" and "").
std::vector<std::string> splitLines(const std::string& text);

// True for one SQL identifier: plain (an ASCII letter or "_", then ASCII
// letters, digits, "_", "$" or "#") or quoted (between double quotes, with
// a double quote inside written twice, no control characters), 1 to 128
// characters between the quotes.
bool isSqlIdentifier(const UnicodeString& text);
// True for identifiers joined by "." (a table, or a schema and a table).
bool isSqlTableName(const UnicodeString& text);
// The name an identifier stands for: a plain one as it is, a quoted one
// without its quotes and with each doubled quote made single.
UnicodeString sqlIdentifierName(const UnicodeString& identifier);
// `text` between single quotes with each single quote inside doubled.
UnicodeString quoteSqlLiteral(const UnicodeString& text);

}  // namespace nlx
