/*
 * Splits text into lines and checks, unquotes and quotes SQL names and values. Both identifier
 * checks rest on identifierLength, which measures one plain or quoted identifier from a start
 * position. isSqlIdentifier needs that identifier to cover the whole text, while isSqlTableName
 * chains identifiers across single dots.
 */
#include "access/db/sql_text.h"

namespace nlx {

namespace {

// Counts name characters. For a quoted identifier the outer quotes are not counted, and a doubled
// quote counts once.
constexpr int32_t kMaxIdentifierLength = 128;

bool isPlainStart(UChar c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_'; }

bool isPlainPart(UChar c) {
  return isPlainStart(c) || (c >= u'0' && c <= u'9') || c == u'$' || c == u'#';
}

// The length of the identifier that starts at `start` of `text`, or 0 when
// none does. A plain identifier ends before the first unit it cannot hold.
int32_t identifierLength(const UnicodeString& text, int32_t start) {
  const int32_t length = text.length();
  if (start >= length) return 0;
  // The quoted form; the length returned covers both outer quotes.
  if (text.charAt(start) == u'"') {
    int32_t nameLength = 0;
    for (int32_t i = start + 1; i < length; ++i) {
      const UChar c = text.charAt(i);
      // Any control character, tab and newline included, rejects the whole identifier.
      if (c < 0x20 || c == 0x7f) return 0;
      if (c == u'"') {
        // A doubled quote is one quote of the name. For "a""b" the scan skips the second quote,
        // nameLength reaches 3, and the closing quote at index 5 gives length 6.
        if (i + 1 < length && text.charAt(i + 1) == u'"') {
          ++i;
        } else {
          // An empty quoted name ("") has nameLength 0 and is rejected.
          return nameLength >= 1 && nameLength <= kMaxIdentifierLength ? i + 1 - start : 0;
        }
      }
      ++nameLength;
    }
    // Reached when the closing quote is missing.
    return 0;
  }
  if (!isPlainStart(text.charAt(start))) return 0;
  int32_t end = start + 1;
  while (end < length && isPlainPart(text.charAt(end))) ++end;
  // A plain identifier stops at the first unit it cannot hold, so "a b" measures 1; callers then
  // reject it because the text is longer.
  return end - start <= kMaxIdentifierLength ? end - start : 0;
}

}  // namespace

// When there is no newline, find returns npos and substr takes the whole string.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      // The piece after the last newline is always pushed, so an empty text or a trailing newline
      // yields an empty last piece.
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

bool isSqlIdentifier(const UnicodeString& text) {
  const int32_t length = identifierLength(text, 0);
  return length > 0 && length == text.length();
}

bool isSqlTableName(const UnicodeString& text) {
  int32_t position = 0;
  for (;;) {
    const int32_t length = identifierLength(text, position);
    if (length == 0) return false;
    position += length;
    if (position == text.length()) return true;
    // Exactly one dot must follow each identifier; "a..b" fails because the empty part between the
    // dots measures 0.
    if (text.charAt(position) != u'.') return false;
    ++position;
  }
}

UnicodeString sqlIdentifierName(const UnicodeString& identifier) {
  // Meant for an identifier that passed isSqlIdentifier: any text starting with a quote just loses
  // one unit at each end before the doubled quotes are made single.
  if (identifier.length() < 2 || identifier.charAt(0) != u'"') return identifier;
  UnicodeString name(identifier, 1, identifier.length() - 2);
  name.findAndReplace(UnicodeString(u"\"\""), UnicodeString(u"\""));
  return name;
}

UnicodeString quoteSqlLiteral(const UnicodeString& text) {
  UnicodeString quoted(text);
  // Doubling happens before the outer quotes are added, so the outer quotes are not doubled.
  quoted.findAndReplace(UnicodeString(u"'"), UnicodeString(u"''"));
  quoted.insert(0, u'\'');
  quoted.append(u'\'');
  return quoted;
}

}  // namespace nlx
