/*
 * Checks line splitting, which texts pass as one identifier or as a dotted table name, and the
 * unquoting of names and quoting of literal values. Texts with quotes, semicolons, spaces, control
 * characters or non-ASCII letters must be rejected.
 */
#include "access/db/sql_text.h"

#include <gtest/gtest.h>

#include "foundation/text.h"

namespace nlx {
namespace {

TEST(SqlTextTest, FirstLineAndSplitLines) {
  // "\nb" yields an empty first line.
  EXPECT_EQ(firstLine("a\nb\nc"), "a");
  EXPECT_EQ(firstLine("whole"), "whole");
  EXPECT_EQ(firstLine("\nb"), "");
  EXPECT_EQ(splitLines("a\nb"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(splitLines("a\n"), (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(splitLines("one"), (std::vector<std::string>{"one"}));
  // splitLines never returns an empty vector; an empty text gives one empty piece.
  EXPECT_EQ(splitLines(""), (std::vector<std::string>{""}));
  EXPECT_EQ(splitLines("\n\n"), (std::vector<std::string>{"", "", ""}));
}

TEST(SqlTextTest, IdentifiersPlainOrQuotedAndNothingElse) {
  struct Case {
    const char16_t* text;
    bool identifier;
    bool tableName;
  };
  // Each case says whether the text passes as one identifier and as a table name; dotted names
  // pass only the second check.
  const Case cases[] = {
      {u"SCHEMA1", true, true},
      {u"t_in", true, true},
      {u"_x$#9", true, true},
      {u"\"My Schema\"", true, true},
      {u"\"a\"\"b\"", true, true},
      {u"dbo.T_IN", false, true},
      {u"\"x y\".T_IN", false, true},
      {u"a.b.c", false, true},
      {u"", false, false},
      {u"1abc", false, false},
      {u"a b", false, false},
      {u"a-b", false, false},
      {u"a'b", false, false},
      {u"x'; DROP TABLE T; --", false, false},
      {u"a;b", false, false},
      {u"\"unterminated", false, false},
      {u"\"a\"b\"", false, false},
      {u"\"\"", false, false},
      {u"\"a\nb\"", false, false},
      {u"\"a\"x", false, false},
      {u"a.", false, false},
      {u".a", false, false},
      {u"a..b", false, false},
      {u"ä", false, false},
      {u"\"a\tb\"", false, false},
  };
  // The failing text is converted with toUtf8String so it appears in the failure message.
  for (const Case& c : cases) {
    const UnicodeString text(c.text);
    EXPECT_EQ(isSqlIdentifier(text), c.identifier) << toUtf8String(text);
    EXPECT_EQ(isSqlTableName(text), c.tableName) << toUtf8String(text);
  }
  // 128 and 129 units test both sides of the length limit for a plain identifier.
  EXPECT_TRUE(isSqlIdentifier(UnicodeString(128, u'A', 128)));
  EXPECT_FALSE(isSqlIdentifier(UnicodeString(129, u'A', 129)));
}

TEST(SqlTextTest, NamesAndLiterals) {
  EXPECT_EQ(toUtf8String(sqlIdentifierName(UnicodeString(u"PLAIN"))), "PLAIN");
  // The doubled quote inside becomes one, and the outer quotes are dropped.
  EXPECT_EQ(toUtf8String(sqlIdentifierName(UnicodeString(u"\"a\"\"b c\""))), "a\"b c");
  EXPECT_EQ(toUtf8String(quoteSqlLiteral(UnicodeString(u"ABC"))), "'ABC'");
  EXPECT_EQ(toUtf8String(quoteSqlLiteral(UnicodeString(u"it's"))), "'it''s'");
  // Each of the two quotes is doubled, giving four, and the outer pair makes six.
  EXPECT_EQ(toUtf8String(quoteSqlLiteral(UnicodeString(u"''"))), "''''''");
  // An empty value still becomes a pair of quotes.
  EXPECT_EQ(toUtf8String(quoteSqlLiteral(UnicodeString())), "''");
}

}  // namespace
}  // namespace nlx
