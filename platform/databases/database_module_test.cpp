// The database interface over each product's access module: sessions,
// set-up statements, bound values and typed rows, transactions, the
// products' error numbers, injected faults, and the fixed inquiries and
// transport reads that each product answers in its own way.

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>

#include "foundation/port/database.h"
#include "platform/databases/answer_table.h"
#include "platform/databases/database_file.h"
#include "platform/databases/fault_table.h"
#include "platform/databases/native_errors.h"
#include "platform/databases/testing/database_dir.h"
#include "platform/databases/testing/module_fixture.h"

namespace nlx::dbstandin {
namespace {

using testing::connectTo;
using testing::DatabaseDir;
using testing::FailureLog;
using testing::rowsOf;
using testing::run;

// Runs each test once per product. gtest builds a fresh fixture for every test, so dir_ and log_
// start over each time, and every helper below works in the current product's terms.
class ModuleTest : public ::testing::TestWithParam<Product> {
 protected:
  Product product() const { return GetParam(); }
  // The product's number for `condition`, as the tests expect it.
  int32_t number(Condition condition) const { return nativeNumber(product(), condition); }
  // A marker for parameter `index` (from 0) as the product's statements write it.
  std::string marker(int index) const { return product() == Product::Oci ? ":" + std::to_string(index) : "?"; }
  // Adds a fault to host "orders" straight into its file, as another process would.
  void addFault(const std::string& operation, const std::string& pattern, int32_t nativeError,
                std::optional<int64_t> times) {
    // Passing std::nullopt as times gives a fault with no count, which keeps failing until it is
    // removed.
    Fault fault;
    fault.operation = operation;
    fault.pattern = pattern;
    fault.nativeError = nativeError;
    fault.remaining = times;
    // The connection made here is a temporary that closes at the end of this statement, so adding
    // a fault leaves no lock held. create is true, so the file exists even before any session has
    // connected.
    dbstandin::addFault(*openDatabaseFile("orders", true), fault);
  }

