/*
 * Turns a query type, or a table with its columns, into SQL and opens an NLXCursor on the session
 * for it. The forEach methods then walk that cursor to its end and hand each row to a sink.
 * Control runs from predefinedQuery or the SELECT builder, through the open, to forEachRow, which
 * owns the cursor and destroys it when the walk ends. A statement that fails to open leaves a
 * cursor that is not valid, so the sink is simply not called.
 */
#include "plugins/common/db_config.h"

namespace nlx {

namespace {

// The fixed queries by type, from 1; the texts are run as they stand.
constexpr const char16_t* kPredefinedQueries[] = {
    u"SELECT      A.RULE_ID,      A.PARAMETER_INDEX,      A.PARAMETER_VALUE FROM DQM_RULE_PARAM A JOIN DQM_RULE B "
    u"     ON A.RULE_ID = B.RULE_ID WHERE B.ENABLED = 'Y' ORDER BY A.RULE_ID, A.PARAMETER_INDEX ",
    u"SELECT       B.HASH_SET_ID,       B.HASH_RULE_SET,       B.MAX_HASH_LENGTH,       R.HASH_ID,       "
    u"R.MIN_ELEM_COUNT,       E.ELEMENT,       E.HASHING_FUNCTIONS,       E.MAX_LENGTH,       E.PAD_CHARACTER,   "
    u"    E.REQUIRED FROM HASHING_RULE_SET B, HASHING_RULE R, HASHING_ELEMENT E WHERE B.HASH_SET_ID = "
    u"R.HASH_SET_ID AND       R.HASH_ID = E.HASH_ID ORDER BY B.HASH_SET_ID, R.HASH_ORDER, E.ELEM_ORDER",
    u"select AP_RULE_SET_ID, REGION, PRIORITY, BASE_RULE_SET_ID from AP_RULE_SET   WHERE ENABLED = 'Y' ORDER BY "
    u"BASE_RULE_SET_ID",
    u"select AP_RULE_SET_ID, CONTEXT, AP_RULE_ID, AP_RULE_DESC, AP_RULE_NAME, AP_RULE_ORDER,  CONDITION, TERMINAL, "
    u"ELIMINATION, SET_TO, SET_NEXT,  INHERIT_TYPE, INHERIT_ORDER from AP_RULE   ORDER BY AP_RULE_SET_ID, CONTEXT, "
    u"AP_RULE_ORDER ",
    u"select AP_RULE_SET_ID, ADDRESS_PART_TYPE, RAW_PART, STD_PART  from AP_ADDRESS_PART    order by "
    u"AP_RULE_SET_ID, ADDRESS_PART_TYPE ",
    u"select COUNTRY, COUNTRY_CODE  FROM DQM_COUNTRY_CONVERSION ",
};

// Hands every row of `cursor` to `sink`; the cursor is deleted at the end.
int32_t forEachRow(std::unique_ptr<NLXCursor> cursor, const RowSink& sink) {
  // The cursor itself is the row given to the sink, so a sink must copy what it needs before
  // next() moves it on.
  for (; cursor->isValid(); cursor->next()) sink(*cursor);
  return 0;
}

}  // namespace

UnicodeString DBConfig::predefinedQuery(int32_t queryType) {
  // The array holds six texts, so type 6 reads index 5, the country query, while 0 or 7 gives the
  // empty text.
  if (queryType < 1 || queryType > static_cast<int32_t>(std::size(kPredefinedQueries))) return UnicodeString();
  return UnicodeString(kPredefinedQueries[queryType - 1]);
}

std::unique_ptr<NLXCursor> DBConfig::openPredefinedQuery(int32_t queryType) {
  auto cursor = std::make_unique<NLXCursor>();
  cursor->open(database_, predefinedQuery(queryType));
  return cursor;
}

std::unique_ptr<NLXCursor> DBConfig::openSelect(const UnicodeString& table,
                                                const std::vector<UnicodeString>& columns) {
  UnicodeString sql(u"SELECT ");
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) sql.append(u", ");
    sql.append(columns[i]);
  }
  // Columns {A, B} and table T give "SELECT A, B FROM T"; the names are put in unquoted.
  sql.append(u" FROM ").append(table);
  auto cursor = std::make_unique<NLXCursor>();
  cursor->open(database_, sql);
  return cursor;
}

int32_t DBConfig::forEachQueryRow(int32_t queryType, const RowSink& sink) {
  return forEachRow(openPredefinedQuery(queryType), sink);
}

int32_t DBConfig::forEachSelectRow(const UnicodeString& table, const std::vector<UnicodeString>& columns,
                                   const RowSink& sink) {
  return forEachRow(openSelect(table, columns), sink);
}

}  // namespace nlx
