// vornel between files, the console and transport tables of the three
// database products, with database files of each test's own.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <signal.h>
#include <string>
#include <thread>
#include <vector>

#include "platform/databases/testing/database_dir.h"
#include "platform/queuestore/testing/store_dir.h"
#include "tests/process.h"
#include "tests/vornel_output.h"

namespace nlx::testing {
namespace {

const std::string kVornel = VORNEL_PATH;

class DatabaseTransportTest : public ::testing::Test {
 protected:
  // Runs `sql` on the database file of `host`; the text of the first column
  // of each row, joined by "|". vornel may hold the file's lock at this
  // moment: the statement waits for it up to `busyMs`, as any other client
  // of the database would.
  std::string sql(const std::string& text, const std::string& host = "orders", int busyMs = 10000) {
    ::mkdir(databases_.path().c_str(), 0700);
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open((databases_.path() + "/" + host + ".db").c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, busyMs);
    std::string out;
    char* error = nullptr;
    const int rc = sqlite3_exec(
        db, text.c_str(),
        [](void* into, int, char** values, char**) {
          auto* joined = static_cast<std::string*>(into);
          if (!joined->empty()) joined->push_back('|');
          joined->append(values[0] != nullptr ? values[0] : "NULL");
          return 0;
        },
        &out, &error);
    EXPECT_EQ(rc, SQLITE_OK) << (error != nullptr ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
    return out;
  }
  ProcessResult vornel(const std::vector<std::string>& arguments, const std::string& input = "") {
    return runProcess(kVornel, arguments, dir_.path(), input);
  }
  // Runs vornel from `uri` to the console until the table has no rows left
  // (at most 20 s), then stops it. A row leaves the table once its line was
  // read: the output is read meanwhile.
  ProcessResult drain(const std::string& uri) {
    Process run(kVornel, {uri, "console://stdout"}, dir_.path());
    run.readUntil([&](const ProcessResult&) { return sql("SELECT COUNT(*) FROM T_IN") == "0"; }, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    run.signal(SIGTERM);
    return run.wait(20);
  }
  // How often `product`'s sessions have journaled each event ("begin",
  // "rollback", ...) so far, from one reading of the journal.
  std::map<std::string, int> journaled(const std::string& product) {
    std::map<std::string, int> counts;
    for (const std::string& line : splitLines(readFile(databases_.journal()))) {
      std::vector<std::string> fields;
      for (size_t start = 0, end = 0; end != std::string::npos; start = end + 1) {
        end = line.find('\t', start);
        fields.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
      }
      if (fields.size() > 3 && fields[1] == product) ++counts[fields[3]];
    }
    return counts;
  }
  // Waits until the table T_IN has no rows left, at most 20 s.
  void waitUntilDrained() {
    for (int i = 0; i < 200 && sql("SELECT COUNT(*) FROM T_IN") != "0"; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  TempDir dir_;
  dbstandin::testing::DatabaseDir databases_;
};

const char* const kSchemes[] = {"mssql", "oci", "carvex"};

TEST_F(DatabaseTransportTest, FileToTableToConsoleForEachProduct) {
  sql("CREATE TABLE T_IN (MSG VARCHAR(4000), LOAD_SEQ INTEGER)");
  writeFile(dir_.file("in.umf"), "<m id='1'/>\n<m id='2'/>\n<m id='3'/>\n");
  for (const char* scheme : kSchemes) {
    SCOPED_TRACE(scheme);
    const std::string uri = std::string(scheme) + "://user:pw@orders/?table=T_IN";
    const ProcessResult in = vornel({"file://./in.umf", uri});
    ASSERT_EQ(in.exitCode, 0) << in.out;
    // Every message in a row of its own, with the send kind 2.
    EXPECT_EQ(sql("SELECT MSG || ':' || LOAD_SEQ FROM T_IN ORDER BY rowid"),
              "<M ID=\"1\"/>:2|<M ID=\"2\"/>:2|<M ID=\"3\"/>:2");
    std::remove(dir_.file(".cnt").c_str());

    const ProcessResult out = drain(uri);
    ASSERT_FALSE(out.timedOut);
    EXPECT_EQ(out.exitCode, 0);
    EXPECT_EQ(splitVornelOutput(out.out).messages,
              (std::vector<std::string>{"<M ID=\"1\"/>", "<M ID=\"2\"/>", "<M ID=\"3\"/>"}));
    EXPECT_EQ(sql("SELECT COUNT(*) FROM T_IN"), "0");
  }
}

TEST_F(DatabaseTransportTest, TableNamesAreRequiredAndMustBeSqlNames) {
  const ProcessResult missing = vornel({"mssql://u:p@orders/", "console://stdout"});
  EXPECT_EQ(missing.exitCode, 255);
  EXPECT_NE(missing.err.find("No table name specified for database transport URL [mssql://u:****@orders/])!"),
            std::string::npos)
      << missing.err;
  // A name that is not one SQL name never reaches SQL text.
  const ProcessResult hostile = vornel({"mssql://u:p@orders/?table=T%20X", "console://stdout"});
  EXPECT_EQ(hostile.exitCode, 255);
  EXPECT_NE(hostile.err.find("is not an SQL name"), std::string::npos) << hostile.err;
  // A line feed in the name is shown escaped: the error is one log line.
  const ProcessResult lineFeed = vornel({"mssql://u:p@orders/?table=T%0AX", "console://stdout"});
  EXPECT_EQ(lineFeed.exitCode, 255);
  EXPECT_NE(lineFeed.err.find("CRIT: CRITICAL ERROR: Table name [T\\nX] is not an SQL name"), std::string::npos)
      << lineFeed.err;
  EXPECT_EQ(splitVornelOutput(lineFeed.err).messages, std::vector<std::string>{}) << "a line that is no log line";
}

// A password in a URI reaches no log line, statistics record or error text
// ("****" stands for it), in no output and no file; the URI used to connect
// keeps it.
TEST_F(DatabaseTransportTest, PasswordsReachNoOutputAndNoFile) {
  const std::string password = "Zanzibar9";
  const std::string uri = "mssql://usr:" + password + "@orders/?table=T_IN";
  sql("CREATE TABLE T_IN (MSG VARCHAR(4000), LOAD_SEQ INTEGER)");
  writeFile(dir_.file("in.umf"), "<a/>\n<b/>\n");
  std::vector<ProcessResult> runs;
  runs.push_back(vornel({"file://./in.umf", uri}));
  EXPECT_EQ(runs.back().exitCode, 0) << runs.back().out;
  runs.push_back(drain(uri));
  EXPECT_EQ(splitVornelOutput(runs.back().out).messages, (std::vector<std::string>{"<A/>", "<B/>"}));
  EXPECT_NE(runs.back().err.find("[mssql://usr:****@orders/?table=T_IN] :"), std::string::npos) << runs.back().err;
  // Runs that end in an error, most of them quoting the URI.
  const struct {
    std::string input;
    const char* shown;
  } failing[] = {
      {"mssql://usr:" + password + "@orders/?table=T%20X", "URL [mssql://usr:****@orders/?table=T%20X])!"},
      {"mssql://usr:" + password + "@orders/", "URL [mssql://usr:****@orders/])!"},
      {"ftp://usr:" + password + "@orders/x", "url [ftp://usr:****@orders/x]"},
      {"mssql://usr:" + password + "@orders?table=T_IN", "cannot connect to orders?table=T_IN"},
  };
  for (const auto& f : failing) {
    runs.push_back(vornel({f.input, "console://stdout"}));
    EXPECT_EQ(runs.back().exitCode, 255) << f.input;
    EXPECT_NE(runs.back().err.find(f.shown), std::string::npos) << runs.back().err;
  }
  runs.push_back(vornel({"-raw", "file://./in.umf", "oci://usr:" + password + "@orders/?table=T%0A"}));
  for (const ProcessResult& run : runs) {
    EXPECT_EQ(run.out.find(password), std::string::npos) << run.out;
    EXPECT_EQ(run.err.find(password), std::string::npos) << run.err;
  }
  for (const std::string& root : {dir_.path(), databases_.parent().path()}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file()) continue;
      EXPECT_EQ(readFile(entry.path().string()).find(password), std::string::npos) << entry.path();
    }
  }
}

// A password holding "/" ends the parser's authority early: the host would
// be the user name, the port the password's first part and the path the
// rest. Every transport that connects to or listens on a host refuses such
// a URI with its own error before it makes, opens or logs anything, and no
// stream or file shows any part of the password.
TEST_F(DatabaseTransportTest, APasswordHoldingASlashIsRefusedAndShownNowhere) {
  queuestore::testing::StoreDir queues;
  writeFile(dir_.file("in.umf"), "<a/>\n");
  // Each part is looked for on its own: a leak may show some of them only.
  const std::vector<std::string> parts{"Qx7", "Wv8", "Ry9"};
  // The last two leave the parser a port that is a number (or none) and an
  // "@" after the host.
  for (const std::string password : {"Qx7/Wv8?Ry9", "Qx7?Wv8/Ry9", "8080/Qx7Wv8Ry9", "Qx7@Wv8/Ry9"}) {
    SCOPED_TRACE(password);
    const std::string user = "usr:" + password + "@";
    const std::string hidden = "usr:****@";
    const bool portIsNumber = password[0] == '8' || password.find('@') != std::string::npos;
    const std::string why = portIsNumber ? ": an \"@\" follows its host" : ": its port is not a number";
    struct Run {
      std::vector<std::string> arguments;
      std::vector<std::string> shown;  // each somewhere in the output
    };
    std::vector<Run> runs;
    for (const char* scheme : kSchemes) {
      const std::string uri = std::string(scheme) + "://" + user + "orders/?table=T_IN";
      const std::string shown =
          "Exception: cannot connect to " + std::string(scheme) + "://" + hidden + "orders/?table=T_IN" + why;
      runs.push_back({{uri, "console://stdout"}, {shown}});
      runs.push_back({{"file://./in.umf", uri}, {shown}});
    }
    // The queues say why in the exception's line, as the databases do.
    for (const char* scheme : {"mq", "msmq"}) {
      const std::string shownUri = std::string(scheme) + "://" + hidden + "localhost/ORDERS";
      const std::string uri = std::string(scheme) + "://" + user + "localhost/ORDERS";
      const std::vector<std::string> shown{"ERR: Queue Name [" + shownUri + "] does not exist\n",
                                           "CRIT: CRITICAL ERROR[MQ-0]: cannot connect to " + shownUri + why + "\n"};
      runs.push_back({{uri, "console://stdout"}, shown});
      runs.push_back({{"file://./in.umf", uri}, shown});
    }
    // An http path may hold an "@": only a port that is no number is refused.
    if (!portIsNumber) {
      runs.push_back({{"http://" + user + "127.0.0.1/", "console://stdout"},
                      {"Another application is already bound to port (****)."}});
      runs.push_back(
          {{"file://./in.umf", "http://" + user + "127.0.0.1/post"}, {"RW Exception: Invalid port number [****]"}});
    }
    for (const Run& run : runs) {
      SCOPED_TRACE(run.arguments.front() + " " + run.arguments.back());
      const ProcessResult result = runProcess(kVornel, run.arguments, dir_.path(), "", 20);
      ASSERT_FALSE(result.timedOut);
      EXPECT_EQ(result.exitCode, 255);
      for (const std::string& shown : run.shown) {
        EXPECT_NE((result.out + result.err).find(shown), std::string::npos) << shown << "\n" << result.out << result.err;
      }
      for (const std::string& part : parts) {
        EXPECT_EQ(result.out.find(part), std::string::npos) << result.out;
        EXPECT_EQ(result.err.find(part), std::string::npos) << result.err;
      }
    }
  }
  // Nothing was made: no database file, no queue store.
  EXPECT_TRUE(!std::filesystem::exists(databases_.path()) || std::filesystem::is_empty(databases_.path()));
  EXPECT_FALSE(std::filesystem::exists(queues.path()));
  for (const std::string& root : {dir_.path(), databases_.parent().path(), queues.parent().path()}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file()) continue;
      const std::string text = readFile(entry.path().string());
      for (const std::string& part : parts) EXPECT_EQ(text.find(part), std::string::npos) << entry.path();
    }
  }
}

// A URI whose "/" before "?" was forgotten has no plain host name: the run
// ends with the connection error, and no database file is made for it.
TEST_F(DatabaseTransportTest, AHostThatIsNotAPlainNameIsRefusedAndMakesNoFile) {
  const ProcessResult run = vornel({"mssql://u:p@orders?table=T_IN", "console://stdout"});
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_NE(run.err.find("cannot connect to orders?table=T_IN"), std::string::npos) << run.err;
  EXPECT_TRUE(!std::filesystem::exists(databases_.path()) || std::filesystem::is_empty(databases_.path()));
}

// SQL Server in order reads the lowest class that has rows, of 0 to 3 only.
TEST_F(DatabaseTransportTest, OrderedReadsGoByClass) {
  sql("CREATE TABLE T_IN (MSG VARCHAR(4000), LOAD_SEQ INTEGER);"
      "INSERT INTO T_IN VALUES ('<five/>', 5), ('<two/>  ', 2), ('<one/>', 1)");
  Process run(kVornel, {"mssql://u:p@orders/?table=T_IN", "console://stdout"}, dir_.path());
  // A row leaves the table once its line was read.
  run.readUntil([&](const ProcessResult&) { return sql("SELECT COUNT(*) FROM T_IN") == "1"; }, 20);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  run.signal(SIGTERM);
  const ProcessResult out = run.wait(20);
  // Trailing blanks are stripped; class 5 is never read.
  EXPECT_EQ(splitVornelOutput(out.out).messages, (std::vector<std::string>{"<ONE/>", "<TWO/>"}));
  EXPECT_EQ(sql("SELECT MSG FROM T_IN"), "<five/>");
}

// Two deadlocks are retried after a rollback each; a third ends the run
// with its CRIT line. No row is lost either way.
TEST_F(DatabaseTransportTest, DeadlocksWhileReadingABatch) {
  sql("CREATE TABLE T_IN (MSG VARCHAR(4000), LOAD_SEQ INTEGER); INSERT INTO T_IN VALUES ('<a/>', 0)");
  const std::string standinctl = STANDINCTL_PATH;
  ASSERT_EQ(runProcess(standinctl, {"--db", "orders", "fault-add", "execute", "DELETE TOP", "1205", "2"}, dir_.path(), "")
                .exitCode,
            0);
  const ProcessResult retried = drain("mssql://u:p@orders/?table=T_IN");
  // The handled failures are logged, apart from the messages; the message came through once.
  EXPECT_EQ(retried.out, "<A/>\n");
  EXPECT_EQ(retried.err.find("EXCEEDED 3 retries"), std::string::npos);

  sql("INSERT INTO T_IN VALUES ('<b/>', 0)");
  ASSERT_EQ(runProcess(standinctl, {"--db", "orders", "fault-add", "execute", "DELETE TOP", "1205", "3"}, dir_.path(), "")
                .exitCode,
            0);
  const ProcessResult failed = vornel({"mssql://u:p@orders/?table=T_IN", "console://stdout"});
  EXPECT_EQ(failed.exitCode, 255);
  EXPECT_NE(failed.err.find("CRIT: EXCEEDED 3 retries after deadlock or timeout"), std::string::npos) << failed.err;
  EXPECT_EQ(sql("SELECT MSG FROM T_IN"), "<b/>");
}

// An output that fails ends the run with a batch deleted and not committed:
// its rows come back to the table.
TEST_F(DatabaseTransportTest, AFailedOutputGivesItsBatchBack) {
  sql("CREATE TABLE T_IN (MSG VARCHAR(4000), LOAD_SEQ INTEGER);"
      "INSERT INTO T_IN VALUES ('<a/>', 0), ('<b/>', 0), ('<c/>', 0)");
  for (const char* scheme : kSchemes) {
    SCOPED_TRACE(scheme);
    const ProcessResult run = vornel({std::string(scheme) + "://u:p@orders/?table=T_IN", "file:///dev/full"});
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_EQ(sql("SELECT COUNT(*) FROM T_IN"), "3");
  }
}

// From a table of one product to a table of another, each message once.
TEST_F(DatabaseTransportTest, FromATableOfOneProductToATableOfAnother) {
  sql("CREATE TABLE T_IN (MSG VARCHAR(4000), LOAD_SEQ INTEGER)");
  sql("CREATE TABLE T_OUT (MSG VARCHAR(4000), LOAD_SEQ INTEGER)", "other");
  std::string values;
  for (int i = 0; i < 23; ++i) values += std::string(i == 0 ? "" : ",") + "('<m" + std::to_string(i) + "/>', 0)";
  sql("INSERT INTO T_IN VALUES " + values);
  Process run(kVornel, {"carvex://u:p@orders/?table=T_IN", "oci://u:p@other/?table=T_OUT"}, dir_.path());
  for (int i = 0; i < 200 && sql("SELECT COUNT(*) FROM T_OUT", "other") != "23"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  run.signal(SIGTERM);
  ASSERT_FALSE(run.wait(20).timedOut);
  EXPECT_EQ(sql("SELECT COUNT(*) FROM T_IN"), "0");
  EXPECT_EQ(sql("SELECT COUNT(DISTINCT MSG) || '/' || COUNT(*) FROM T_OUT", "other"), "23/23");
}

// A run killed with a batch deleted and not committed: the batch is back in
// the table for the next run.
TEST_F(DatabaseTransportTest, AKilledRunLeavesItsBatchInTheTable) {
  sql("CREATE TABLE T_IN (MSG VARCHAR(4000), LOAD_SEQ INTEGER)");
  std::string values;
  for (int i = 0; i < 100; ++i) {
    values += std::string(i == 0 ? "" : ",") + "('<M>" + std::to_string(i) + std::string(2000, 'x') + "</M>', 0)";
  }
  sql("INSERT INTO T_IN VALUES " + values);
  const std::string fifo = dir_.file("out.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  Process run("/bin/sh",
              {"-c", "exec '" + kVornel + "' 'mssql://u:p@orders/?table=T_IN&concurrency=50' console://stdout > out.fifo"},
              dir_.path());
  // Killed while its output is blocked on the full pipe (a batch of 50
  // messages fills it), with a batch taken.
  ASSERT_TRUE(waitUntil([&] { return pipeIsFull(reader); })) << "vornel never blocked on its output";
  run.signal(SIGKILL);
  ASSERT_FALSE(run.wait(20).timedOut);
  const std::string written = readToEnd(reader);
  ::close(reader);
  int messages = 0;
  for (const std::string& line : splitVornelOutput(written).messages) messages += line.rfind("<M>", 0) == 0;
  EXPECT_GT(messages, 0);
  EXPECT_LT(messages, 100);
  EXPECT_GE(messages + std::stoi(sql("SELECT COUNT(*) FROM T_IN")), 100) << "written " << messages;
}

// An output that cannot be reached leaves every message it did not send in
// the input table.
TEST_F(DatabaseTransportTest, AnUnreachableOutputLeavesTheRowsInTheTable) {
  sql("CREATE TABLE T_IN (MSG VARCHAR(4000), LOAD_SEQ INTEGER); INSERT INTO T_IN VALUES ('<a/>', 0), ('<b/>', 0)");
  const ProcessResult run = vornel({"oci://u:p@orders/?table=T_IN", "http://127.0.0.1:1/"});
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_EQ(sql("SELECT COUNT(*) FROM T_IN"), "2");
}

// Oracle takes at most 1,000 row ids in one list: a batch larger than that
// is deleted in several statements.
TEST_F(DatabaseTransportTest, OracleDeletesALargeBatchInChunks) {
  sql("CREATE TABLE T_IN (MSG VARCHAR(4000), LOAD_SEQ INTEGER)");
  std::string values;
  for (int i = 0; i < 1200; ++i) values += std::string(i == 0 ? "" : ",") + "('<m" + std::to_string(i) + "/>', 0)";
  sql("INSERT INTO T_IN VALUES " + values);
  const ProcessResult run = drain("oci://u:p@orders/?table=T_IN&concurrency=1500");
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 0) << run.out.substr(0, 2000);
  int messages = 0;
  for (const std::string& line : splitVornelOutput(run.out).messages) messages += line.rfind("<M", 0) == 0;
  EXPECT_EQ(messages, 1200);
  EXPECT_EQ(sql("SELECT COUNT(*) FROM T_IN"), "0");
}

// A row is stored whole by its database, so it is read whole however long it
// is: a row of 17 MiB reaches the output as it was and only then leaves the
// table, and the row after it follows.
TEST_F(DatabaseTransportTest, ARowOverSixteenMebibytesIsDeliveredWhole) {
  constexpr size_t kHexBytes = 17 * 1024 * 1024;
  sql("CREATE TABLE T_IN (MSG VARCHAR(4000), LOAD_SEQ INTEGER)");
  const std::string big = "<BIG>" + std::string(kHexBytes, '0') + "</BIG>";
  for (const char* scheme : kSchemes) {
    SCOPED_TRACE(scheme);
    sql("INSERT INTO T_IN VALUES ('<BIG>' || hex(zeroblob(" + std::to_string(kHexBytes / 2) +
        ")) || '</BIG>', 0), ('<AFTER/>', 0)");
    const std::string output = std::string("big-") + scheme + ".umf";
    Process run(kVornel, {std::string(scheme) + "://u:p@orders/?table=T_IN", "file://./" + output}, dir_.path());
    waitUntilDrained();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    run.signal(SIGTERM);
    const ProcessResult ended = run.wait(30);
    ASSERT_FALSE(ended.timedOut);
    EXPECT_EQ(ended.exitCode, 0) << ended.out.substr(0, 2000);
    EXPECT_EQ(ended.out.find("Bad XML                    [1]"), std::string::npos) << ended.out.substr(0, 2000);
    const std::vector<std::string> lines = splitLines(readFile(dir_.file(output)));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), big.size());
    EXPECT_TRUE(lines[0] == big) << lines[0].substr(0, 200);
    EXPECT_EQ(lines[1], "<AFTER/>");
    EXPECT_EQ(sql("SELECT COUNT(*) FROM T_IN"), "0");
  }
}