  // Gives each test its own database directory: tests read its journal through events, its files
  // through file, path and parent, and change the environment through set.
  DatabaseDir dir_;
  // Collects the failures the database layer reports to its handler, so a test can count them;
  // cases that each expect one failure clear it first.
  FailureLog log_;
};

// Names each instantiation after productName of its parameter rather than a bare index.
std::string productParamName(const ::testing::TestParamInfo<Product>& info) { return productName(info.param); }

INSTANTIATE_TEST_SUITE_P(Products, ModuleTest, ::testing::Values(Product::Mssql, Product::Oci, Product::Carvex),
                         productParamName);

// Runs every product's set-up statements on the current product. Its own must run without a
// result, each other product's must fail as its syntax error, and the journal must record all of
// them either way.
TEST_P(ModuleTest, ConnectAndSetUpStatementsAreJournaledAndOnlyTheProductsOwnAreAccepted) {
  struct SetUp {
    Product product;
    std::vector<std::string> statements;
  };
  const std::vector<SetUp> setUps = {
      {Product::Mssql, {}},
      {Product::Oci,
       {"alter session set nls_date_format='yyyy-mm-dd hh24:mi:ss'",
        "begin DBMS_APPLICATION_INFO.SET_MODULE('mirtaq',''); end;"}},
      {Product::Carvex, {"SET CURRENT SCHEMA 'NLX'", "SET CURRENT PATH = NLX, CURRENT PATH"}},
  };
  // The properties text reappears verbatim in the journal's connect event.
  DatabaseConnection connection = connectTo(product(), "orders", "Application Name=:12");
  ASSERT_TRUE(connection.isValid()) << connection.status().message();
  std::vector<std::string> expected = {"connect\tuser=scott database= properties=Application Name=:12"};
  for (const SetUp& setUp : setUps) {
    for (const std::string& sql : setUp.statements) {
      DatabaseStatement statement = run(connection, sql);
      if (setUp.product == product()) {
        EXPECT_TRUE(statement.isValid()) << sql << ": " << statement.status().nativeMessage();
        EXPECT_FALSE(statement.hasResult()) << sql;
      } else {
        EXPECT_EQ(statement.status().nativeError(), number(Condition::Syntax)) << sql << " is not this product's";
      }
      // Pushed for refused statements too, because the journal records each execute attempt, not
      // only the ones that succeed.
      expected.push_back("execute\t" + sql);
    }
  }
  EXPECT_EQ(dir_.events(), expected);
  EXPECT_TRUE(std::filesystem::exists(dir_.file("orders"))) << "the database file is made on first connect";
}

// Binds five columns through reusable buffers, executes twice, and reads the rows back both in
// blocks and row by row.
TEST_P(ModuleTest, BoundValuesTravelAndRowsComeBackTyped) {
  DatabaseConnection connection = connectTo(product());
  ASSERT_TRUE(run(connection, "CREATE TABLE PEOPLE (ID INTEGER PRIMARY KEY, NAME VARCHAR(20), AMOUNT DOUBLE,"
                              " BORN DATE, NOTE TEXT)")
                  .isValid());
  // Builds 1990-05-17 08:00 local time: tm_year counts from 1900 (90) and tm_mon from 0 (4 is
  // May). A tm_isdst of -1 lets mktime decide daylight saving, and its seconds times 1000 give the
  // milliseconds DateTime takes.
  std::tm fields{};
  fields.tm_year = 1990 - 1900;
  fields.tm_mon = 4;
  fields.tm_mday = 17;
  fields.tm_hour = 8;
  fields.tm_isdst = -1;
  const DateTime born(static_cast<DateTime::Millis>(std::mktime(&fields)) * 1000);

  // note is left unset before the first execute, and the journal line for that execute ends in
  // NULL.
  DatabaseBuffer id(DatabaseType::Integer), name(DatabaseType::Text), amount(DatabaseType::Double),
      bornAt(DatabaseType::DateTime), note(DatabaseType::Text);
  // With Oci this reads VALUES (:0, :1, :2, :3, :4); the other products use five plain ? markers.
  DatabaseStatement insert("INSERT INTO PEOPLE VALUES (" + marker(0) + ", " + marker(1) + ", " + marker(2) + ", " +
                           marker(3) + ", " + marker(4) + ")");
  // Buffers are bound in marker order, and the statement keeps referring to them, so later
  // setValue calls change what the next execute sends.
  for (DatabaseBuffer* buffer : {&id, &name, &amount, &bornAt, &note}) insert.addParameter(*buffer);
  ASSERT_TRUE(id.setValue(0, DatabaseValue(int64_t{1})).isValid());
  ASSERT_TRUE(name.setValue(0, DatabaseValue("Ann 'Jo'")).isValid());
  ASSERT_TRUE(amount.setValue(0, DatabaseValue(2.5)).isValid());
  ASSERT_TRUE(bornAt.setValue(0, DatabaseValue(born)).isValid());
  ASSERT_TRUE(insert.execute(connection)) << insert.status().nativeDetail();
  EXPECT_EQ(insert.rowsAffected(), 1);
  EXPECT_FALSE(insert.hasResult());
  // The same statement again sends what the buffers hold now.
  ASSERT_TRUE(id.setValue(0, DatabaseValue(int64_t{2})).isValid());
  ASSERT_TRUE(name.setValue(0, DatabaseValue("Bo")).isValid());
  // Buffers keep their values between executes: amount becomes NULL here, while bornAt, left
  // alone, sends the same date again.
  amount.setNull(0);
  ASSERT_TRUE(note.setValue(0, DatabaseValue("x")).isValid());
  ASSERT_TRUE(insert.execute(connection)) << insert.status().nativeDetail();

  // The two executes must be the journal's last two events; checking the size first keeps
  // events.size() - 2 from wrapping below zero.
  const std::vector<std::string> events = dir_.events();
  ASSERT_GE(events.size(), 2u);
  // The journal spells each bound value as an SQL literal: text quoted with its quotes doubled,
  // the date in local time as yyyy-mm-dd hh:mm:ss, and an unset buffer as NULL.
  EXPECT_EQ(events[events.size() - 2], "execute\t" + insert.sql() + "\t1, 'Ann ''Jo''', 2.5, '1990-05-17 08:00:00', NULL");
  EXPECT_EQ(events.back(), "execute\t" + insert.sql() + "\t2, 'Bo', NULL, '1990-05-17 08:00:00', 'x'");

  DatabaseStatement select("SELECT ID, NAME, AMOUNT, BORN, NOTE FROM PEOPLE ORDER BY ID");
  ASSERT_TRUE(select.execute(connection));
  ASSERT_TRUE(select.hasResult());
  const std::vector<DatabaseColumn> columns = {{"ID", DatabaseType::Integer},
                                               {"NAME", DatabaseType::Text},
                                               {"AMOUNT", DatabaseType::Double},
                                               {"BORN", DatabaseType::DateTime},
                                               {"NOTE", DatabaseType::Text}};
  EXPECT_EQ(select.resultColumns(), columns);
  // Each buffer has room for five rows but only two rows exist, so one fetch returns them all.
  DatabaseBuffer ids(DatabaseType::Integer, 5), names(DatabaseType::Text, 5), amounts(DatabaseType::Double, 5),
      borns(DatabaseType::DateTime, 5), notes(DatabaseType::Text, 5);
  ASSERT_EQ(select.fetch({&ids, &names, &amounts, &borns, &notes}), 2u);
  EXPECT_EQ(ids.integer(1), 2);
  EXPECT_EQ(names.text(0), "Ann 'Jo'");
  EXPECT_EQ(amounts.real(0), 2.5);
  EXPECT_TRUE(amounts.isNull(1));
  EXPECT_EQ(borns.dateTime(0), born);
  EXPECT_TRUE(notes.isNull(0));
  EXPECT_EQ(select.fetch({&ids}), 0u) << "the result is used up";

  // Row by row, as values of the columns' types, and cancelled half way.
  ASSERT_TRUE(select.execute(connection));
  // fetchRow gives values typed by the result columns, with an empty DatabaseValue for the NULL
  // note.
  DatabaseRow row;
  ASSERT_TRUE(select.fetchRow(row));
  EXPECT_EQ(row, (DatabaseRow{DatabaseValue(int64_t{1}), DatabaseValue("Ann 'Jo'"), DatabaseValue(2.5),
                              DatabaseValue(born), DatabaseValue()}));
  // After cancel no further row comes; executing again below restarts the same statement from its
  // first row.
  select.cancel();
  EXPECT_FALSE(select.fetchRow(row));
  ASSERT_TRUE(select.execute(connection));
  // The reader must hold both rows of the fresh result.
  DatabaseReader reader = select.readAll(1);
  EXPECT_EQ(reader.rowCount(), 2u);

  // rowsAffected is expected per statement: 2 for the update of both rows, 1 for the delete bound
  // to ID 2, and 0 for a SELECT.
  EXPECT_EQ(run(connection, "UPDATE PEOPLE SET NOTE = 'y'").rowsAffected(), 2);
  EXPECT_EQ(run(connection, "DELETE FROM PEOPLE WHERE ID = " + marker(0), {DatabaseValue(int64_t{2})}).rowsAffected(),
            1);
  EXPECT_EQ(run(connection, "SELECT * FROM PEOPLE").rowsAffected(), 0) << "a read changes no rows";
  // No failure reached the handler during any of the steps above.
  EXPECT_TRUE(log_.failures().empty());
}

// Text 'abc' is fetched into an Integer buffer: fetch returns no rows, the statement's status says
// TypeMismatch, and the handler receives exactly that one failure.
TEST_P(ModuleTest, AValueItsBufferCannotTakeIsATypeMismatchShownToTheHandler) {
  DatabaseConnection connection = connectTo(product());
  ASSERT_TRUE(run(connection, "CREATE TABLE T (V VARCHAR(10))").isValid());
  ASSERT_TRUE(run(connection, "INSERT INTO T VALUES ('abc')").isValid());
  DatabaseStatement select = run(connection, "SELECT V FROM T");
  DatabaseBuffer numbers(DatabaseType::Integer, 2);
  EXPECT_EQ(select.fetch({&numbers}), 0u);
  EXPECT_EQ(select.status().code(), DatabaseStatusCode::TypeMismatch);
  ASSERT_EQ(log_.failures().size(), 1u);
  EXPECT_EQ(log_.failures()[0].code(), DatabaseStatusCode::TypeMismatch);
}

// Two sessions share the same host file: reader must see the writer's inserts only once committed,
// and never those rolled back or lost when the writer closes.
TEST_P(ModuleTest, ChangesAreInvisibleToASecondSessionUntilCommitAndGoneAfterRollback) {
  DatabaseConnection writer = connectTo(product());
  DatabaseConnection reader = connectTo(product());
  ASSERT_TRUE(run(writer, "CREATE TABLE T (V INTEGER)").isValid());
  const std::string count = "SELECT count(*) FROM T";

  ASSERT_TRUE(writer.beginTransaction());
  ASSERT_TRUE(run(writer, "INSERT INTO T VALUES (1)").isValid());
  EXPECT_EQ(rowsOf(writer, count), std::vector<std::string>{"1"});
  // The uncommitted row is visible to writer only; reader still counts 0.
  EXPECT_EQ(rowsOf(reader, count), std::vector<std::string>{"0"});
  ASSERT_TRUE(writer.commitTransaction());
  EXPECT_EQ(rowsOf(reader, count), std::vector<std::string>{"1"});

  // A reader inside a transaction sees each commit made before its statements.
  ASSERT_TRUE(reader.beginTransaction());
  EXPECT_EQ(rowsOf(reader, count), std::vector<std::string>{"1"});
  ASSERT_TRUE(run(writer, "INSERT INTO T VALUES (2)").isValid());
  // Each statement sees the latest commit: the writer's insert of 2, made outside a transaction,
  // shows up inside the reader's open transaction.
  EXPECT_EQ(rowsOf(reader, count), std::vector<std::string>{"2"});
  ASSERT_TRUE(reader.rollbackTransaction());

  ASSERT_TRUE(writer.beginTransaction());
  ASSERT_TRUE(run(writer, "INSERT INTO T VALUES (3)").isValid());
  // A second begin while one is open fails with the product's Transaction number; the insert of 3
  // is then rolled back, leaving 2 rows.
  EXPECT_FALSE(writer.beginTransaction()) << "one transaction at a time";
  EXPECT_EQ(writer.status().nativeError(), number(Condition::Transaction));
  ASSERT_TRUE(writer.rollbackTransaction());
  EXPECT_EQ(rowsOf(reader, count), std::vector<std::string>{"2"});
  EXPECT_TRUE(writer.commitTransaction()) << "ending no transaction does nothing";

  // Closing a session rolls its transaction back; opening it again starts afresh.
  ASSERT_TRUE(writer.beginTransaction());
  ASSERT_TRUE(run(writer, "INSERT INTO T VALUES (4)").isValid());
  DatabaseStatement prepared("SELECT count(*) FROM T");
  ASSERT_TRUE(prepared.execute(writer));
  // Closing drops the uncommitted insert of 4, leaving rows 1 and 2, which is why the count after
  // reopening is 2.
  writer.close();
  EXPECT_FALSE(writer.isValid());
  DatabaseRow row;
  EXPECT_FALSE(prepared.fetchRow(row)) << "a result of a closed session";
  EXPECT_EQ(prepared.status().code(), DatabaseStatusCode::NotConnected);
  ASSERT_TRUE(writer.open());
  ASSERT_TRUE(prepared.execute(writer)) << "prepared again on the new session";
  ASSERT_TRUE(prepared.fetchRow(row));
  EXPECT_EQ(row[0], DatabaseValue(int64_t{2}));

  // Each name must appear as a whole journal entry of its own, unlike execute events, which carry
  // the SQL after a tab.
  const std::vector<std::string> events = dir_.events();
  for (const char* event : {"begin", "commit", "rollback", "disconnect"}) {
    EXPECT_NE(std::find(events.begin(), events.end(), event), events.end()) << event;
  }
}

// A SQLite condition, provoked on a fresh session, and the product's number for it.
struct MappingCase {
  // Labels each case in failure messages.
  const char* name;
  std::vector<std::string> setUp;  // run first, each must succeed
  // The statement that must fail, run after setUp on the same session.
  std::string failing;
  // The condition whose product number the failure must carry.
  Condition condition;
};

TEST_P(ModuleTest, SqliteFailuresReachTheCallerAsTheProductsErrorNumbers) {
  // 200,000 characters: together with max_page_count = 1 in the disk-full case, one such row
  // cannot fit in the file.
  const std::string big(200000, 'x');
  const std::vector<MappingCase> cases = {
      {"unique key", {"CREATE TABLE U (K INTEGER PRIMARY KEY)", "INSERT INTO U VALUES (1)"},
       "INSERT INTO U VALUES (1)", Condition::UniqueKey},
      {"unique index", {"CREATE TABLE UI (K TEXT UNIQUE)", "INSERT INTO UI VALUES ('a')"},
       "INSERT INTO UI VALUES ('a')", Condition::UniqueKey},
      {"not null", {"CREATE TABLE N (V TEXT NOT NULL)"}, "INSERT INTO N VALUES (NULL)", Condition::NotNull},
      {"check", {"CREATE TABLE C (V INTEGER CHECK (V > 0))"}, "INSERT INTO C VALUES (0)", Condition::Constraint},
      {"no such table", {}, "SELECT * FROM MISSING", Condition::NoSuchTable},
      {"syntax", {}, "SELEC 1", Condition::Syntax},
      {"unknown column", {"CREATE TABLE K (V TEXT)"}, "SELECT W FROM K", Condition::Syntax},
      {"type", {"CREATE TABLE R (K INTEGER PRIMARY KEY)"}, "INSERT INTO R VALUES ('x')", Condition::DataType},
      {"read-only", {"CREATE TABLE O (V TEXT)", "PRAGMA query_only = 1"}, "INSERT INTO O VALUES ('a')",
       Condition::ReadOnly},
      {"disk full", {"CREATE TABLE F (V TEXT)", "PRAGMA max_page_count = 1"}, "INSERT INTO F VALUES ('" + big + "')",
       Condition::DiskFull},
  };
  for (const MappingCase& c : cases) {
    // Each case must cause exactly one failure, so failures from earlier cases are dropped first.
    log_.clear();
    DatabaseConnection connection = connectTo(product(), std::string("map_") + std::to_string(&c - &cases[0]));
    for (const std::string& sql : c.setUp) {
      ASSERT_TRUE(run(connection, sql).isValid()) << c.name << ": " << sql;
    }
    DatabaseStatement statement = run(connection, c.failing);
    EXPECT_EQ(statement.status().code(), DatabaseStatusCode::ServerError) << c.name;
    EXPECT_EQ(statement.status().nativeError(), number(c.condition)) << c.name;
    // The number must also appear as decimal text in the native message.
    EXPECT_NE(statement.status().nativeMessage().find(std::to_string(number(c.condition))), std::string::npos)
        << c.name << ": " << statement.status().nativeMessage();
    EXPECT_FALSE(statement.status().nativeDetail().empty()) << c.name << ": SQLite's own words";
    ASSERT_EQ(log_.failures().size(), 1u) << c.name;
    EXPECT_EQ(log_.failures()[0].nativeError(), number(c.condition)) << c.name;
  }
}

// holder keeps the write lock through an open transaction, so waiter's insert waits out the 50 ms
// busy time-out and must fail as the product's deadlock.
TEST_P(ModuleTest, ALockHeldTooLongIsADeadlock) {
  // Set before either connection opens, because openDatabaseFile reads busyTimeoutMs when it
  // builds each connection.
  dir_.set("NLX_DB_BUSY_TIMEOUT_MS", "50");
  DatabaseConnection holder = connectTo(product());
  DatabaseConnection waiter = connectTo(product());
  ASSERT_TRUE(run(holder, "CREATE TABLE T (V INTEGER)").isValid());
  ASSERT_TRUE(holder.beginTransaction());
  ASSERT_TRUE(run(holder, "INSERT INTO T VALUES (1)").isValid());
  DatabaseStatement blocked = run(waiter, "INSERT INTO T VALUES (2)");
  EXPECT_EQ(blocked.status().nativeError(), number(Condition::Deadlock));
  ASSERT_TRUE(holder.commitTransaction());
  EXPECT_TRUE(run(waiter, "INSERT INTO T VALUES (2)").isValid()) << "free again once the holder commits";
}

TEST_P(ModuleTest, HostsThatCouldNameAnotherFileAreRefused) {
  // Only a plain name (letters, digits, "_", "-", ".") names a file: a URI
  // whose "/" before "?" was forgotten gives a host with its query in it.
  for (const std::string host : {"", "../orders", "a/b", "a\\b", "..", "x..y", "orders?table=T_IN", "orders#x",
                                 "or ders", "orders:1433", "u@orders", "*", "orders\n", "\xc3\xa4rger", "%2e"}) {
    log_.clear();
    // Goes straight through DatabaseManager with the module file, so each host is refused at
    // connect and reported as CannotOpen, which openDatabaseFile raises as SQLITE_CANTOPEN.
    Database database = DatabaseManager::database(testing::moduleFileOf(product()), host, "scott", "", "", "");
    EXPECT_FALSE(database.isValid()) << host;
    EXPECT_EQ(database.status().code(), DatabaseStatusCode::NotConnected) << host;
    EXPECT_EQ(database.status().nativeError(), number(Condition::CannotOpen)) << host;
    EXPECT_EQ(log_.failures().size(), 1u) << host;
  }
  // The host ../orders would have landed one level above the database directory.
  EXPECT_FALSE(std::filesystem::exists(dir_.parent().file("orders.db")));
  // Nothing was created for any of them.
  EXPECT_TRUE(!std::filesystem::exists(dir_.path()) || std::filesystem::is_empty(dir_.path()));
}

// Faults live in the database file, so each is written through its own connection, and the
// sessions below meet it on their next operation.
TEST_P(ModuleTest, InjectedFaultsFailEachOperationAsOftenAsAsked) {
  const int32_t injected = number(Condition::Deadlock);
  {
    // Closed at the end of the block, so the table exists before any fault is added.
    DatabaseConnection setUp = connectTo(product());
    ASSERT_TRUE(run(setUp, "CREATE TABLE T (V INTEGER)").isValid());
  }
  // One failing connect, counted in the file.
  addFault("connect", "", injected, 1);
  Database refused = DatabaseManager::database(testing::moduleFileOf(product()), "orders", "scott", "", "", "");
  EXPECT_FALSE(refused.isValid());
  EXPECT_EQ(refused.status().nativeError(), injected);
  EXPECT_NE(refused.status().nativeMessage().find("injected fault"), std::string::npos);
  DatabaseConnection connection = connectTo(product());
  ASSERT_TRUE(connection.isValid()) << "the connect fault was used up";
  // A second session that observes what connection's transactions leave committed.
  DatabaseConnection other = connectTo(product());

  // Faults are added while no session holds the write lock: the fault
  // table is in the database file.
  addFault("begin", "", injected, 1);
  addFault("commit", "", injected, 1);
  // The begin fault fails this begin once and the next begin succeeds; the commit fault waits for
  // the commit further down.
  EXPECT_FALSE(connection.beginTransaction());
  EXPECT_EQ(connection.status().nativeError(), injected);
  ASSERT_TRUE(connection.beginTransaction());

  // A statement fault meets only statements that hold its pattern, in any case.
  addFault("execute", "insert into t", injected, 2);
  // The pattern insert into t is matched regardless of case, so this SELECT passes and the next
  // two INSERTs fail.
  EXPECT_TRUE(run(connection, "SELECT * FROM T").isValid());
  EXPECT_EQ(run(connection, "INSERT INTO T VALUES (1)").status().nativeError(), injected);
  EXPECT_EQ(run(connection, "INSERT INTO T VALUES (1)").status().nativeError(), injected);
  EXPECT_TRUE(run(connection, "INSERT INTO T VALUES (1)").isValid()) << "twice, then used up";

  // A failed commit rolls the transaction back.
  EXPECT_FALSE(connection.commitTransaction());
  EXPECT_EQ(connection.status().nativeError(), injected);
  EXPECT_EQ(rowsOf(other, "SELECT count(*) FROM T"), std::vector<std::string>{"0"});

  addFault("rollback", "", injected, 1);
  ASSERT_TRUE(connection.beginTransaction());
  ASSERT_TRUE(run(connection, "INSERT INTO T VALUES (2)").isValid());
  // The rollback fault makes the call report failure, yet the insert of 2 is gone and the
  // transaction is over.
  EXPECT_FALSE(connection.rollbackTransaction());
  EXPECT_EQ(rowsOf(other, "SELECT count(*) FROM T"), std::vector<std::string>{"0"});
  EXPECT_TRUE(connection.beginTransaction()) << "the rollback that failed still ended the transaction";
  ASSERT_TRUE(connection.rollbackTransaction());

  // Until removed, a fault without a count meets every matching statement.
  addFault("execute", "", injected, std::nullopt);
  // The uncounted fault with an empty pattern fails every statement, three times in a row here.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(run(connection, "SELECT 1").status().nativeError(), injected);
  // Returns the number of faults removed, which is exactly the uncounted one.
  EXPECT_EQ(removeFaults(*openDatabaseFile("orders", false), "execute", ""), 1);
  EXPECT_TRUE(run(connection, "SELECT 1").isValid());

  // Used-up faults stay listed with remaining 0, so every fault left in the file must read 0.
  for (const Fault& fault : listFaults(*openDatabaseFile("orders", false))) {
    EXPECT_EQ(fault.remaining, std::optional<int64_t>(0)) << fault.operation << " counted in the file";
  }
}

// Only Mssql answers this exact text from the answer table; the others reject it as their syntax
// error.
TEST_P(ModuleTest, VersionProbeIsAnsweredFromTheAnswerTable) {
  DatabaseConnection connection = connectTo(product());
  if (product() != Product::Mssql) {
    EXPECT_EQ(run(connection, "SELECT  @@VERSION").status().nativeError(), number(Condition::Syntax));
    return;
  }
  const std::vector<std::string> answer = rowsOf(connection, "SELECT  @@VERSION");
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_TRUE(answer[0].starts_with("Microsoft SQL Server 2008")) << answer[0];
  // Written through a separate connection; the open session must give the new text on its next
  // inquiry.
  setAnswer(*openDatabaseFile("orders", false), kVersionAnswer, "Microsoft SQL Server 2012 - 11.0");
  EXPECT_EQ(rowsOf(connection, "SELECT  @@VERSION"), std::vector<std::string>{"Microsoft SQL Server 2012 - 11.0"});
}

// Only Oci answers the character-set inquiry; the others treat NLS_DATABASE_PARAMETERS as a
// missing table.
TEST_P(ModuleTest, CharacterSetInquiryIsAnsweredFromTheAnswerTable) {
  const std::string inquiry =
      "SELECT VALUE FROM NLS_DATABASE_PARAMETERS WHERE PARAMETER IN ('NLS_CHARACTERSET', 'NLS_NCHAR_CHARACTERSET')";
  DatabaseConnection connection = connectTo(product());
  if (product() != Product::Oci) {
    EXPECT_EQ(run(connection, inquiry).status().nativeError(), number(Condition::NoSuchTable));
    return;
  }
  // With no answers set, the defaults come back in the order of the IN list.
  EXPECT_EQ(rowsOf(connection, inquiry), (std::vector<std::string>{"AL32UTF8", "AL16UTF16"}));
  // Only the character set changes; the national one keeps its default.
  setAnswer(*openDatabaseFile("orders", false), kCharacterSetAnswer, "US7ASCII");
  EXPECT_EQ(rowsOf(connection, inquiry), (std::vector<std::string>{"US7ASCII", "AL16UTF16"}));
}

// The index catalog queries as the database layer sends them, by product.
struct CatalogQuery {
  // The product whose database layer sends this query; every other product must reject it.
  Product product;
  std::string sql;
  // The column names the result must carry, in order.
  std::vector<std::string> columns;
};

const std::vector<CatalogQuery>& catalogQueries() {
  // Built once on the first call and kept for the program's life.
  static const std::vector<CatalogQuery> queries = {
      {Product::Mssql,
       "SELECT sys.objects.name as 'Table Name', sys.indexes.name as 'Index Name', sys.columns.name as 'Column Name', "
       "sys.index_columns.key_ordinal as 'Position' FROM sys.objects INNER JOIN sys.indexes ON sys.objects.object_id "
       "= sys.indexes.object_id INNER JOIN sys.index_columns ON sys.indexes.object_id = sys.index_columns.object_id   "
       "         AND sys.indexes.index_id = sys.index_columns.index_id INNER JOIN sys.columns ON "
       "sys.index_columns.object_id = sys.columns.object_id            AND sys.index_columns.column_id = "
       "sys.columns.column_id WHERE sys.objects.type = 'U' ORDER BY sys.objects.name, sys.indexes.name, "
       "sys.index_columns.key_ordinal",
       {"Table Name", "Index Name", "Column Name", "Position"}},
      {Product::Mssql,
       "SELECT  OBJECT_NAME(I.ID) AS 'Table Name', I.NAME AS 'Index Name', syscolumns.name as 'Column Name', "
       "SYSINDEXKEYS.keyno  as 'Position' FROM SYSINDEXES I INNER JOIN SYSINDEXKEYS ON I.ID=SYSINDEXKEYS.ID AND "
       "I.INDID=SYSINDEXKEYS.INDID INNER JOIN SYSCOLUMNS ON SYSINDEXKEYS.ID=SYSCOLUMNS.ID AND "
       "SYSINDEXKEYS.COLID=SYSCOLUMNS.COLID WHERE I.INDID > 0 AND I.INDID < 255 AND (I.STATUS & 64)=0 order by "
       "OBJECT_NAME(I.ID),I.NAME,SYSINDEXKEYS.keyno",
       {"Table Name", "Index Name", "Column Name", "Position"}},
      {Product::Oci,
       "SELECT C.TABLE_NAME, C.INDEX_NAME, (CASE WHEN substr(COLUMN_NAME,1,3) = 'SYS' THEN (SELECT "
       "f_Return_Index_expression(index_name,column_position) FROM user_ind_expressions X WHERE X.INDEX_NAME = "
       "C.INDEX_NAME and X.INDEX_NAME = I.INDEX_NAME AND I.TABLE_NAME = X.TABLE_NAME AND C.TABLE_NAME = X.TABLE_NAME "
       "AND X.COLUMN_POSITION = C.COLUMN_POSITION) ELSE COLUMN_NAME END) AS COLUMN_NAME, COLUMN_POSITION FROM "
       "USER_INDEXES I, USER_IND_COLUMNS C WHERE I.INDEX_NAME = C.INDEX_NAME ORDER BY C.TABLE_NAME, C.INDEX_NAME, "
       "C.COLUMN_POSITION",
       {"TABLE_NAME", "INDEX_NAME", "COLUMN_NAME", "COLUMN_POSITION"}},
      {Product::Carvex,
       "select i.TABNAME, icu.INDNAME, icu.colname , icu.colseq from SYSCAT.INDEXCOLUSE icu , SYSCAT.INDEXES i where "
       "icu.indschema= 'SCOTT' and i.INDSCHEMA = icu.indschema and i.INDNAME = icu.INDNAME ORDER BY i.TABNAME, "
       "icu.INDNAME, icu.COLSEQ",
       {"TABNAME", "INDNAME", "COLNAME", "COLSEQ"}},
      {Product::Carvex,
       "SELECT  si.tbname AS tabname,si.name AS indname, sk.colname, sk.colseq FROM sysorvane.sysindexes si, "
       "sysorvane.syskeys sk where si.name=sk.ixname and creator='SCOTT' and si.creator = sk.ixcreator order by "
       "tabname, indname, colseq ASC ",
       {"TABNAME", "INDNAME", "COLNAME", "COLSEQ"}},
  };
  return queries;
}

// Every product's catalog query runs on each product; only the current product's own must answer,
// with its own column names.
TEST_P(ModuleTest, CatalogQueriesAreAnsweredFromSqlitesIndexLists) {
  DatabaseConnection connection = connectTo(product());
  for (const char* sql : {"CREATE TABLE T_IN (MSG VARCHAR(4000), LOAD_SEQ INTEGER, ID INTEGER)",
                          "CREATE INDEX IX_SEQ ON T_IN (LOAD_SEQ, ID, MSG)", "CREATE INDEX IX_ID ON T_IN (ID)",
                          "CREATE TABLE A_KEYS (K TEXT PRIMARY KEY)"}) {
    ASSERT_TRUE(run(connection, sql).isValid()) << sql;
  }
  // Rows are sorted by table, index and position and joined with |. sqlite_autoindex_A_KEYS_1 is
  // the index SQLite makes for the TEXT primary key of A_KEYS.
  const std::vector<std::string> expected = {"A_KEYS|sqlite_autoindex_A_KEYS_1|K|1", "T_IN|IX_ID|ID|1",
                                             "T_IN|IX_SEQ|LOAD_SEQ|1", "T_IN|IX_SEQ|ID|2", "T_IN|IX_SEQ|MSG|3"};
  for (const CatalogQuery& query : catalogQueries()) {
    DatabaseStatement statement = run(connection, query.sql);
    if (query.product != product()) {
      EXPECT_FALSE(statement.isValid()) << "another product's catalog: " << query.sql.substr(0, 40);
      continue;
    }
    std::vector<std::string> names;
    for (const DatabaseColumn& column : statement.resultColumns()) names.push_back(column.name);
    EXPECT_EQ(names, query.columns);
    // Every query of the product gives the same rows, and no index of the NLXSTANDIN_ tables
    // appears among them.
    EXPECT_EQ(rowsOf(connection, query.sql), expected) << "the stand-in's own tables are not listed";
  }
  // A probe query that Carvex must accept with an empty result and the other products must reject.
  DatabaseStatement probe = run(connection, "select INDNAME from SYSCAT.INDEXCOLUSE WHERE INDNAME='DUMMYSTATEMENT'");
  if (product() == Product::Carvex) {
    EXPECT_TRUE(probe.isValid());
    EXPECT_TRUE(probe.hasResult());
    DatabaseRow row;
    EXPECT_FALSE(probe.fetchRow(row)) << "the probe answers no rows";
  } else {
    EXPECT_FALSE(probe.isValid());
  }
}

// A plain user table named SYSTEM_PARAM goes through to SQLite untouched, with a NULL value shown
// as NULL in rowsOf's text.
TEST_P(ModuleTest, SystemParamSelectPassesThrough) {
  DatabaseConnection connection = connectTo(product());
  ASSERT_TRUE(run(connection, "CREATE TABLE SYSTEM_PARAM (PARAM_GROUP VARCHAR(40), PARAM_CODE VARCHAR(40),"
                              " CURRENT_VALUE VARCHAR(200), DEFAULT_VALUE VARCHAR(200), DATA_TYPE VARCHAR(10))")
                  .isValid());
  ASSERT_TRUE(run(connection, "INSERT INTO SYSTEM_PARAM VALUES ('MM', 'CIRCARANGETHRESHOLD', '7', '5', 'INTEGER')")
                  .isValid());
  ASSERT_TRUE(run(connection, "INSERT INTO SYSTEM_PARAM VALUES ('MM', 'EMPTY', NULL, 'x', 'STRING')").isValid());
  EXPECT_EQ(rowsOf(connection,
                   "SELECT PARAM_GROUP, PARAM_CODE, CURRENT_VALUE, DEFAULT_VALUE, DATA_TYPE FROM SYSTEM_PARAM"),
            (std::vector<std::string>{"MM|CIRCARANGETHRESHOLD|7|5|INTEGER", "MM|EMPTY|NULL|x|STRING"}));
}

}  // namespace
}  // namespace nlx::dbstandin
