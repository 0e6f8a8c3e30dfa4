// Runs every example command of README.md, as written there, against the
// built tree, so the README cannot drift from the programs.
//
// The commands are the README's indented blocks. Each block runs in order in
// one scratch directory that holds a copy of samples/ and a link "build" to
// the tree under test, with a queue store and a database directory of its
// own; later blocks see what earlier ones left, as a reader following the
// README would. A line starting "export " is also put before every later
// command of its block. A command that waits for more input (a vornel
// reading a queue or a table) is stopped with SIGINT, as a reader would with
// Ctrl-C, once a shell condition says it has taken everything there was: its
// standard output is a pipe here, so what it wrote shows only at its end.
// The HTTP example's port, kExamplePort, is replaced by a port that is free
// now, so that runs side by side do not meet there; the rest of its command
// runs as written.
//
// Not run here: scripts/ (they build a tree; this test runs against one) and
// the benchmarks under bench/ and build/bench/ (they run for minutes, and
// http_bench.sh needs wrk). The README says so where it speaks of this test.

#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/testing/loopback_http.h"
#include "foundation/testing/temp_dir.h"
#include "tests/process.h"

namespace nlx::testing {
namespace {

// Prefixes of commands this test does not run (see above).
constexpr const char* kNotRun[] = {"scripts/", "bench/", "build/bench/"};

// The address of the README's HTTP listener example.
constexpr const char* kExampleAddress = "127.0.0.1:8090";

// What one README command must do. The entries follow the README's
// commands in order: each command takes the next entry, whose `command` must
// be part of it, and every entry must be taken, so an example added to,
// dropped from or moved in the README shows here too.
struct Expected {
  const char* command;
  const char* out = "";       // shows in standard output
  const char* err = "";       // shows in standard error
  const char* until = "";     // for a command that runs until stopped: true once it has done its work
  int exitCode = 0;
  const char* file = "";      // a file it writes ...
  const char* fileText = "";  // ... and a text in it
};

const Expected kExpected[] = {
    {.command = "vornel file://./samples/entities.umf file://./out.umf",
     .out = "NOTE: Finished Processing [file://./samples/entities.umf]",
     .file = "out.umf",
     .fileText = "<UMF_ENTITY><DSRC_CODE>crm</DSRC_CODE><DSRC_ACCT>19</DSRC_ACCT>"},
    {.command = "vornel \"http://127.0.0.1:8090/?concurrency=4\" file://./posted.umf &",
     .out = "HTTP/1.1 200 OK\n",
     .file = "posted.umf",
     .fileText = "<UMF_ENTITY><DSRC_CODE>web</DSRC_CODE><DSRC_ACCT>7</DSRC_ACCT></UMF_ENTITY>\n"},
    {.command = "ozlent -owide < samples/documents.xml", .out = "\n<note>  <text>call back before noon</text></note>\n"},
    {.command = "ozlent -otall -t order < samples/documents.xml",
     .out = "\n<ORDER>  \n\n  <ID>1003</ID>  \n\n  <CUSTOMER TYPE=\"RETAIL\">olga garcia</CUSTOMER>  \n"},
    {.command = "libgrathune.so samples/names.pairs",
     .out = "initPlugin: 0\n0\t<SCORE_RESULT><MATCH_SCORE>92</MATCH_SCORE><CONFIRMATION>TRUE"},
    {.command = "libsembrik.so samples/names.pairs",
     .out = "\n0\t<SCORE_RESULT><MATCH_SCORE>100</MATCH_SCORE><CONFIRMATION>TRUE"},
    {.command = "libtolvarn.so samples/large-data.pairs",
     .out = "initPlugin: 0\n0\t<SCORE_RESULT><MATCH_SCORE>100</MATCH_SCORE><CONFIRMATION>TRUE"},
    {.command = "libholmvere.so samples/dates.pairs",
     .out = "initPlugin: 0\n0\t<SCORE_RESULT><MATCH_SCORE>100</MATCH_SCORE><CONFIRMATION>TRUE"},
    {.command = "libpelvorat.so samples/dates.pairs",
     .out = "\n0\t<SCORE_RESULT><MATCH_SCORE>94</MATCH_SCORE><CONFIRMATION>TRUE"},
    {.command = "libbrevolt.so samples/names.pairs", .out = "initPlugin: 0\n-1\t<SCORE_RESULT><ERROR>"},
    {.command = "mirtaq -q mq -m QM1 -C ORDERS", .err = "Queue ORDERS created."},
    {.command = "ozlent -owide < samples/documents.xml | build/tools/mirtaq/mirtaq -q mq -m QM1 -f ORDERS"},
    {.command = "mirtaq -q mq -m QM1 -s ORDERS", .out = "Current Depth       = 4\n"},
    {.command = "mirtaq -q mq -m QM1 -r ORDERS", .out = "<id>1003</id>", .err = "(4) Records Received."},
    {.command = "mirtaq -q mq -m QM1 -C ENTITIES", .err = "Queue ENTITIES created."},
    {.command = "vornel file://./samples/entities.umf \"mq://", .out = "NOTE: Finished Processing"},
    {.command = "vornel \"mq://localhost/ENTITIES?manager=QM1\" console://stdout",
     .out = "<DSRC_ACCT>19</DSRC_ACCT>",
     .until = "test \"$(build/platform/standinctl --manager QM1 dump ENTITIES | wc -l)\" = 1"},
    {.command = "export NLX_DB_DIR=$PWD/databases"},
    {.command = "sqlite3 $NLX_DB_DIR/orders.db"},
    {.command = "vornel file://./samples/entities.umf \"mssql://", .out = "NOTE: Finished Processing"},
    {.command = "vornel \"mssql://user:pw@orders/?table=T_IN\" console://stdout",
     .out = "<DSRC_ACCT>19</DSRC_ACCT>",
     .until = "test \"$(sqlite3 $NLX_DB_DIR/orders.db 'SELECT COUNT(*) FROM T_IN')\" = 0"},
    {.command = "vornel file://./samples/entities.umf \"oci://", .out = "NOTE: Finished Processing"},
    {.command = "vornel \"carvex://user:pw@orders/?table=T_IN&concurrency=50\" console://stdout",
     .out = "<DSRC_ACCT>19</DSRC_ACCT>",
     .until = "test \"$(sqlite3 $NLX_DB_DIR/orders.db 'SELECT COUNT(*) FROM T_IN')\" = 0"},
    {.command = "mirtaq -q mq -m QM1 -C SHORT", .err = "Queue SHORT created."},
    {.command = "standinctl --manager QM1 set-max-depth SHORT 10"},
    // The queue takes ten messages: the run fails on the eleventh and keeps its restart record.
    {.command = "vornel file://./samples/entities.umf \"mq://localhost/SHORT?manager=QM1\"",
     .out = "CRITICAL ERROR[MQ-2053]: Queue full",
     .exitCode = 255},
    {.command = "cat .cnt", .out = ".\\samples\\entities.umf\n10 "},
    {.command = "standinctl --manager QM1 set-max-depth SHORT 100"},
    // The rerun goes on at line 11.
    {.command = "vornel file://./samples/entities.umf \"mq://localhost/SHORT?manager=QM1\"",
     .out = "NOTE:  Records this Run             [13]\n"},
    {.command = "mirtaq -q mq -m QM1 -s SHORT", .out = "Current Depth       = 21\n"},
};

// The indented blocks of a Markdown text, each as its lines without the indent.
std::vector<std::vector<std::string>> commandBlocks(const std::string& markdown) {
  std::vector<std::vector<std::string>> blocks;
  std::string previous;
  bool inBlock = false;
  for (const std::string& line : splitLines(markdown)) {
    if (line.rfind("    ", 0) == 0 && (inBlock || previous.empty())) {
      if (!inBlock) blocks.emplace_back();
      inBlock = true;
      blocks.back().push_back(line.substr(4));
    } else {
      inBlock = false;
    }
    previous = line;
  }
  return blocks;
}

// True once the shell condition `condition` holds in `directory`, false
// when it has not within a minute. The output of `process` is read
// meanwhile: a message written into a pipe settles only once read.
bool becomesTrue(Process& process, const std::string& condition, const std::string& directory) {
  return process.readUntil(
      [&](const ProcessResult&) { return runProcess("/bin/bash", {"-c", condition}, directory, "").exitCode == 0; }, 60);
}

bool notRunHere(const std::string& command) {
  for (const char* prefix : kNotRun) {
    if (command.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// `command` with the example's listener address replaced by one on a port that is free now.
std::string onFreePort(std::string command) {
  const std::string address = kExampleAddress;
  if (command.find(address) == std::string::npos) return command;
  const std::string replacement = "127.0.0.1:" + std::to_string(freeLoopbackPort());
  for (size_t at = command.find(address); at != std::string::npos; at = command.find(address, at)) {
    command.replace(at, address.size(), replacement);
    at += replacement.size();
  }
  return command;
}

TEST(ReadmeExamples, EveryCommandRunsAsWritten) {
  const auto blocks = commandBlocks(readFile(README_PATH));
  ASSERT_FALSE(blocks.empty()) << "no command blocks in " << README_PATH;

  TempDir dir;
  std::filesystem::copy(std::string(SOURCE_DIR) + "/samples", dir.file("samples"),
                        std::filesystem::copy_options::recursive);
  std::filesystem::create_directory_symlink(BUILD_DIR, dir.file("build"));
  std::filesystem::create_directory(dir.file("queues"));
  std::filesystem::create_directory(dir.file("db"));
  ::setenv("NLX_QUEUE_DIR", dir.file("queues").c_str(), 1);
  ::setenv("NLX_DB_DIR", dir.file("db").c_str(), 1);

  size_t next = 0;  // the entry of kExpected the next command takes
  for (const auto& block : blocks) {
    std::string exports;
    for (const std::string& command : block) {
      if (notRunHere(command)) continue;
      SCOPED_TRACE(command);
      ASSERT_LT(next, std::size(kExpected)) << "a README command past the end of kExpected: add what it must do";
      const Expected& expected = kExpected[next++];
      ASSERT_NE(command.find(expected.command), std::string::npos)
          << "the README's commands and kExpected are out of step: this command takes the entry for: "
          << expected.command;
      const bool waits = *expected.until != '\0';
      // exec, so that the stop signal reaches the program and not the shell.
      Process process("/bin/bash", {"-c", exports + (waits ? "exec " : "") + onFreePort(command)}, dir.path());
      process.closeInput();
      if (waits) {
        EXPECT_TRUE(becomesTrue(process, exports + expected.until, dir.path())) << "never true: " << expected.until;
        process.signal(SIGINT);
      }
      const ProcessResult result = process.wait(60);
      EXPECT_FALSE(result.timedOut);
      EXPECT_EQ(result.exitCode, expected.exitCode) << result.out << result.err;
      EXPECT_NE(result.out.find(expected.out), std::string::npos) << "standard output:\n" << result.out;
      EXPECT_NE(result.err.find(expected.err), std::string::npos) << "standard error:\n" << result.err;
      if (*expected.file != '\0') {
        EXPECT_NE(readFile(dir.file(expected.file)).find(expected.fileText), std::string::npos)
            << expected.file << ":\n" << readFile(dir.file(expected.file));
      }
      if (command.rfind("export ", 0) == 0) exports += command + "\n";
    }
  }
  for (size_t entry = next; entry < std::size(kExpected); ++entry) {
    ADD_FAILURE() << "no README command takes the entry for: " << kExpected[entry].command;
  }
}

}  // namespace
}  // namespace nlx::testing
