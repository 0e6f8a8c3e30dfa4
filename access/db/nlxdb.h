#pragma once
// The system's database session, opened from a URI whose scheme names the
// product: "mssql", "oci" or "carvex". Once connected a transaction is
// always open: commit and rollback begin the next one at once. SQL runs
// through statements kept per text in the session's cache; every failure the
// database reports is classified and logged, and raised as NLXSQL_Exception
// when serious (see NLXDBUtil).
//
//   NLXDB db(u"carvex://user:pw@orders/?schema=app");
//   if (db.connect() == 0) { db.execute(u"DELETE FROM T", nullptr, true); db.commit(); }
//
// A session is used by one thread at a time.

#include <cstdint>
#include <initializer_list>

#include <unicode/unistr.h>

#include "access/db/nlxdb_util.h"
#include "access/db/statement.h"
#include "access/db/statement_cache.h"
#include "foundation/port/database.h"
#include "foundation/row.h"

namespace nlx {

using icu::UnicodeString;
class Uri;

class NLXDB : public NLXDBUtil {
 public:
  // Keeps the URI; connects nothing.
  explicit NLXDB(const UnicodeString& url);
  NLXDB(const NLXDB&) = delete;
  NLXDB& operator=(const NLXDB&) = delete;
  // disconnect(): what was not committed is rolled back.
  ~NLXDB() override;

  // Opens the connection (loading the product's access module; the first
  // connection of the process fills the index metadata cache), runs the
  // product's set-up statements and begins a transaction; on a session that
  // is open, disconnects and reopens the same connection instead. 0 when
  // open with a transaction begun; -1 after a handled failure of severity 2
  // or less. A serious failure, an index-cache failure, a scheme that is
  // none of the three products, or a schema (or, on Carvex, a user) that is
  // no SQL identifier raises NLXSQL_Exception. A URI whose authority is not
  // whole (Uri::hasWholeAuthority: a port that is no number, or an "@"
  // after the host) is a connection failure (category 50, logged and
  // raised), before any module is loaded or any database opened.
  virtual int32_t connect();
  // Empties the statement cache, rolls back and closes; failures of the last
  // two are ignored. 0, or -1 after a handled failure.
  int32_t disconnect();
  // Commits and begins the next transaction; 0. A failure is classified,
  // logged and raised as NLXSQL_Exception (the open work rolled back and a
  // new transaction begun first, when the connection allows).
  int32_t commit();
  // Rolls back and begins the next transaction; 0. Failures as in commit().
  int32_t rollback();

  // Runs `sql` with the values of `rows` (absent ones skipped) bound in
  // order from position 1, their types sniffed. 0 on success; the category
  // of a handled failure of severity 2 or less; -1 when not connected
  // ("Execute (Error). Connection Not Active." logged when `logErrors`).
  // `rowCount`, when given, receives the rows changed (0 before anything).
  int32_t execute(const UnicodeString& sql, int64_t* rowCount, bool logErrors,
                  std::initializer_list<const CRow*> rows = {});
  // Executes `statement`: 0, or the category of a handled failure.
  int32_t executeStatement(NLXDBStatement& statement);
  // The statement for `sql` from the cache, or a new one (cached under
  // `sql`; on "oci" each "?" becomes ":0", ":1", ...). Raises
  // NLXSQL_Exception "Can't create statement on invalid connection." when
  // not connected.
  NLXDBStatement createStatement(const UnicodeString& sql);

  // Executes once, logging the statement and its timing when the switches
  // say so; answers whether there is a result set.
  static bool tracedExecute(NLXDBStatement& statement);

  // The URI's scheme.
  UnicodeString databaseType() const;
  // The URI's "schema" option, upper-cased on "carvex"; empty when absent.
  UnicodeString schemaName() const;

  bool isConnected() const { return connection_.isValid(); }
  bool asciiOnly() const { return asciiOnly_; }
  uint64_t fetchSize() const { return fetchSize_; }
  const NLXDBStatementCache& statementCache() const { return cache_; }

 private:
  // Loads the module, opens the database and its connection, and fills or
  // waits for the index metadata cache.
  void openNew();
  // Fills the index metadata cache from the catalog when this is the
  // process's first connection; otherwise waits until it is ready.
  void fillIndexCache(const Uri& uri);
  // The set-up statements of the product, then the first transaction.
  void prepareSession();
  void setDateFormat();
  void setModule();
  void setCurrentSchema();
  void setCurrentPath();
  void checkCharacterSet();
  // Runs one transaction step; its failure is handled and raised.
  void transactionStep(bool (DatabaseConnection::*step)(), const char16_t* traceLine);
  // Rolls back and begins anew, ignoring failures.
  void restoreTransaction();
  // The product kind of the stored database type.
  int32_t kind() const;

  NLXDBStatementCache cache_;
  DatabaseConnection connection_;
  UnicodeString databaseType_;
  UnicodeString url_;
  uint64_t fetchSize_ = 1;
  bool rewritePlaceholders_ = false;
  bool asciiOnly_ = false;
  int32_t bindMode_ = bindmode::kWide;
};

}  // namespace nlx
