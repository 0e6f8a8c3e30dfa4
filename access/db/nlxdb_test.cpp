#include "access/db/nlxdb.h"

#include <gtest/gtest.h>

#include <atomic>

#include "access/db/db_indexer.h"
#include "access/db/db_switches.h"
#include "access/db/index_catalog.h"
#include "foundation/settings.h"
#include "foundation/string_table_row.h"
#include "foundation/testing/capture_logger.h"
#include "foundation/testing/child_process.h"
#include "foundation/testing/cleared_settings.h"
#include "foundation/text.h"
#include "platform/databases/answer_table.h"
#include "platform/databases/database_file.h"
#include "platform/databases/fault_table.h"
#include "platform/databases/testing/database_dir.h"

namespace nlx {
namespace {

// What a session says before it ever reaches a database.

TEST(NLXDBTest, TypeAndSchemaComeFromTheUrl) {
  EXPECT_EQ(toUtf8String(NLXDB(UnicodeString(u"carvex://u:p@h/?schema=app")).databaseType()), "carvex");
  EXPECT_EQ(toUtf8String(NLXDB(UnicodeString(u"carvex://u:p@h/?schema=app")).schemaName()), "APP");
  EXPECT_EQ(toUtf8String(NLXDB(UnicodeString(u"mssql://u:p@h/?schema=app")).schemaName()), "app");
  EXPECT_EQ(toUtf8String(NLXDB(UnicodeString(u"carvex://u:p@h/")).schemaName()), "");
}

TEST(NLXDBTest, ASchemeOfNoProductFailsTheConnection) {
  for (const char16_t* url : {u"postgres://u:p@h/", u"MSSQL://u:p@h/", u"h", u""}) {
    NLXDB db{UnicodeString(url)};
    try {
      db.connect();
      ADD_FAILURE() << "connected to " << toUtf8String(UnicodeString(url));
    } catch (const NLXSQL_Exception& e) {
      const std::string scheme = toUtf8String(db.databaseType());
      EXPECT_EQ(std::string(e.what()), "Unsupported database type [" + scheme + "].");
      EXPECT_EQ(e.getSeverity(), 4);
    }
    EXPECT_FALSE(db.isConnected());
  }
}

TEST(NLXDBTest, ACarvexSchemaThatIsNoIdentifierIsRefusedBeforeConnecting) {
  const char16_t* urls[] = {
      u"carvex://u:p@h/?schema=x'%3B%20DROP%20TABLE%20T",
      u"carvex://u:p@h/?schema=a%20b",
      u"carvex://u:p@h/?schema=a.b",
  };
  for (const char16_t* url : urls) {
    NLXDB db{UnicodeString(url)};
    try {
      db.connect();
      ADD_FAILURE() << "accepted " << toUtf8String(UnicodeString(url));
    } catch (const NLXSQL_Exception& e) {
      EXPECT_EQ(std::string(e.what()), "Invalid schema name [" + toUtf8String(db.schemaName()) +
                                           "] specified for database URL!");
      EXPECT_EQ(e.getCode(0), 0);
      EXPECT_EQ(e.getSeverity(), 4);
    }
  }
}

TEST(NLXDBTest, ExecuteWithoutConnectionAnswersMinusOne) {
  testing::CaptureLogger logger;
  NLXDB db(UnicodeString(u"mssql://u:p@h/"));
  CStringTableRow row;
  row.addValue(UnicodeString(u"1"), false, false);
  int64_t rows = 99;
  EXPECT_EQ(db.execute(UnicodeString(u"DELETE FROM T WHERE A = ?"), &rows, false, {&row}), -1);
  EXPECT_EQ(rows, 0);
  EXPECT_TRUE(logger.records.empty());
  rows = 99;
  EXPECT_EQ(db.execute(UnicodeString(u"DELETE FROM T"), &rows, true), -1);
  EXPECT_EQ(rows, 0);
  ASSERT_EQ(logger.records.size(), 1u);
  EXPECT_EQ(logger.records[0].level, loglevel::ERR);
  EXPECT_EQ(toUtf8String(logger.records[0].module), "sql");
  EXPECT_EQ(logger.lines()[0], "Execute (Error). Connection Not Active.");
}

TEST(NLXDBTest, StatementsNeedAConnection) {
  NLXDB db(UnicodeString(u"oci://u:p@h/"));
  try {
    db.createStatement(UnicodeString(u"SELECT 1 FROM DUAL"));
    FAIL() << "made a statement without a connection";
  } catch (const NLXSQL_Exception& e) {
    EXPECT_STREQ(e.what(), "Can't create statement on invalid connection.");
    EXPECT_EQ(e.nativeCode(), 999999);
    EXPECT_EQ(e.getCode(0), 999);
    EXPECT_EQ(e.getSeverity(), 3);
  }
}

TEST(NLXDBTest, CommitAndRollbackWithoutConnectionAreNeverSuccess) {
  testing::CaptureLogger logger;
  NLXDB db(UnicodeString(u"mssql://u:p@h/"));
  EXPECT_THROW(db.commit(), NLXSQL_Exception);
  EXPECT_THROW(db.rollback(), NLXSQL_Exception);
  EXPECT_EQ(db.disconnect(), 0);
}

// ---- Sessions on the database stand-ins, checked through their journal.

using dbstandin::testing::DatabaseDir;

std::atomic<int32_t> gPauses{0};
void countPause(int32_t) { ++gPauses; }

// Turns one switch on for the life of a test.
class SwitchOn {
 public:
  explicit SwitchOn(bool& flag) : flag_(flag) { flag_ = true; }
  ~SwitchOn() { flag_ = false; }

