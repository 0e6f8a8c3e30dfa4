/*
 * Drives recognise and numberMarkers with literal statements and checks each resulting Shape field
 * by field. A single table of ShapeCase rows covers kind, table, limit and ordered for every
 * product. Separate tables check the fields that table leaves out: boundedByParameter, rowIds and
 * names. Texts beyond the length cap must pass through even when they begin like a fixed
 * statement, and marker numbering must skip anything inside quotes.
 */
#include "platform/databases/statement_shapes.h"

#include <tuple>

#include <gtest/gtest.h>

namespace nlx::dbstandin {
namespace {

// One expected outcome; the defaults match what recognise leaves in a Shape that has no table,
// such as Accepted, Catalog or PassThrough, where table stays empty, limit 0 and ordered false.
struct ShapeCase {
  Product product;
  std::string sql;
  ShapeKind kind;
  // The quoted last part of the name, as sqliteTable builds it: "S.T_IN" becomes "\"T_IN\"".
  std::string table = {};
  int64_t limit = 0;
  bool ordered = false;
};

// Negative rows matter as much as positive ones: a near miss, a statement sent to another product,
// or extra text after a valid prefix must all yield PassThrough.
TEST(StatementShapesTest, RecognisesTheSystemsStatementsOfEachProductOnly) {
  // Several rows turn on normalisation: doubled blanks collapse, and a trailing blank is dropped,
  // so "... FROM sys.objects" with nothing after it misses the middle " FROM sys.objects " and
  // "... sk.colseq FROM" misses "sk.colseq FROM ".
  const std::vector<ShapeCase> cases = {
      {Product::Mssql, "SELECT  @@VERSION", ShapeKind::VersionProbe},
      {Product::Mssql, "select @@version", ShapeKind::VersionProbe},
      {Product::Oci, "SELECT  @@VERSION", ShapeKind::PassThrough},
      {Product::Mssql, "DELETE TOP (5) FROM T_IN OUTPUT DELETED.MSG WHERE LOAD_SEQ <= ?", ShapeKind::DeleteReturning,
       "\"T_IN\"", 5},
      {Product::Mssql, "DELETE TOP (7)\n FROM dbo.[x] OUTPUT DELETED.MSG", ShapeKind::PassThrough},
      {Product::Mssql, "DELETE TOP (7) FROM \"my \"\"t\" OUTPUT DELETED.MSG", ShapeKind::PassThrough},
      {Product::Mssql, "DELETE TOP (7) FROM \"my t\" OUTPUT DELETED.MSG", ShapeKind::DeleteReturning, "\"my t\"", 7},
      {Product::Mssql, "DELETE TOP (7) FROM T; DROP TABLE X OUTPUT DELETED.MSG", ShapeKind::PassThrough},
      {Product::Mssql, "DELETE TOP (9999999999) FROM T OUTPUT DELETED.MSG", ShapeKind::PassThrough},
      {Product::Carvex,
       "SELECT MSG FROM OLD TABLE (DELETE FROM (SELECT * FROM S.T_IN ORDER BY LOAD_SEQ FETCH FIRST 3 ROWS ONLY))",
       ShapeKind::DeleteReturning, "\"T_IN\"", 3, true},
      {Product::Carvex, "SELECT MSG FROM OLD TABLE (DELETE FROM (SELECT * FROM T_IN FETCH FIRST 3 ROWS ONLY))",
       ShapeKind::DeleteReturning, "\"T_IN\"", 3, false},
      {Product::Carvex, "SET CURRENT SCHEMA 'O''BRIEN'", ShapeKind::Accepted},
      {Product::Carvex, "SET CURRENT SCHEMA 'X'; DROP TABLE T; --'", ShapeKind::PassThrough},
      {Product::Oci, "SELECT MSG, ROWID FROM T_IN WHERE ROWNUM <= 5 ORDER BY LOAD_SEQ FOR UPDATE SKIP LOCKED",
       ShapeKind::SelectForUpdate, "\"T_IN\"", 5, true},
      {Product::Oci, "alter session set nls_date_format='yyyy-mm-dd hh24:mi:ss'", ShapeKind::Accepted},
      {Product::Oci, "begin DBMS_APPLICATION_INFO.SET_MODULE('it''s',''); end;", ShapeKind::Accepted},
      {Product::Oci, "begin DBMS_APPLICATION_INFO.SET_MODULE('x'); drop table t; --',''); end;",
       ShapeKind::PassThrough},
      {Product::Oci, "SELECT VALUE FROM NLS_DATABASE_PARAMETERS WHERE PARAMETER IN ('NLS_CHARACTERSET')",
       ShapeKind::CharacterSets},
      {Product::Carvex, "", ShapeKind::PassThrough},
      {Product::Mssql, std::string("SELECT @@VERSION\0 x", 19), ShapeKind::PassThrough},
      {Product::Mssql, "SELECT sys.objects.name as 'Table Name', i.name FROM sys.objects JOIN x", ShapeKind::Catalog},
      {Product::Mssql, "select OBJECT_NAME(i.id) as 'Table Name', k.colid from SYSINDEXES I JOIN SYSINDEXKEYS K",
       ShapeKind::Catalog},
      {Product::Mssql, "SELECT sys.objects.name as 'Table Name', i.name FROM sys.objects", ShapeKind::PassThrough},
      {Product::Mssql, "SELECT sys.objects.name as 'Table Name', FROM sys.objects x", ShapeKind::PassThrough},
      {Product::Oci, "SELECT sys.objects.name as 'Table Name', i.name FROM sys.objects x", ShapeKind::PassThrough},
      {Product::Mssql, "delete top (12) from s.t_In output deleted.msg", ShapeKind::DeleteReturning, "\"t_In\"", 12},
      {Product::Mssql, "DELETE TOP (1) FROM \"S\".\"T.X\" OUTPUT DELETED.MSG", ShapeKind::DeleteReturning, "\"T.X\"", 1},
      {Product::Mssql, "DELETE TOP (999999999) FROM a$#1 OUTPUT DELETED.MSG", ShapeKind::DeleteReturning, "\"a$#1\"",
       999999999},
      {Product::Mssql, "DELETE TOP () FROM T OUTPUT DELETED.MSG", ShapeKind::PassThrough},
      {Product::Mssql, "DELETE TOP (5) FROM \"\" OUTPUT DELETED.MSG", ShapeKind::PassThrough},
      {Product::Mssql, "DELETE TOP (5) FROM 1T OUTPUT DELETED.MSG", ShapeKind::PassThrough},
      {Product::Mssql, "DELETE TOP (5) FROM S. OUTPUT DELETED.MSG", ShapeKind::PassThrough},
      {Product::Mssql, "DELETE TOP (5) FROM T OUTPUT DELETED.MSG WHERE LOAD_SEQ <= ? AND 1 = 1", ShapeKind::PassThrough},
      {Product::Oci, "SELECT MSG, ROWID FROM S.T_IN WHERE ROWNUM <= 5 FOR UPDATE SKIP LOCKED", ShapeKind::SelectForUpdate,
       "\"T_IN\"", 5, false},
      {Product::Oci, "select msg, rowid from t where rownum <= 0 order by load_seq for update skip locked",
       ShapeKind::SelectForUpdate, "\"t\"", 0, true},
      {Product::Oci, "SELECT MSG, ROWID FROM T WHERE ROWNUM <= 5 ORDER BY LOAD_SEQ", ShapeKind::PassThrough},
      {Product::Oci, "SELECT C.TABLE_NAME, C.INDEX_NAME, C.COLUMN_NAME FROM USER_INDEXES I, USER_IND_COLUMNS C WHERE 1",
       ShapeKind::Catalog},
      {Product::Oci, "alter session set nls_date_format = 'x'", ShapeKind::Accepted},
      {Product::Oci, "alter session set nls_date_format='x''", ShapeKind::PassThrough},
      {Product::Oci, "BEGIN dbms_application_info.set_module('m', '');END;", ShapeKind::Accepted},
      {Product::Oci, "begin DBMS_APPLICATION_INFO.SET_MODULE(',''); end;", ShapeKind::PassThrough},
      {Product::Oci, "SELECT VALUE FROM NLS_DATABASE_PARAMETERS WHERE PARAMETER IN ()", ShapeKind::PassThrough},
      {Product::Oci, "SELECT VALUE FROM NLS_DATABASE_PARAMETERS WHERE PARAMETER IN ('A',, 'B')", ShapeKind::PassThrough},
      {Product::Carvex, "select INDNAME from SYSCAT.INDEXCOLUSE WHERE INDNAME='DUMMYSTATEMENT'", ShapeKind::CatalogProbe},
      {Product::Mssql, "select INDNAME from SYSCAT.INDEXCOLUSE WHERE INDNAME='DUMMYSTATEMENT'", ShapeKind::PassThrough},
      {Product::Carvex, "SET CURRENT PATH = SYSIBM, SYSFUN, CURRENT PATH", ShapeKind::Accepted},
      {Product::Carvex, "SET CURRENT PATH = , CURRENT PATH", ShapeKind::PassThrough},
      {Product::Carvex, "select i.TABNAME, icu.INDNAME, icu.colname , icu.colseq from syscat.indexes i",
       ShapeKind::Catalog},
      {Product::Carvex, "SELECT si.tbname AS tabname,si.name AS indname, sk.colname,sk.colseq FROM sysibm.x si",
       ShapeKind::Catalog},
      {Product::Carvex, "SELECT si.tbname AS tabname,  si.name AS indname, sk.colname, sk.colseq FROM x",
       ShapeKind::Catalog},
      {Product::Carvex, "SELECT si.tbname AS tabname, si.name AS indname, sk.colname, sk.colseq FROM",
       ShapeKind::PassThrough},
      {Product::Carvex,
       "select msg from old table (delete from (select * from \"S\".\"T\" fetch first 10 rows only))",
       ShapeKind::DeleteReturning, "\"T\"", 10, false},
      {Product::Carvex,
       "SELECT MSG FROM OLD TABLE (DELETE FROM (SELECT * FROM T FETCH FIRST 1234567890 ROWS ONLY))",
       ShapeKind::PassThrough},
  };
  // Every field is compared on every case, so a recognised shape cannot carry a stray table or
  // limit.
  for (const ShapeCase& c : cases) {
    const Shape shape = recognise(c.product, c.sql);
    // Naming the product in the message matters because the same text is expected to differ by
    // product.
    EXPECT_EQ(shape.kind, c.kind) << productName(c.product) << ": " << c.sql;
    EXPECT_EQ(shape.table, c.table) << c.sql;
    EXPECT_EQ(shape.limit, c.limit) << c.sql;
    EXPECT_EQ(shape.ordered, c.ordered) << c.sql;
  }
  // bounded only when the optional WHERE clause is the whole rest of the text; anything after it
  // already fails atEnd in mssqlRead.
  EXPECT_TRUE(recognise(Product::Mssql, "DELETE TOP (5) FROM T OUTPUT DELETED.MSG WHERE LOAD_SEQ <= ?").boundedByParameter);
  EXPECT_FALSE(recognise(Product::Mssql, "DELETE TOP (5) FROM T OUTPUT DELETED.MSG").boundedByParameter);
  // Each name comes from takeSimpleLiteral, so the quotes are stripped.
  EXPECT_EQ(recognise(Product::Oci, "SELECT VALUE FROM NLS_DATABASE_PARAMETERS WHERE PARAMETER IN ('A', 'B')").names,
            (std::vector<std::string>{"A", "B"}));
  // The optional clause is matched without case like the rest, so a lower-case statement is still
  // bounded.
  EXPECT_TRUE(recognise(Product::Mssql, "delete top (5) from t output deleted.msg where load_seq <= ?").boundedByParameter);

  // Oracle's delete of the rows its read locked, by the row ids the read
  // answered; any other list passes through.
  const std::vector<std::tuple<std::string, ShapeKind, std::vector<int64_t>>> deletes = {
      {"DELETE FROM S.T_IN WHERE ROWID IN ('3','17', '5')", ShapeKind::DeleteByRowId, {3, 17, 5}},
      {"delete from t_in where rowid in ('1')", ShapeKind::DeleteByRowId, {1}},
      {"DELETE FROM T_IN WHERE ROWID IN ('AAAB')", ShapeKind::PassThrough, {}},
      {"DELETE FROM T_IN WHERE ROWID IN ('1',)", ShapeKind::PassThrough, {}},
      {"DELETE FROM T_IN WHERE ROWID IN (SELECT rowid FROM T_IN)", ShapeKind::PassThrough, {}},
      {"DELETE FROM T_IN WHERE ROWID IN ('1') OR 1 = 1", ShapeKind::PassThrough, {}},
  };
  // rowIds is compared for PassThrough rows too; it must stay empty there because recognise
  // replaces a failed shape with a fresh Shape.
  for (const auto& [sql, kind, rowIds] : deletes) {
    const Shape shape = recognise(Product::Oci, sql);
    EXPECT_EQ(shape.kind, kind) << sql;
    EXPECT_EQ(shape.rowIds, rowIds) << sql;
  }
  // The schema qualifier is dropped here as it is for the transport reads.
  EXPECT_EQ(recognise(Product::Oci, "DELETE FROM S.T_IN WHERE ROWID IN ('3')").table, "\"T_IN\"");
  // Only recogniseOci tries ociDeleteByRowId, so the same text under another product passes
  // through.
  EXPECT_EQ(recognise(Product::Mssql, "DELETE FROM T_IN WHERE ROWID IN ('3')").kind, ShapeKind::PassThrough);

  // The first row shows that a literal with a doubled quote splits: 'B''C' is read as 'B' then
  // 'C', since a name may follow another with nothing between, and the trailing ", " before ")" is
  // allowed.
  const std::vector<std::tuple<Product, std::string, std::vector<std::string>>> named = {
      {Product::Oci, "SELECT VALUE FROM NLS_DATABASE_PARAMETERS WHERE PARAMETER IN ('A','B''C', 'D', )",
       {"A", "B", "C", "D"}},
      {Product::Oci, "select value from nls_database_parameters where parameter in ('it, (x)', '')", {"it, (x)", ""}},
      {Product::Mssql, "SELECT OBJECT_NAME(I.ID) AS 'Table Name', x FROM SYSINDEXES I y",
       {"Table Name", "Index Name", "Column Name", "Position"}},
      {Product::Oci, "SELECT C.TABLE_NAME, C.INDEX_NAME, x FROM USER_INDEXES I, USER_IND_COLUMNS C y",
       {"TABLE_NAME", "INDEX_NAME", "COLUMN_NAME", "COLUMN_POSITION"}},
      {Product::Carvex, "select i.TABNAME, icu.INDNAME, icu.colname, icu.colseq from x",
       {"TABNAME", "INDNAME", "COLNAME", "COLSEQ"}},
      {Product::Carvex, "select INDNAME from SYSCAT.INDEXCOLUSE WHERE INDNAME='DUMMYSTATEMENT'", {"INDNAME"}},
  };
  // For Catalog and CatalogProbe the names are fixed by the product, whatever column list the text
  // itself had.
  for (const auto& [product, sql, names] : named) EXPECT_EQ(recognise(product, sql).names, names) << sql;
}

// Statements far longer than any fixed one the system sends, each starting
// as one of those does: recognising them must neither exhaust the stack nor
// take them for that shape.
TEST(StatementShapesTest, AHugeStatementPassesThroughWhateverItStartsWith) {
  // 1 << 20 is 1048576 characters, far past the 4096-character cap in recognise.
  const std::string filler(1 << 20, 'x');
  std::string names = "(";
  // 262144 entries of four characters each, so this text too is over a million characters.
  for (int i = 0; i < (1 << 18); ++i) names += "'A',";
  names += "'A')";
  // Each text would match its shape if the length cap were absent: the prefixes, closing words and
  // literals are all well formed.
  const std::vector<std::pair<Product, std::string>> cases = {
      {Product::Mssql, "SELECT sys.objects.name as 'Table Name', " + filler + " FROM sys.objects x"},
      {Product::Oci, "SELECT VALUE FROM NLS_DATABASE_PARAMETERS WHERE PARAMETER IN " + names},
      {Product::Oci, "begin DBMS_APPLICATION_INFO.SET_MODULE('" + filler + "',''); end;"},
      {Product::Carvex, "SET CURRENT PATH = " + filler + ", CURRENT PATH"},
      {Product::Mssql, "DELETE TOP (5) FROM \"" + filler + "\" OUTPUT DELETED.MSG"},
  };
  // Every case must come back as PassThrough, with sql holding the text that numberMarkers
  // produced.
  for (const auto& [product, sql] : cases) {
    // Only the first 60 characters go into the message, so a failure does not print a megabyte.
    EXPECT_EQ(recognise(product, sql).kind, ShapeKind::PassThrough) << productName(product) << ": " << sql.substr(0, 60);
  }
}

// The marker number is shifted by one: ":0" becomes "?1" and ":12" becomes "?13".
TEST(StatementShapesTest, NumberedMarkersOutsideQuotesBecomeSqlites) {
  // A colon not followed by a digit, a bare "?", and everything after an unclosed quote are copied
  // unchanged; 14 digits exceed the six-digit limit and are left as written.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"INSERT INTO T (MSG, LOAD_SEQ) VALUES (:0,:1)", "INSERT INTO T (MSG, LOAD_SEQ) VALUES (?1,?2)"},
      {"SELECT ':0', \":1\" FROM T WHERE A = :12", "SELECT ':0', \":1\" FROM T WHERE A = ?13"},
      {"SELECT 'it''s :0' || :0", "SELECT 'it''s :0' || ?1"},
      {"SELECT ? , :x, 'open :0", "SELECT ? , :x, 'open :0"},
      {"SELECT :", "SELECT :"},
      {"SELECT :99999999999999", "SELECT :99999999999999"},
  };
  // Each output is compared with the whole expected text, so a character added or lost anywhere
  // fails the case.
  for (const auto& [sql, expected] : cases) EXPECT_EQ(numberMarkers(sql), expected) << sql;
}

}  // namespace
}  // namespace nlx::dbstandin
