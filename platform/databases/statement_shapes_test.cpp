#include "platform/databases/statement_shapes.h"

#include <gtest/gtest.h>

namespace nlx::dbstandin {
namespace {

struct ShapeCase {
  Product product;
  std::string sql;
  ShapeKind kind;
  std::string table = {};
  int64_t limit = 0;
  bool ordered = false;
};

TEST(StatementShapesTest, RecognisesTheSystemsStatementsOfEachProductOnly) {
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
  };
  for (const ShapeCase& c : cases) {
    const Shape shape = recognise(c.product, c.sql);
    EXPECT_EQ(shape.kind, c.kind) << productName(c.product) << ": " << c.sql;
    EXPECT_EQ(shape.table, c.table) << c.sql;
    EXPECT_EQ(shape.limit, c.limit) << c.sql;
    EXPECT_EQ(shape.ordered, c.ordered) << c.sql;
  }
  EXPECT_TRUE(recognise(Product::Mssql, "DELETE TOP (5) FROM T OUTPUT DELETED.MSG WHERE LOAD_SEQ <= ?").boundedByParameter);
  EXPECT_FALSE(recognise(Product::Mssql, "DELETE TOP (5) FROM T OUTPUT DELETED.MSG").boundedByParameter);
  EXPECT_EQ(recognise(Product::Oci, "SELECT VALUE FROM NLS_DATABASE_PARAMETERS WHERE PARAMETER IN ('A', 'B')").names,
            (std::vector<std::string>{"A", "B"}));
}

// Statements far longer than any fixed one the system sends, each starting
// as one of those does: recognising them must neither exhaust the stack nor
// take them for that shape.
TEST(StatementShapesTest, AHugeStatementPassesThroughWhateverItStartsWith) {
  const std::string filler(1 << 20, 'x');
  std::string names = "(";
  for (int i = 0; i < (1 << 18); ++i) names += "'A',";
  names += "'A')";
  const std::vector<std::pair<Product, std::string>> cases = {
      {Product::Mssql, "SELECT sys.objects.name as 'Table Name', " + filler + " FROM sys.objects x"},
      {Product::Oci, "SELECT VALUE FROM NLS_DATABASE_PARAMETERS WHERE PARAMETER IN " + names},
      {Product::Oci, "begin DBMS_APPLICATION_INFO.SET_MODULE('" + filler + "',''); end;"},
      {Product::Carvex, "SET CURRENT PATH = " + filler + ", CURRENT PATH"},
      {Product::Mssql, "DELETE TOP (5) FROM \"" + filler + "\" OUTPUT DELETED.MSG"},
  };
  for (const auto& [product, sql] : cases) {
    EXPECT_EQ(recognise(product, sql).kind, ShapeKind::PassThrough) << productName(product) << ": " << sql.substr(0, 60);
  }
}

TEST(StatementShapesTest, NumberedMarkersOutsideQuotesBecomeSqlites) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"INSERT INTO T (MSG, LOAD_SEQ) VALUES (:0,:1)", "INSERT INTO T (MSG, LOAD_SEQ) VALUES (?1,?2)"},
      {"SELECT ':0', \":1\" FROM T WHERE A = :12", "SELECT ':0', \":1\" FROM T WHERE A = ?13"},
      {"SELECT 'it''s :0' || :0", "SELECT 'it''s :0' || ?1"},
      {"SELECT ? , :x, 'open :0", "SELECT ? , :x, 'open :0"},
      {"SELECT :", "SELECT :"},
      {"SELECT :99999999999999", "SELECT :99999999999999"},
  };
  for (const auto& [sql, expected] : cases) EXPECT_EQ(numberMarkers(sql), expected) << sql;
}

}  // namespace
}  // namespace nlx::dbstandin