 private:
  bool& flag_;
};

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DBIndexer::instance().resetForTests();
    gPauses = 0;
    DBIndexer::setSleeper(countPause);
  }
  void TearDown() override {
    DBIndexer::instance().resetForTests();
    DBIndexer::setSleeper(nullptr);
  }

  // A table T on host "orders", made by a session of its own; the index
  // cache is left empty for the test's sessions.
  void createTable(const char16_t* definition) {
    NLXDB db(UnicodeString(u"mssql://scott:tiger@orders/"));
    ASSERT_EQ(db.connect(), 0);
    ASSERT_EQ(db.execute(UnicodeString(definition), nullptr, true), 0);
    db.commit();
    DBIndexer::instance().resetForTests();
  }

  // Faults and answers go into the database file, for every session.
  void addFault(const std::string& operation, const std::string& pattern, int32_t nativeError) {
    dbstandin::Fault fault;
    fault.operation = operation;
    fault.pattern = pattern;
    fault.nativeError = nativeError;
    fault.remaining = 1;
    dbstandin::addFault(*dbstandin::openDatabaseFile("orders", true), fault);
  }
  void setAnswer(const char* name, const std::string& value) {
    dbstandin::setAnswer(*dbstandin::openDatabaseFile("orders", true), name, value);
  }

  // The journal's events from number `from` on.
  std::vector<std::string> eventsFrom(size_t from) const {
    std::vector<std::string> events = dir_.events();
    events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(std::min(from, events.size())));
    return events;
  }

  // The rows of T as a new session sees them.
  int64_t countRows() {
    NLXDB db(UnicodeString(u"mssql://scott:tiger@orders/"));
    if (db.connect() != 0) return -1;
    NLXDBStatement count = db.createStatement(UnicodeString(u"SELECT count(*) FROM T"));
    DatabaseReader reader = db.executeReader(count);
    return reader.next() ? *reader.value(0).toInteger() : -1;
  }

  static std::string threadNumber() { return std::to_string(ThreadId::self().value()); }

  // The records that have lines: each execution also hands the logger a
  // timing record, which stays empty while timing is not traced.
  std::vector<LogRecord> written() const {
    std::vector<LogRecord> records;
    for (const LogRecord& record : logger_.records) {
      if (!record.lines.empty()) records.push_back(record);
    }
    return records;
  }

  testing::ClearedSettings settings_;
  DatabaseDir dir_;
  testing::CaptureLogger logger_;
};

TEST_F(SessionTest, SqlServerConnectProbesTheVersionReadsTheCatalogAndBegins) {
  NLXDB db(UnicodeString(u"mssql://scott:tiger@orders/"));
  ASSERT_EQ(db.connect(), 0);
  EXPECT_TRUE(db.isConnected());
  const std::string catalog = toUtf8String(mssqlIndexQuery(UnicodeString(u"Microsoft SQL Server 2008")));
  EXPECT_EQ(dir_.events(), (std::vector<std::string>{
                               "connect\tuser=scott database= properties=Application Name=:" + threadNumber(),
                               "execute\tSELECT  @@VERSION",
                               "execute\t" + catalog,
                               "begin",
                           }));
  EXPECT_TRUE(DBIndexer::instance().isReady());
  bool typeLogged = false;
  for (const LogRecord& record : written()) {
    if (record.level == loglevel::DBUG && toUtf8String(record.lines[0]) == "Database Type: mssql") typeLogged = true;
  }
  EXPECT_TRUE(typeLogged);
}

