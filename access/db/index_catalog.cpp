/*
 * Holds the catalog SQL that lists each table's indexes and their columns for SQL Server, Oracle
 * and Carvex, and picks or builds the right text. SQL Server's query is chosen from a fixed table
 * by the prefix of the server's version text, and Oracle's is returned as it stands. Carvex's is
 * assembled from a head, the schema as a quoted literal, and a tail, for either catalog. The two
 * probe statements are exported so the connection code can run them first.
 */
#include "access/db/index_catalog.h"

#include "access/db/sql_text.h"
#include "foundation/exception.h"

namespace nlx {

// Its single value is the version text later handed to mssqlIndexQuery().
const char16_t kMssqlVersionProbe[] = u"SELECT  @@VERSION";
const char16_t kCarvexCatalogProbe[] =
    u"select INDNAME from SYSCAT.INDEXCOLUSE WHERE INDNAME='DUMMYSTATEMENT'";

namespace {

// Rows come back ordered by table, index and key position. DBIndexer::add() appends in arrival
// order, so this ordering is what puts each index's columns in key order.
const char16_t kMssqlSysQuery[] =
    u"SELECT sys.objects.name as 'Table Name', sys.indexes.name as 'Index Name', "
    u"sys.columns.name as 'Column Name', sys.index_columns.key_ordinal as 'Position' FROM "
    u"sys.objects INNER JOIN sys.indexes ON sys.objects.object_id = sys.indexes.object_id "
    u"INNER JOIN sys.index_columns ON sys.indexes.object_id = sys.index_columns.object_id     "
    u"       AND sys.indexes.index_id = sys.index_columns.index_id INNER JOIN sys.columns ON "
    u"sys.index_columns.object_id = sys.columns.object_id            AND "
    u"sys.index_columns.column_id = sys.columns.column_id WHERE sys.objects.type = 'U' ORDER "
    u"BY sys.objects.name, sys.indexes.name, sys.index_columns.key_ordinal";

// Gives the same four columns and ordering as the query above, read from the older system tables.
const char16_t kMssql2000Query[] =
    u"SELECT  OBJECT_NAME(I.ID) AS 'Table Name', I.NAME AS 'Index Name', syscolumns.name as "
    u"'Column Name', SYSINDEXKEYS.keyno  as 'Position' FROM SYSINDEXES I INNER JOIN "
    u"SYSINDEXKEYS ON I.ID=SYSINDEXKEYS.ID AND I.INDID=SYSINDEXKEYS.INDID INNER JOIN "
    u"SYSCOLUMNS ON SYSINDEXKEYS.ID=SYSCOLUMNS.ID AND SYSINDEXKEYS.COLID=SYSCOLUMNS.COLID "
    u"WHERE I.INDID > 0 AND I.INDID < 255 AND (I.STATUS & 64)=0 order by "
    u"OBJECT_NAME(I.ID),I.NAME,SYSINDEXKEYS.keyno";

// Any column whose name starts with SYS is replaced by what f_Return_Index_expression returns for
// that index and position.
const char16_t kOciQuery[] =
    u"SELECT C.TABLE_NAME, C.INDEX_NAME, (CASE WHEN substr(COLUMN_NAME,1,3) = 'SYS' THEN "
    u"(SELECT f_Return_Index_expression(index_name,column_position) FROM user_ind_expressions "
    u"X WHERE X.INDEX_NAME = C.INDEX_NAME and X.INDEX_NAME = I.INDEX_NAME AND I.TABLE_NAME = "
    u"X.TABLE_NAME AND C.TABLE_NAME = X.TABLE_NAME AND X.COLUMN_POSITION = C.COLUMN_POSITION) "
    u"ELSE COLUMN_NAME END) AS COLUMN_NAME, COLUMN_POSITION FROM USER_INDEXES I, "
    u"USER_IND_COLUMNS C WHERE I.INDEX_NAME = C.INDEX_NAME ORDER BY C.TABLE_NAME, "
    u"C.INDEX_NAME, C.COLUMN_POSITION";

// The schema goes between the two halves as a quoted literal.
const char16_t kCarvexQueryHead[] =
    u"select i.TABNAME, icu.INDNAME, icu.colname , icu.colseq from SYSCAT.INDEXCOLUSE icu , "
    u"SYSCAT.INDEXES i where icu.indschema= ";
const char16_t kCarvexQueryTail[] =
    u" and i.INDSCHEMA = icu.indschema and i.INDNAME = icu.INDNAME ORDER BY i.TABNAME, "
    u"icu.INDNAME, icu.COLSEQ";
const char16_t kCarvexOlderQueryHead[] =
    u"SELECT  si.tbname AS tabname,si.name AS indname, sk.colname, sk.colseq FROM "
    u"sysorvane.sysindexes si, sysorvane.syskeys sk where si.name=sk.ixname and creator=";
const char16_t kCarvexOlderQueryTail[] =
    u" and si.creator = sk.ixcreator order by tabname, indname, colseq ASC ";

// Pairs the start of a version text with the query to use for it.
struct VersionQuery {
  const char16_t* prefix;
  const char16_t* query;
};

// Searched in order, and the first match wins. An unlisted prefix such as a 2012 text matches
// nothing and throws.
const VersionQuery kVersionQueries[] = {
    {u"Microsoft SQL Server 2008", kMssqlSysQuery},
    {u"Microsoft SQL Server 2005", kMssqlSysQuery},
    {u"Microsoft SQL Server  2000", kMssql2000Query},
};

}  // namespace

UnicodeString mssqlIndexQuery(const UnicodeString& version) {
  for (const VersionQuery& entry : kVersionQueries) {
    // For example, "Microsoft SQL Server 2005 - 9.00.5000.00" starts with the second prefix and
    // gets the sys-view query.
    if (version.startsWith(UnicodeString(entry.prefix))) return UnicodeString(entry.query);
  }
  throw NLXSQL_Exception("", UnicodeString(u"Unsupported MSSQL version."), 999999, "", "", 999, 4);
}

UnicodeString ociIndexQuery() { return UnicodeString(kOciQuery); }

UnicodeString carvexIndexQuery(const UnicodeString& schema, bool newerCatalog) {
  UnicodeString query(newerCatalog ? kCarvexQueryHead : kCarvexOlderQueryHead);
  // The name from sqlIdentifierName() is quoted as a literal, so schema APP gives "icu.indschema=
  // 'APP' and" in the newer query.
  query.append(quoteSqlLiteral(sqlIdentifierName(schema)));
  query.append(UnicodeString(newerCatalog ? kCarvexQueryTail : kCarvexOlderQueryTail));
  return query;
}

}  // namespace nlx