// A reader that has found its table empty holds no lock on it: a writer
// beside it, vornel or any other client of the database, goes through, and
// the reader then delivers what was written.
TEST_F(DatabaseTransportTest, AnIdleReaderLetsWritersIn) {
  sql("CREATE TABLE T_IN (MSG VARCHAR(4000), LOAD_SEQ INTEGER)");
  for (const char* scheme : kSchemes) {
    SCOPED_TRACE(scheme);
    const std::string uri = std::string(scheme) + "://u:p@orders/?table=T_IN";
    const std::string output = std::string("idle-") + scheme + ".umf";
    Process reader(kVornel, {uri, "file://./" + output}, dir_.path());
    // The reader finds its table empty a few times.
    EXPECT_TRUE(waitUntil([&] { return journaled(scheme)["rollback"] >= 2; }));
    // Each empty read ended its transaction: only the one begun last is open.
    std::map<std::string, int> events = journaled(scheme);
    EXPECT_LE(events["begin"], events["rollback"] + 1);
    // Written out and gone from the table: delivered and committed.
    auto delivered = [&](const std::string& lines) {
      return waitUntil([&] { return readFile(dir_.file(output)) == lines && sql("SELECT COUNT(*) FROM T_IN") == "0"; });
    };
    const ProcessResult writer = vornel({"console://stdin", uri}, "<A/>\n<B/>\n");
    EXPECT_EQ(writer.exitCode, 0) << writer.out;
    // A and B (class 2) are drained before C (class 0) comes: a reader that
    // finds all three rightly reads C first.
    EXPECT_TRUE(delivered("<A/>\n<B/>\n"));
    sql("INSERT INTO T_IN VALUES ('<C/>', 0)", "orders", 3000);
    EXPECT_TRUE(delivered("<A/>\n<B/>\n<C/>\n"));
    reader.signal(SIGTERM);
    const ProcessResult ended = reader.wait(20);
    ASSERT_FALSE(ended.timedOut);
    EXPECT_EQ(ended.exitCode, 0) << ended.out;
    EXPECT_EQ(splitLines(readFile(dir_.file(output))), (std::vector<std::string>{"<A/>", "<B/>", "<C/>"}));
    EXPECT_EQ(sql("SELECT COUNT(*) FROM T_IN"), "0");
  }
}