TEST_F(SessionTest, OracleConnectSetsTheSessionUpAndChecksTheCharacterSet) {
  settings_.set(settingkey::kModule, u"it's");
  NLXDB db(UnicodeString(u"oci://scott:tiger@orders/"));
  ASSERT_EQ(db.connect(), 0);
  EXPECT_EQ(dir_.events(), (std::vector<std::string>{
                               "connect\tuser=scott database= properties=Application Name=it's:" + threadNumber(),
                               "execute\t" + toUtf8String(ociIndexQuery()),
                               "execute\talter session set nls_date_format='yyyy-mm-dd hh24:mi:ss'",
                               "execute\tbegin DBMS_APPLICATION_INFO.SET_MODULE('it''s',''); end;",
                               "execute\tSELECT VALUE FROM NLS_DATABASE_PARAMETERS WHERE PARAMETER IN "
                               "('NLS_CHARACTERSET', 'NLS_NCHAR_CHARACTERSET')",
                               "begin",
                           }));
  EXPECT_FALSE(db.asciiOnly());
}

TEST_F(SessionTest, CarvexSetsTheUpperCasedSchemaOrReadsTheCatalogOfItsUser) {
  {
    NLXDB db(UnicodeString(u"carvex://scott:tiger@orders/?schema=app"));
    ASSERT_EQ(db.connect(), 0);
    EXPECT_EQ(dir_.events(), (std::vector<std::string>{
                                 "connect\tuser=scott database= properties=Application Name=:" + threadNumber(),
                                 "execute\tselect INDNAME from SYSCAT.INDEXCOLUSE WHERE INDNAME='DUMMYSTATEMENT'",
                                 "execute\t" + toUtf8String(carvexIndexQuery(UnicodeString(u"APP"), true)),
                                 "execute\tSET CURRENT SCHEMA 'APP'",
                                 "execute\tSET CURRENT PATH = APP, CURRENT PATH",
                                 "begin",
                             }));
  }
  DBIndexer::instance().resetForTests();
  const size_t before = dir_.events().size();
  NLXDB db(UnicodeString(u"carvex://scott:tiger@orders/"));
  ASSERT_EQ(db.connect(), 0);
  const std::vector<std::string> events = eventsFrom(before);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[2], "execute\t" + toUtf8String(carvexIndexQuery(UnicodeString(u"SCOTT"), true)));
  EXPECT_EQ(events[3], "begin");
}

TEST_F(SessionTest, CarvexWithoutTheNewerCatalogReadsTheOlderOne) {
  addFault("execute", "DUMMYSTATEMENT", -204);
  NLXDB db(UnicodeString(u"carvex://scott:tiger@orders/"));
  ASSERT_EQ(db.connect(), 0);
  const std::vector<std::string> events = dir_.events();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[2], "execute\t" + toUtf8String(carvexIndexQuery(UnicodeString(u"SCOTT"), false)));
  EXPECT_TRUE(DBIndexer::instance().isReady());
}

TEST_F(SessionTest, CarvexUserThatIsNoIdentifierNeverReachesTheCatalogQuery) {
  NLXDB db(UnicodeString(u"carvex://o'neil:tiger@orders/"));
  EXPECT_THROW(db.connect(), NLXSQL_Exception);
  for (const std::string& event : dir_.events()) EXPECT_EQ(event.find("O'NEIL"), std::string::npos) << event;
}

