// The engine stand-in program, run as the engine would run: one plug-in, a
// file of pairs, one answer line per pair.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugins/tests/plugin_documents.h"
#include "foundation/testing/temp_dir.h"
#include "tests/process.h"

namespace nlx::plugin {
namespace {

using namespace nlx::plugin::testing;
using nlx::testing::runProcess;
using nlx::testing::TempDir;
using nlx::testing::writeFile;

// The file mixes a pair line ending in CRLF, a blank line, a pair whose inbound document is not
// XML, and a line with no tab. Six output lines means the blank line gives no output, each other
// line gives one, and the version and initPlugin lines come first.
TEST(EngineStandIn, ScoresEveryPairOfTheFile) {
  TempDir dir;
  // The threshold is 90, so J SMITH at 92 is confirmed and JON SMITH at 78 is not.
  const std::string params = "<PARAMETERS><CONFIRMATION_THRESHOLD>90</CONFIRMATION_THRESHOLD></PARAMETERS>";
  writeFile(dir.file("pairs.txt"), params + "\t" + attribute("1", "J SMITH") + "\t" + attribute("1", "JOHN SMITH") +
                                       "\r\n\n" + params + "\t" + attribute("1", "JON SMITH") + "\t" +
                                       attribute("1", "JOHN SMITH") + "\n" + params + "\tnot xml\t" +
                                       attribute("1", "JOHN SMITH") + "\n" + "only one field\n");
  // Arguments are the plug-in and the pair file, named relative to the temporary directory that is
  // passed as the run's directory, with empty standard input.
  const auto result = runProcess(ENGINE_STANDIN_PATH, {kGrathune, "pairs.txt"}, dir.path(), "");
  EXPECT_EQ(result.exitCode, 0) << result.err;
  const auto lines = nlx::testing::splitLines(result.out);
  ASSERT_EQ(lines.size(), 6u) << result.out;
  EXPECT_EQ(lines[0], "version: 1.0");
  EXPECT_EQ(lines[1], "initPlugin: 0");
  EXPECT_EQ(lines[2], "0\t" + scoreReply(92, true));
  EXPECT_EQ(lines[3], "0\t" + scoreReply(78, false));
  // Only the prefix is compared, because the parser's own message follows kParseFailedReply.
  EXPECT_EQ(lines[4].rfind(std::string("-1\t") + kParseFailedReply, 0), 0u) << lines[4];
  // A line without two tabs is reported but does not fail the run, as the exit code 0 above shows.
  EXPECT_EQ(lines[5], "bad pair line");
}

TEST(EngineStandIn, TwoFieldsAreAPairWithoutParametersAndTheReplySizeIsAnOption) {
  TempDir dir;
  // With two fields the parameter document is left out; sembrik scores two equal values 100 and
  // confirms them.
  writeFile(dir.file("pairs.txt"), attribute("1", "a") + "\t" + attribute("1", "a") + "\n");
  auto result = runProcess(ENGINE_STANDIN_PATH, {kSembrik, "pairs.txt"}, dir.path(), "");
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(nlx::testing::splitLines(result.out).back(), "0\t" + scoreReply(100, true));
  // -s sets the reply size before the plug-in argument; at 92 the same pair is answered with -1
  // and nothing after the tab.
  result = runProcess(ENGINE_STANDIN_PATH, {"-s", "92", kSembrik, "pairs.txt"}, dir.path(), "");
  EXPECT_EQ(nlx::testing::splitLines(result.out).back(), "-1\t");
}

TEST(EngineStandIn, HandsTheConfigurationFileToInitPlugin) {
  TempDir dir;
  // The line feed inside this configuration must come back unchanged in the ERROR reply that
  // config echo writes.
  const std::string config = "<CONFIG><NODE_NAME>node 1</NODE_NAME>\n<CONFIG_FILE>a.ini</CONFIG_FILE></CONFIG>";
  writeFile(dir.file("config.xml"), config);
  writeFile(dir.file("pairs.txt"), attribute("1", "a") + "\t" + attribute("1", "a") + "\n");
  const struct {
    std::vector<std::string> arguments;
    std::string initLine;
    // A failing initPlugin does not stop scoring, so the pair line is still answered but the run
    // exits 1.
    int exitCode;  // 1 after a failed initPlugin, the pairs scored all the same
  } cases[] = {
      {{"-c", "config.xml", CONFIG_ECHO_PATH, "pairs.txt"}, "initPlugin: -1 <ERROR>" + config + "</ERROR>", 1},
      {{CONFIG_ECHO_PATH, "pairs.txt", "-c", "config.xml"}, "initPlugin: -1 <ERROR>" + config + "</ERROR>", 1},
      // Without one, initPlugin gets an empty document.
      {{CONFIG_ECHO_PATH, "pairs.txt"}, "initPlugin: 0", 0},
  };
  for (const auto& c : cases) {
    const auto result = runProcess(ENGINE_STANDIN_PATH, c.arguments, dir.path(), "");
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    // The configuration's line feed shows in the output as it is.
    const std::string expected = "version: config echo\n" + c.initLine + "\n-1\t" +
                                 errorReply("not a scorer") + "\n";
    EXPECT_EQ(result.out, expected);
  }
  // A configuration file that cannot be read ends the run with 1 and names the file on standard
  // error.
  const auto result = runProcess(ENGINE_STANDIN_PATH, {"-c", "missing.xml", CONFIG_ECHO_PATH, "pairs.txt"},
                                 dir.path(), "");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("cannot read missing.xml"), std::string::npos) << result.err;
}

TEST(EngineStandIn, ConfiguresPelvoratFromTheFilesItNames) {
  TempDir dir;
  // pelvorat reads this ini file through the CONFIG_FILE that pluginConfiguration puts in
  // config.xml; with these settings two dates six days apart score 88, not confirmed.
  writeFile(dir.file("pelvorat.ini"), "[MM]\nCIRCARANGETYPE=D\nCIRCARANGETHRESHOLD=5\n");
  writeFile(dir.file("config.xml"), pluginConfiguration("pelvorat.ini"));
  writeFile(dir.file("pairs.txt"), attribute("1", "1980-05-12") + "\t" + attribute("2", "1980-05-18") + "\n");
  auto result = runProcess(ENGINE_STANDIN_PATH, {"-c", "config.xml", kPelvorat, "pairs.txt"}, dir.path(), "");
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "version: 1.2\ninitPlugin: 0\n0\t" + scoreReply(88, false) + "\n");
  // Without a configuration there is nothing to score with.
  result = runProcess(ENGINE_STANDIN_PATH, {kPelvorat, "pairs.txt"}, dir.path(), "");
  EXPECT_EQ(result.exitCode, 1) << result.err;
  const auto lines = nlx::testing::splitLines(result.out);
  ASSERT_EQ(lines.size(), 3u) << result.out;
  EXPECT_EQ(lines[1].rfind("initPlugin: -1 <ERROR>XML Parse failed: ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2], "-1\t" + errorReply("plug-in not configured: initPlugin has not succeeded"));
}

// A run that could not do what it was asked ends non-zero, so a script
// driving the stand-in sees the failure and not only a line of its output.
TEST(EngineStandIn, EndsNonZeroWhenThePlugInOrAFileFails) {
  TempDir dir;
  writeFile(dir.file("pairs.txt"), attribute("1", "a") + "\t" + attribute("1", "a") + "\n");
  // brevolt's initPlugin rejects this URI because it is not an HTTP callout, so the whole run must
  // end with 1.
  writeFile(dir.file("scoring.ini"), "[ATTR_URI]\nNAME=ftp://127.0.0.1/score\n");
  writeFile(dir.file("config.xml"), "<CONFIG><CONFIG_FILE>scoring.ini</CONFIG_FILE><ATTR_TYPE>NAME</ATTR_TYPE>"
                                    "<ATTR_TYPE_ID>1</ATTR_TYPE_ID></CONFIG>");
  // The folder is used both as a pair file and as a configuration file, and both must fail rather
  // than act as an empty input.
  std::filesystem::create_directory(dir.file("folder"));
  const struct {
    std::vector<std::string> arguments;
    // Each expected text is searched in standard output and standard error joined together, so a
    // case need not say which stream carries it.
    std::string shown;  // in standard output, then standard error
  } cases[] = {
      {{"-c", "config.xml", kBrevolt, "pairs.txt"},
       "initPlugin: -1 <ERROR>Malformed HTTP Callout URI: [ftp://127.0.0.1/score]</ERROR>\n"},
      {{dir.file("libmissing.so"), "pairs.txt"}, "cannot load"},
      // A folder opens like a file but cannot be read: no empty run.
      {{kSembrik, "folder"}, "cannot read folder"},
      {{"-c", "folder", kSembrik, "pairs.txt"}, "cannot read folder"},
      // A file name in an error line shows its control characters escaped.
      {{kSembrik, "pa\nirs"}, "cannot read pa\\nirs\n"},
  };
  // Every case, whether the plug-in, the library or a file fails, must end with exit code 1.
  for (const auto& c : cases) {
    const auto result = runProcess(ENGINE_STANDIN_PATH, c.arguments, dir.path(), "");
    EXPECT_EQ(result.exitCode, 1) << c.shown << "\n" << result.out << result.err;
    EXPECT_NE((result.out + result.err).find(c.shown), std::string::npos) << result.out << result.err;
  }
}

TEST(EngineStandIn, ReportsWhatItCannotLoad) {
  TempDir dir;
  writeFile(dir.file("pairs.txt"), "");
  // A file that exists but is not a shared object fails to load the same way a missing library
  // does.
  writeFile(dir.file("libfake.so"), "not a shared object");
  auto result = runProcess(ENGINE_STANDIN_PATH, {dir.file("libfake.so"), "pairs.txt"}, dir.path(), "");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("cannot load"), std::string::npos) << result.err;
  // Leaving out the pair file is a usage error with exit code 2, kept apart from the code 1 of a
  // run that failed.
  result = runProcess(ENGINE_STANDIN_PATH, {kSembrik}, dir.path(), "");
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_NE(result.err.find("usage"), std::string::npos);
}

}  // namespace
}  // namespace nlx::plugin