// Two readers drain one table while a writer fills it in bursts, and catch
// up with it between the bursts: neither fails, and every message comes out
// exactly once.
TEST_F(DatabaseTransportTest, TwoReadersShareATableBeingFilled) {
  sql("CREATE TABLE T_IN (MSG VARCHAR(4000), LOAD_SEQ INTEGER)");
  for (const char* scheme : kSchemes) {
    SCOPED_TRACE(scheme);
    const std::string uri = std::string(scheme) + "://u:p@orders/?table=T_IN";
    const std::string outputs[] = {std::string("first-") + scheme + ".umf", std::string("second-") + scheme + ".umf"};
    Process first(kVornel, {uri, "file://./" + outputs[0]}, dir_.path());
    Process second(kVornel, {uri, "file://./" + outputs[1]}, dir_.path());
    std::vector<std::string> expected;
    for (int burst = 0; burst < 3; ++burst) {
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
      std::string input;
      for (int i = 0; i < 20; ++i) {
        expected.push_back("<M N=\"" + std::to_string(burst * 100 + i) + "\"/>");
        input += expected.back() + "\n";
      }
      const ProcessResult writer = vornel({"console://stdin", uri}, input);
      EXPECT_EQ(writer.exitCode, 0) << writer.out;
      waitUntilDrained();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    first.signal(SIGTERM);
    second.signal(SIGTERM);
    std::vector<std::string> delivered;
    for (int i = 0; i < 2; ++i) {
      const ProcessResult ended = (i == 0 ? first : second).wait(20);
      ASSERT_FALSE(ended.timedOut);
      EXPECT_EQ(ended.exitCode, 0) << ended.out;
      EXPECT_EQ(ended.out.find("EXCEEDED"), std::string::npos) << ended.out;
      for (const std::string& line : splitLines(readFile(dir_.file(outputs[i])))) delivered.push_back(line);
    }
    std::sort(expected.begin(), expected.end());
    std::sort(delivered.begin(), delivered.end());
    EXPECT_EQ(delivered, expected);
    EXPECT_EQ(sql("SELECT COUNT(*) FROM T_IN"), "0");
  }
}

// Rows move between two tables of one database for every pair of products:
// the reader's rows of T_IN hold up no writer of T_OUT, not even its own
// output in the same process, and every message arrives once.
TEST_F(DatabaseTransportTest, RowsMoveBetweenTwoTablesOfOneDatabaseForEveryPairOfProducts) {
  sql("CREATE TABLE T_IN (MSG VARCHAR(4000), LOAD_SEQ INTEGER);"
      "CREATE TABLE T_OUT (MSG VARCHAR(4000), LOAD_SEQ INTEGER)");
  constexpr int kMessages = 12;
  for (const char* input : kSchemes) {
    for (const char* output : kSchemes) {
      SCOPED_TRACE(std::string(input) + " to " + output);
      std::string values;
      for (int i = 0; i < kMessages; ++i) {
        values += std::string(i == 0 ? "" : ",") + "('<m" + std::to_string(i) + "/>', 0)";
      }
      sql("DELETE FROM T_OUT; INSERT INTO T_IN VALUES " + values);
      const std::string from = std::string(input) + "://u:p@orders/?table=T_IN";
      const std::string to = std::string(output) + "://u:p@orders/?table=T_OUT";
      Process run(kVornel, {from, to}, dir_.path());
      const std::string all = std::to_string(kMessages);
      // Until the last batch is written and its rows are gone from T_IN.
      for (int i = 0; i < 300 && sql("SELECT (SELECT COUNT(*) FROM T_OUT) || '/' || (SELECT COUNT(*) FROM T_IN)") !=
                                     all + "/0";
           ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      run.signal(SIGTERM);
      const ProcessResult ended = run.wait(20);
      ASSERT_FALSE(ended.timedOut);
      EXPECT_EQ(ended.exitCode, 0) << ended.out.substr(0, 2000);
      EXPECT_EQ(sql("SELECT COUNT(*) FROM T_IN"), "0");
      EXPECT_EQ(sql("SELECT COUNT(DISTINCT MSG) || '/' || COUNT(*) || '/' || MIN(LOAD_SEQ) FROM T_OUT"),
                all + "/" + all + "/2");
      sql("DELETE FROM T_IN");
    }
  }
}

// A duplicate key is a failure of low severity: logged, and the run goes on.
TEST_F(DatabaseTransportTest, ADuplicateKeyOnInsertIsLoggedAndPassedOver) {
  sql("CREATE TABLE T_OUT (MSG VARCHAR(4000) UNIQUE, LOAD_SEQ INTEGER)");
  const ProcessResult run = vornel({"console://stdin", "mssql://u:p@orders/?table=T_OUT"}, "<a/>\n<a/>\n<b/>\n");
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(sql("SELECT MSG FROM T_OUT ORDER BY rowid"), "<A/>|<B/>");
}

}  // namespace
}  // namespace nlx::testing