TEST_F(SessionTest, TheIndexCacheHoldsEachIndexsColumnsInKeyOrder) {
  createTable(u"CREATE TABLE T (A INTEGER, B INTEGER, C INTEGER)");
  {
    NLXDB db(UnicodeString(u"mssql://scott:tiger@orders/"));
    ASSERT_EQ(db.connect(), 0);
    db.execute(UnicodeString(u"CREATE INDEX IX1 ON T (A, B, C)"), nullptr, true);
    db.execute(UnicodeString(u"CREATE INDEX IX2 ON T (C, A, B)"), nullptr, true);
    db.commit();
  }
  DBIndexer::instance().resetForTests();
  NLXDB db(UnicodeString(u"oci://scott:tiger@orders/"));
  ASSERT_EQ(db.connect(), 0);
  const DBIndexer::Indexes& indexes = DBIndexer::instance().indexes();
  ASSERT_EQ(indexes.size(), 1u);
  const DBIndexer::TableIndexes& t = indexes.begin()->second;
  EXPECT_EQ(toUtf8String(indexes.begin()->first), "T");
  ASSERT_EQ(t.size(), 2u);
  std::vector<std::string> second;
  for (const UnicodeString& column : t.at(UnicodeString(u"IX2"))) second.push_back(toUtf8String(column));
  EXPECT_EQ(second, (std::vector<std::string>{"C", "A", "B"}));
  EXPECT_EQ(t.at(UnicodeString(u"IX1")).size(), 3u);
}

TEST_F(SessionTest, LaterConnectionsOfTheProcessDoNotReadTheCatalogAgain) {
  NLXDB first(UnicodeString(u"mssql://scott:tiger@orders/"));
  ASSERT_EQ(first.connect(), 0);
  const size_t before = dir_.events().size();
  NLXDB second(UnicodeString(u"mssql://scott:tiger@orders/"));
  ASSERT_EQ(second.connect(), 0);
  const std::vector<std::string> events = eventsFrom(before);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], "begin");
  EXPECT_EQ(gPauses.load(), 0);
}

TEST_F(SessionTest, AnUnsupportedVersionFailsTheFirstConnectionAndTheNextOneGivesUpWaiting) {
  setAnswer(dbstandin::kVersionAnswer, "Microsoft SQL Server 2012 - 11.0.2100.60");
  NLXDB first(UnicodeString(u"mssql://scott:tiger@orders/"));
  try {
    first.connect();
    FAIL() << "connected to an unsupported version";
  } catch (const NLXSQL_Exception& e) {
    EXPECT_STREQ(e.what(), "Unsupported MSSQL version.");
  }
  // The connection stays open, without the set-up or a transaction.
  EXPECT_TRUE(first.isConnected());
  EXPECT_EQ(dir_.events().back(), "execute\tSELECT  @@VERSION");

  NLXDB second(UnicodeString(u"mssql://scott:tiger@orders/"));
  try {
    second.connect();
    FAIL() << "the second connection did not wait for the index cache";
  } catch (const NLXSQL_Exception& e) {
    EXPECT_STREQ(e.what(), "Difficulties initializing index query structure.");
    EXPECT_EQ(e.getCode(0), 999);
  }
  EXPECT_EQ(gPauses.load(), 99);
}

TEST_F(SessionTest, AUs7AsciiDatabaseIsAsciiOnlyWithOneWarning) {
  setAnswer(dbstandin::kCharacterSetAnswer, "US7ASCII");
  setAnswer(dbstandin::kNationalCharacterSetAnswer, "US7ASCII");
  NLXDB db(UnicodeString(u"oci://scott:tiger@orders/"));
  ASSERT_EQ(db.connect(), 0);
  EXPECT_TRUE(db.asciiOnly());
  int warnings = 0;
  for (const LogRecord& record : written()) {
    if (toUtf8String(record.lines[0]) == "The database doesn't support international characters.") {
      ++warnings;
      EXPECT_EQ(record.level, loglevel::WARN);
    }
  }
  EXPECT_EQ(warnings, 1);
  // The check stopped reading: the session goes on with a statement pending nowhere.
  EXPECT_EQ(dir_.events().back(), "begin");

  logger_.records.clear();
  CStringTableRow row;
  row.addValue(UnicodeString(u"Zürich"), false, false);
  db.execute(UnicodeString(u"SELECT ?"), nullptr, false, {&row});
  ASSERT_FALSE(written().empty());
  EXPECT_EQ(toUtf8String(written()[0].lines[0]), "Non-ASCII data is being executed against ASCII only database.");
}

