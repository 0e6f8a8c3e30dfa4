/*
 * Implements the database session. connect() parses the URI, loads the product's access module
 * under a process-wide lock, opens the connection, fills or waits for the shared index table, runs
 * the product's set-up statements and begins a transaction. createStatement() caches statements
 * under their original text and rewrites "?" placeholders on Oracle. commit() and rollback() each
 * run two steps, so a transaction is open again afterwards. Failures go through NLXDBUtil's
 * handleException(), and the dbswitch flags decide what tracedExecute() and the transaction steps
 * log.
 */
#include "access/db/nlxdb.h"

#include <mutex>

#include <unicode/locid.h>

#include "access/db/db_indexer.h"
#include "access/db/db_switches.h"
#include "access/db/index_catalog.h"
#include "access/db/sql_exception.h"
#include "access/db/sql_text.h"
#include "access/db/statement_canceler.h"
#include "foundation/database_kind.h"
#include "foundation/log.h"
#include "foundation/settings.h"
#include "foundation/stopwatch.h"
#include "foundation/text.h"
#include "foundation/ucstring.h"
#include "foundation/uri.h"

namespace nlx {

namespace {

// Maps a URI scheme to its product kind and to the access module file loaded for it.
struct Product {
  const char16_t* scheme;
  int32_t kind;
  const char* moduleFile;
};

// Schemes compare exactly here: "MSSQL" names no product.
constexpr Product kProducts[] = {
    {u"mssql", dbkind::kMssql, "msq70win_x64_cl-m.dll"},
    {u"oci", dbkind::kOci, "oci70win_x64_cl-m.dll"},
    {u"carvex", dbkind::kCarvex, "carvex70win_x64_cl-m.dll"},
};

// Linear search that answers null for any scheme not in the table. openNew() turns that null into
// "Unsupported database type".
const Product* productOf(const UnicodeString& scheme) {
  for (const Product& product : kProducts) {
    if (scheme == UnicodeString(product.scheme)) return &product;
  }
  return nullptr;
}

const UnicodeString& sqlModule() {
  static const UnicodeString module(u"sql");
  return module;
}

// The manager's error handler is process-wide and a database keeps the one
// installed when it is made; this keeps another connection from installing
// its product's handler in between.
std::mutex& databaseOpenLock() {
  static std::mutex lock;
  return lock;
}

// The root locale keeps upper-casing independent of the process locale.
UnicodeString upperCased(const UnicodeString& text) {
  UnicodeString upper(text);
  upper.toUpper(icu::Locale::getRoot());
  return upper;
}

// NLXSQL_Exception of the database layer's own failures.
NLXSQL_Exception layerError(const UnicodeString& text, int32_t severity) {
  return NLXSQL_Exception("", text, 999999, "", "", 999, severity);
}

// Raised with native code 0 and severity 4. Control characters in the name are escaped before it
// goes into the message.
void checkSchema(const UnicodeString& schema) {
  if (isSqlIdentifier(schema)) return;
  UnicodeString text(u"Invalid schema name [");
  text.append(UCString(escapeControlCharacters(toUtf8String(schema)))).append(u"] specified for database URL!");
  throw NLXSQL_Exception("", text, 0, "", "", 0, 4);
}

void traceTransaction(const char16_t* line) {
  if (dbswitch::traceTransactions) logMessage(sqlModule(), loglevel::DBUG, line);
}

}  // namespace

NLXDB::NLXDB(const UnicodeString& url) : url_(url) {}

NLXDB::~NLXDB() {
  try {
    disconnect();
  } catch (...) {
    // disconnect() swallows the failures of its steps; nothing may leave a destructor.
  }
}

// databaseType_ is set only by openNew(). Before the first connect it is empty, so the kind is
// dbkind::kUnknown.
int32_t NLXDB::kind() const {
  const Product* product = productOf(databaseType_);
  return product != nullptr ? product->kind : dbkind::kUnknown;
}

UnicodeString NLXDB::databaseType() const { return Uri(url_).scheme; }

UnicodeString NLXDB::schemaName() const {
  const Uri uri(url_);
  const UnicodeString schema = uri.parameter(UnicodeString(u"schema"));
  // url_ is parsed on every call; on carvex the option schema=app yields APP.
  return uri.scheme == UnicodeString(u"carvex") ? upperCased(schema) : schema;
}

int32_t NLXDB::connect() {
  try {
    // A valid connection is reopened in place: disconnect() rolls back and closes, and open()
    // reuses the same connection without loading a module again.
    if (connection_.isValid()) {
      disconnect();
      if (!connection_.open()) raiseSqlException(kind(), connection_.status());
    } else {
      openNew();
    }
    // Runs after either path, so a reopened session also gets the set-up statements and a fresh
    // transaction.
    prepareSession();
    return 0;
  } catch (const SQLException& e) {
    handleException(e, nullptr);
    // Reached only when handleException() returns instead of raising.
    return -1;
  }
}

void NLXDB::openNew() {
  const Uri uri(url_);
  databaseType_ = uri.scheme;
  if (uri.hasParameter(UnicodeString(u"scache"))) {
    const uint32_t capacity = parseUnsigned(uri.parameter(UnicodeString(u"scache")));
    // A capacity of 0 leaves the cache's own default.
    if (capacity != 0) cache_.setCapacity(capacity);
  }
  if (uri.hasParameter(UnicodeString(u"fetching"))) {
    const uint32_t fetching = parseUnsigned(uri.parameter(UnicodeString(u"fetching")));
    // Only values above 1 count, so 0 or 1 keeps the default fetch size of 1.
    if (fetching > 1) fetchSize_ = fetching;
  }
  const Product* product = productOf(databaseType_);
  // Set before the product check, so that every later createStatement() knows whether to rewrite
  // "?" markers. Only Oracle gets the rewriting.
  rewritePlaceholders_ = product != nullptr && product->kind == dbkind::kOci;
  // Each new connection binds narrow, replacing the kWide default.
  bindMode_ = bindmode::kNarrow;
  logMessage(loglevel::DBUG, u"Database Type: %S", terminatedText(databaseType_));
  if (product == nullptr) {
    UnicodeString text(u"Unsupported database type [");
    text.append(UCString(escapeControlCharacters(toUtf8String(databaseType_)))).append(u"].");
    throw layerError(text, 4);
  }
  if (!uri.hasWholeAuthority()) {
    // Most likely a password holding "/" ended the host part early, and the
    // host before it is the user name: no database of that name is opened,
    // or made. Refused as a connection the product itself refused.
    throw ConnectionRefusedException(
        DatabaseStatus(DatabaseStatusCode::NotConnected, toUtf8String(uri.refusalText())));
  }
  if (product->kind == dbkind::kCarvex) {
    const UnicodeString schema = schemaName();
    // An empty schema passes here. fillIndexCache() then falls back to the user name and checks
    // that instead.
    if (!schema.isEmpty()) checkSchema(schema);
  }

  UnicodeString applicationName;
  getModuleName(applicationName);
  // The module name, a colon and the calling thread's id: thread 42 gives "<module>:42".
  applicationName.append(u':').append(UCString(std::to_string(ThreadId::self().value())));
  UnicodeString properties(u"Application Name=");
  properties.append(applicationName);

  Database database;
  {
    std::lock_guard guard(databaseOpenLock());
    DatabaseManager::setErrorHandler(errorHandlerOfKind(product->kind));
    database = DatabaseManager::database(product->moduleFile, toUtf8String(uri.host), toUtf8String(uri.user),
                                         toUtf8String(uri.password), std::string(), toUtf8String(properties));
  }
  if (!database.isValid()) {
    // The database's own handler sees the status first, and then it is raised as this product's
    // SQLException.
    if (database.errorHandler()) database.errorHandler()(database.status());
    raiseSqlException(product->kind, database.status());
  }
  connection_ = database.connection();
  if (!connection_.isValid()) raiseSqlException(product->kind, connection_.status());
  // Runs only once the connection is valid, because the catalog queries go through it.
  fillIndexCache(uri);
}

void NLXDB::fillIndexCache(const Uri& uri) {
  DBIndexer& indexer = DBIndexer::instance();
  if (!indexer.beginInit()) {
    // Connections that lose beginInit() never fill anything. With the real sleep they wait up to
    // about 9.9 s and then throw.
    indexer.waitUntilReady();
    return;
  }
  UnicodeString query;
  // openNew() has already refused any scheme outside the three products before this runs.
  switch (databaseKind(uri.scheme)) {
    case dbkind::kMssql: {
      NLXDBStatement probe = createStatement(UnicodeString(kMssqlVersionProbe));
      DatabaseReader rows = executeReader(probe);
      // The last row's first column; no row at all is no supported version.
      UnicodeString version;
      while (rows.next()) version = UCString(rows.value(0).asString());
      query = mssqlIndexQuery(version);
      break;
    }
    case dbkind::kOci:
      query = ociIndexQuery();
      break;
    case dbkind::kCarvex: {
      UnicodeString schema = schemaName();
      // Without a schema option the upper-cased user name is the schema, so user app gives APP,
      // and it must pass checkSchema() too.
      if (schema.isEmpty()) schema = upperCased(uri.user);
      checkSchema(schema);
      bool newerCatalog = true;
      try {
        // executeSql() answering false counts the same as a throw: the older catalog query is
        // used.
        if (!connection_.executeSql(toStdString(UnicodeString(kCarvexCatalogProbe)))) newerCatalog = false;
      } catch (...) {
        // Whatever the probe raises only says that the newer catalog is not there.
        newerCatalog = false;
      }
      query = carvexIndexQuery(schema, newerCatalog);
      break;
    }
    default:
      break;
  }
  // The catalog query is cached like any other statement. Each row's first three columns give
  // table, index and column, in the query's order.
  NLXDBStatement statement = createStatement(query);
  DatabaseReader rows = executeReader(statement);
  while (rows.next()) {
    indexer.add(UCString(rows.value(0).asString()), UCString(rows.value(1).asString()),
                UCString(rows.value(2).asString()));
  }
  // finishInit() fails whenever the state is no longer 1 at this point; that raises a layer error
  // of severity 4.
  if (!indexer.finishInit()) throw layerError(UnicodeString(u"DBIndexer couldn't finish initialization."), 4);
}

void NLXDB::prepareSession() {
  // Each set-up step returns at once on products it does not apply to. All of them run before
  // beginTransaction().
  setDateFormat();
  setModule();
  setCurrentSchema();
  setCurrentPath();
  checkCharacterSet();
  if (!connection_.beginTransaction()) raiseSqlException(kind(), connection_.status());
  traceTransaction(u"BEGINNING TRANSACTION");
}

void NLXDB::setDateFormat() {
  if (kind() != dbkind::kOci) return;
  UnicodeString sql(u"alter session set nls_date_format='");
  // Dates then read as year-month-day with a 24-hour time.
  sql.append(u"yyyy-mm-dd hh24:mi:ss").append(u"'");
  execute(sql, nullptr, true);
}

void NLXDB::setModule() {
  if (kind() != dbkind::kOci || !connection_.isValid()) return;
  UnicodeString moduleName;
  getModuleName(moduleName);
  UnicodeString sql(u"begin DBMS_APPLICATION_INFO.SET_MODULE(");
  // The module name is quoted as a literal, and the second argument is an empty string.
  sql.append(quoteSqlLiteral(moduleName)).append(u",''); end;");
  execute(sql, nullptr, true);
}

void NLXDB::setCurrentSchema() {
  const UnicodeString schema = schemaName();
  if (kind() != dbkind::kCarvex || schema.isEmpty()) return;
  UnicodeString sql(u"SET CURRENT SCHEMA ");
  // Quoted the same way as the schema in the Carvex index query.
  sql.append(quoteSqlLiteral(sqlIdentifierName(schema)));
  execute(sql, nullptr, true);
}

void NLXDB::setCurrentPath() {
  const UnicodeString schema = schemaName();
  if (kind() != dbkind::kCarvex || schema.isEmpty()) return;
  UnicodeString sql(u"SET CURRENT PATH = ");
  // The schema goes in as written, ahead of the current path: APP gives "SET CURRENT PATH = APP,
  // CURRENT PATH".
  sql.append(schema).append(u", CURRENT PATH");
  execute(sql, nullptr, true);
}

void NLXDB::checkCharacterSet() {
  if (kind() != dbkind::kOci) return;
  NLXDBStatement statement = createStatement(UnicodeString(
      u"SELECT VALUE FROM NLS_DATABASE_PARAMETERS WHERE PARAMETER IN ('NLS_CHARACTERSET', 'NLS_NCHAR_CHARACTERSET')"));
  // Failures of the check are kept apart from this session's last error.
  NLXDBUtil check;
  NLXDBStatementCanceler canceler(statement);
  check.execute(statement);
  DatabaseRow row;
  while (statement.body().fetchRow(row)) {
    // If either character-set value contains US7ASCII, the session is marked ASCII-only, and the
    // first match ends the loop.
    if (!row.empty() && row[0].asString().find("US7ASCII") != std::string::npos) {
      asciiOnly_ = true;
      logMessage(loglevel::WARN, u"The database doesn't support international characters.");
      break;
    }
  }
}

int32_t NLXDB::disconnect() {
  try {
    // The cache is emptied first, so no cached statement outlives the connection it was made on.
    cache_.clear();
    try {
      // The trace line appears only when the rollback reports success.
      if (connection_.rollbackTransaction()) traceTransaction(u"ROLLING BACK TRANSACTION");
    } catch (...) {
      // A session that cannot roll back is being closed anyway.
    }
    try {
      connection_.close();
    } catch (...) {
      // Closing never fails by contract; nothing may stop the disconnect.
    }
    // Still 0 when the rollback or the close failed, because both failures are swallowed.
    return 0;
  } catch (const SQLException& e) {
    handleException(e, nullptr);
    return -1;
  }
}

// A member-function pointer lets commit, rollback and begin share one failure path.
void NLXDB::transactionStep(bool (DatabaseConnection::*step)(), const char16_t* traceLine) {
  try {
    if (!(connection_.*step)()) raiseSqlException(kind(), connection_.status());
  } catch (const SQLException& e) {
    // The transaction is restored before handling, so the session has one again even when
    // handleException() raises.
    restoreTransaction();
    handleException(e, nullptr);
    // Reached when handleException() returns: the recorded error is raised anyway, so a
    // transaction step never fails quietly.
    throw NLXSQL_Exception(lastError());
  }
  traceTransaction(traceLine);
}

void NLXDB::restoreTransaction() {
  // After a failed step the session must still have an open transaction:
  // drop whatever is left of the old one, then begin a new one. Both may
  // fail on a connection that is gone; the step's own failure is the one
  // reported.
  try {
    connection_.rollbackTransaction();
  } catch (...) {
  }
  try {
    connection_.beginTransaction();
  } catch (...) {
  }
}

int32_t NLXDB::commit() {
  // If the commit fails, this method stops at the throw, but restoreTransaction() has already
  // begun a new transaction.
  transactionStep(&DatabaseConnection::commitTransaction, u"COMMITTING TRANSACTION");
  transactionStep(&DatabaseConnection::beginTransaction, u"BEGINNING TRANSACTION");
  return 0;
}

int32_t NLXDB::rollback() {
  transactionStep(&DatabaseConnection::rollbackTransaction, u"ROLLING BACK TRANSACTION");
  transactionStep(&DatabaseConnection::beginTransaction, u"BEGINNING TRANSACTION");
  return 0;
}

int32_t NLXDB::execute(const UnicodeString& sql, int64_t* rowCount, bool logErrors,
                       std::initializer_list<const CRow*> rows) {
  // Zeroed first, so after any failure the caller reads 0.
  if (rowCount != nullptr) *rowCount = 0;
  if (!connection_.isValid()) {
    if (logErrors) logMessage(sqlModule(), loglevel::ERR, u"Execute (Error). Connection Not Active.");
    return -1;
  }
  NLXDBStatement statement = createStatement(sql);
  // Positions run on across all rows: rows of 2 and 3 columns bind positions 1 to 5.
  int32_t position = 1;
  for (const CRow* row : rows) {
    if (row == nullptr) continue;
    const int32_t count = row->getColumnCount();
    for (int32_t i = 0; i < count; ++i) statement.bindText(position++, row->getColumn(i), true);
  }
  const Outcome outcome = runStatement(statement);
  // Only a run that did not fail reports rowsAffected().
  if (rowCount != nullptr && !outcome.failed) *rowCount = statement.rowsAffected();
  return outcome.category;
}

int32_t NLXDB::executeStatement(NLXDBStatement& statement) { return runStatement(statement).category; }

NLXDBStatement NLXDB::createStatement(const UnicodeString& sql) {
  if (!connection_.isValid()) throw layerError(UnicodeString(u"Can't create statement on invalid connection."), 3);
  // The lookup uses the original text, before any rewriting, so the same SQL always finds its
  // statement.
  if (cache_.contains(sql)) return cache_.get(sql);
  UnicodeString text(sql);
  if (rewritePlaceholders_) {
    // Each search resumes after the marker just written: a statement with
    // many positions is rewritten in one pass.
    int32_t index = 0;
    // On Oracle, "WHERE A=? AND B=?" becomes "WHERE A=:0 AND B=:1".
    for (int32_t at = text.indexOf(u'?'); at >= 0;) {
      UnicodeString marker(u":");
      marker.append(toUString(index++));
      text.replace(at, 1, marker);
      at = text.indexOf(u'?', at + marker.length());
    }
  }
  // Made with the session's bind mode, fetch size and ASCII-only flag as they stand at this call.
  NLXDBStatement statement = NLXDBStatement::make(text, connection_, bindMode_, fetchSize_, asciiOnly_);
  cache_.insert(sql, statement);
  return statement;
}

// Static because it needs only the statement and the process-wide switches.
bool NLXDB::tracedExecute(NLXDBStatement& statement) {
  LogRecord timing;
  timing.set(sqlModule(), loglevel::PERF);
  LogRecord trace;
  trace.set(sqlModule(), loglevel::DBUG);
  if (dbswitch::traceStatements) {
    addStatementLines(trace, u"Executing", statement);
    logRecord(trace);
  }
  CStopwatch stopwatch;
  if (dbswitch::traceTiming) stopwatch.start();
  const bool hasResult = statement.body().execute();
  if (dbswitch::traceTiming) {
    stopwatch.stop();
    timing.addLine(u"Executed: %s", firstLine(toNarrowString(statement.sql())).c_str());
    timing.addLine(u"Time: %Sus", terminatedText(stopwatch.totalText('u')));
    const auto rows = static_cast<int32_t>(statement.rowsAffected());
    // A statement that produced a result set may report 0 affected rows, so that count is flagged
    // as possibly inaccurate.
    if (hasResult && rows == 0) {
      timing.addLine(u"RowCount: %d (may be inaccurate)", 0);
    } else {
      timing.addLine(u"RowCount: %d", rows);
    }
  }
  logRecord(timing);
  return hasResult;
}

}  // namespace nlx