TEST_F(SessionTest, OracleMarkersAreNumberedAndTheCacheKeepsTheCallersText) {
  createTable(u"CREATE TABLE T (A INTEGER, B VARCHAR(20), C REAL)");
  NLXDB db(UnicodeString(u"oci://scott:tiger@orders/"));
  ASSERT_EQ(db.connect(), 0);
  CStringTableRow first;
  first.addValue(UnicodeString(u"1"), false, false);
  first.addValue(UnicodeString(u"'x'"), false, false);
  CStringTableRow second;
  second.addValue(UnicodeString(u"2.5"), false, false);
  int64_t rows = 0;
  const UnicodeString insert(u"INSERT INTO T (A, B, C) VALUES (?, ?, ?)");
  ASSERT_EQ(db.execute(insert, &rows, true, {&first, nullptr, &second}), 0);
  EXPECT_EQ(rows, 1);
  EXPECT_EQ(dir_.events().back(), "execute\tINSERT INTO T (A, B, C) VALUES (:0, :1, :2)\t1, 'x', 2.5");
  NLXDBStatement cached = db.createStatement(insert);
  EXPECT_EQ(toUtf8String(cached.sql()), "INSERT INTO T (A, B, C) VALUES (:0, :1, :2)");
  EXPECT_TRUE(cached.sameBody(db.createStatement(insert)));
}

TEST_F(SessionTest, CacheAndFetchOptionsOfTheUrl) {
  struct Case {
    const char16_t* options;
    bool cached;
    uint64_t capacity;
    uint64_t fetchSize;
  };
  const Case cases[] = {
      {u"?scache=1", false, 1, 1},   {u"?scache=0", true, 50, 1},      {u"?scache=abc", true, 50, 1},
      {u"?scache=", true, 50, 1},    {u"?fetching=100", true, 50, 100}, {u"?fetching=1", true, 50, 1},
      {u"?fetching=0&scache=7", true, 7, 1},
  };
  for (const Case& c : cases) {
    UnicodeString url(u"mssql://scott:tiger@orders/");
    url.append(UnicodeString(c.options));
    NLXDB db(url);
    ASSERT_EQ(db.connect(), 0);
    const std::string label = toUtf8String(url);
    EXPECT_EQ(db.statementCache().capacity(), c.capacity) << label;
    EXPECT_EQ(db.fetchSize(), c.fetchSize) << label;
    NLXDBStatement one = db.createStatement(UnicodeString(u"SELECT 1"));
    EXPECT_EQ(one.sameBody(db.createStatement(UnicodeString(u"SELECT 1"))), c.cached) << label;
  }
}

TEST_F(SessionTest, ACacheOfTwoKeepsTheTwoMostRecentlyUsed) {
  NLXDB db(UnicodeString(u"mssql://scott:tiger@orders/?scache=2"));
  ASSERT_EQ(db.connect(), 0);
  NLXDBStatement a = db.createStatement(UnicodeString(u"SELECT 1"));
  NLXDBStatement b = db.createStatement(UnicodeString(u"SELECT 2"));
  db.createStatement(UnicodeString(u"SELECT 1"));
  NLXDBStatement c = db.createStatement(UnicodeString(u"SELECT 3"));
  EXPECT_TRUE(a.sameBody(db.createStatement(UnicodeString(u"SELECT 1"))));
  EXPECT_TRUE(c.sameBody(db.createStatement(UnicodeString(u"SELECT 3"))));
  EXPECT_FALSE(b.sameBody(db.createStatement(UnicodeString(u"SELECT 2"))));
}

TEST_F(SessionTest, AUniqueKeyIsAnsweredAndADeadlockRaisedWithItsCategory) {
  createTable(u"CREATE TABLE T (A INTEGER PRIMARY KEY)");
  NLXDB db(UnicodeString(u"mssql://scott:tiger@orders/"));
  ASSERT_EQ(db.connect(), 0);
  ASSERT_EQ(db.execute(UnicodeString(u"INSERT INTO T VALUES (1)"), nullptr, true), 0);
  logger_.records.clear();
  EXPECT_EQ(db.execute(UnicodeString(u"INSERT INTO T VALUES (1)"), nullptr, true), 90);
  ASSERT_EQ(written().size(), 1u);
  EXPECT_EQ(written()[0].level, loglevel::WARN);
  EXPECT_EQ(toUtf8String(written()[0].lines[1]), "Statement: Statement: sql=INSERT INTO T VALUES (1)");
  EXPECT_EQ(db.lastError().getCode(0), 90);

  db.commit();
  addFault("execute", "insert into t", 1205);
  NLXDBStatement insert = db.createStatement(UnicodeString(u"INSERT INTO T VALUES (2)"));
  try {
    db.executeStatement(insert);
    FAIL() << "a deadlock was answered";
  } catch (const NLXSQL_Exception& e) {
    EXPECT_EQ(e.getCode(0), 65);
    EXPECT_EQ(e.nativeCode(), 1205);
    EXPECT_EQ(e.statement(), "INSERT INTO T VALUES (2)");
  }
  EXPECT_EQ(written().back().level, loglevel::ERR);
  EXPECT_EQ(db.executeStatement(insert), 0) << "the fault was used up";
}

TEST_F(SessionTest, AFailedCommitIsRaisedAndLeavesATransactionOpen) {
  createTable(u"CREATE TABLE T (A INTEGER)");
  for (const int32_t nativeError : {1205, 2627}) {
    // Faults go into the database file, which the session must not hold
    // the write lock on yet.
    addFault("commit", "", nativeError);
    NLXDB db(UnicodeString(u"mssql://scott:tiger@orders/"));
    ASSERT_EQ(db.connect(), 0);
    ASSERT_EQ(db.execute(UnicodeString(u"INSERT INTO T VALUES (1)"), nullptr, true), 0);
    try {
      db.commit();
      ADD_FAILURE() << "a failed commit reported success";
    } catch (const NLXSQL_Exception& e) {
      EXPECT_EQ(e.nativeCode(), nativeError);
      EXPECT_EQ(e.statement(), "Unspecified SQL Statement");
    }
    EXPECT_EQ(db.lastError().nativeCode(), nativeError);
    EXPECT_EQ(countRows(), 0);
    // What runs next is inside a transaction again: a rollback undoes it.
    ASSERT_EQ(db.execute(UnicodeString(u"INSERT INTO T VALUES (2)"), nullptr, true), 0);
    EXPECT_EQ(db.rollback(), 0);
    EXPECT_EQ(countRows(), 0) << "native error " << nativeError;
  }
}

TEST_F(SessionTest, AFailedRollbackIsRaisedAndLeavesATransactionOpen) {
  createTable(u"CREATE TABLE T (A INTEGER)");
  addFault("rollback", "", 6001);
  NLXDB db(UnicodeString(u"mssql://scott:tiger@orders/"));
  ASSERT_EQ(db.connect(), 0);
  ASSERT_EQ(db.execute(UnicodeString(u"INSERT INTO T VALUES (1)"), nullptr, true), 0);
  try {
    db.rollback();
    FAIL() << "a failed rollback reported success";
  } catch (const NLXSQL_Exception& e) {
    EXPECT_EQ(e.getCode(0), 60);
  }
  ASSERT_EQ(db.execute(UnicodeString(u"INSERT INTO T VALUES (2)"), nullptr, true), 0);
  EXPECT_EQ(db.rollback(), 0);
  EXPECT_EQ(countRows(), 0);
}

TEST_F(SessionTest, CommitMakesWorkVisibleAndDestructionRollsBack) {
  createTable(u"CREATE TABLE T (A INTEGER)");
  {
    NLXDB db(UnicodeString(u"mssql://scott:tiger@orders/"));
    ASSERT_EQ(db.connect(), 0);
    int64_t rows = 0;
    ASSERT_EQ(db.execute(UnicodeString(u"INSERT INTO T VALUES (1)"), &rows, true), 0);
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(countRows(), 0);
    EXPECT_EQ(db.commit(), 0);
    EXPECT_EQ(countRows(), 1);
    ASSERT_EQ(db.execute(UnicodeString(u"INSERT INTO T VALUES (2)"), nullptr, true), 0);
  }
  EXPECT_EQ(countRows(), 1);
}

TEST_F(SessionTest, ConnectingAnOpenSessionRollsBackReopensAndSetsUpAgain) {
  createTable(u"CREATE TABLE T (A INTEGER)");
  NLXDB db(UnicodeString(u"carvex://scott:tiger@orders/?schema=app"));
  ASSERT_EQ(db.connect(), 0);
  ASSERT_EQ(db.execute(UnicodeString(u"INSERT INTO T VALUES (1)"), nullptr, true), 0);
  EXPECT_EQ(db.statementCache().size(), 4u) << "catalog query, two set-up statements, insert";
  const size_t before = dir_.events().size();
  ASSERT_EQ(db.connect(), 0);
  EXPECT_EQ(eventsFrom(before), (std::vector<std::string>{
                                    "rollback",
                                    "disconnect",
                                    "connect\tuser=scott database= properties=Application Name=:" + threadNumber(),
                                    "execute\tSET CURRENT SCHEMA 'APP'",
                                    "execute\tSET CURRENT PATH = APP, CURRENT PATH",
                                    "begin",
                                }));
  EXPECT_EQ(db.statementCache().size(), 2u) << "only the set-up statements made since";
  EXPECT_EQ(countRows(), 0);
}

TEST_F(SessionTest, DisconnectRollsBackAndCloses) {
  NLXDB db(UnicodeString(u"mssql://scott:tiger@orders/"));
  ASSERT_EQ(db.connect(), 0);
  const size_t before = dir_.events().size();
  EXPECT_EQ(db.disconnect(), 0);
  EXPECT_FALSE(db.isConnected());
  EXPECT_EQ(eventsFrom(before), (std::vector<std::string>{"rollback", "disconnect"}));
  EXPECT_EQ(db.execute(UnicodeString(u"SELECT 1"), nullptr, false), -1);
  // A later connect opens anew, without reading the catalog again.
  ASSERT_EQ(db.connect(), 0);
  EXPECT_EQ(dir_.events().back(), "begin");
}

TEST_F(SessionTest, TheSwitchesTraceTransactionsStatementsAndTiming) {
  createTable(u"CREATE TABLE T (A INTEGER)");
  SwitchOn transactions(dbswitch::traceTransactions);
  SwitchOn statements(dbswitch::traceStatements);
  SwitchOn timing(dbswitch::traceTiming);
  NLXDB db(UnicodeString(u"mssql://scott:tiger@orders/"));
  ASSERT_EQ(db.connect(), 0);
  logger_.records.clear();
  CStringTableRow row;
  row.addValue(UnicodeString(u"5"), false, false);
  ASSERT_EQ(db.execute(UnicodeString(u"INSERT INTO T VALUES (?)"), nullptr, true, {&row}), 0);
  db.commit();
  std::vector<std::string> lines = logger_.lines();
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "Executing: Statement: sql=INSERT INTO T VALUES (?)");
  EXPECT_EQ(lines[1], "Bind Values: 5");
  EXPECT_EQ(lines[2], "Executed: INSERT INTO T VALUES (?)");
  EXPECT_TRUE(lines[3].starts_with("Time: ") && lines[3].ends_with("us")) << lines[3];
  EXPECT_EQ(lines[4], "RowCount: 1");
  EXPECT_EQ(lines[5], "COMMITTING TRANSACTION");
  EXPECT_EQ(lines[6], "BEGINNING TRANSACTION");
  EXPECT_EQ(written()[0].level, loglevel::DBUG);
  EXPECT_EQ(written()[1].level, loglevel::PERF);
  for (const LogRecord& record : written()) EXPECT_EQ(toUtf8String(record.module), "sql");

  logger_.records.clear();
  NLXDBStatement select = db.createStatement(UnicodeString(u"SELECT A FROM T"));
  db.executeReader(select);
  EXPECT_EQ(logger_.lines().back(), "RowCount: 0 (may be inaccurate)");
}

TEST_F(SessionTest, TwoProcessesShareOneDatabaseFile) {
  createTable(u"CREATE TABLE T (A INTEGER)");
  NLXDB db(UnicodeString(u"carvex://scott:tiger@orders/"));
  ASSERT_EQ(db.connect(), 0);
  ASSERT_EQ(db.execute(UnicodeString(u"INSERT INTO T VALUES (1)"), nullptr, true), 0);
  EXPECT_EQ(testing::runInChild([this] { return static_cast<int>(countRows()); }), 0);
  db.commit();
  EXPECT_EQ(testing::runInChild([this] { return static_cast<int>(countRows()); }), 1);
  EXPECT_EQ(testing::runInChild([] {
              NLXDB other(UnicodeString(u"oci://scott:tiger@orders/"));
              if (other.connect() != 0) return 10;
              CStringTableRow row;
              row.addValue(UnicodeString(u"2"), false, false);
              if (other.execute(UnicodeString(u"INSERT INTO T VALUES (?)"), nullptr, true, {&row}) != 0) return 11;
              other.commit();
              return 0;
            }),
            0);
  NLXDBStatement count = db.createStatement(UnicodeString(u"SELECT count(*) FROM T"));
  DatabaseReader reader = db.executeReader(count);
  ASSERT_TRUE(reader.next());
  EXPECT_EQ(reader.value(0).toInteger(), 2);
}

}  // namespace
}  // namespace nlx
