// pelvorat through dlopen, configured as the engine configures it: an ini
// file, and a SYSTEM_PARAM table when the configuration names a database.

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "foundation/testing/exported_symbols.h"
#include "foundation/testing/temp_dir.h"
#include "platform/databases/testing/database_dir.h"
#include "plugins/common/testing/system_param_table.h"
#include "plugins/engine/plugin_loader.h"
#include "plugins/tests/plugin_documents.h"

namespace nlx::plugin {
namespace {

using namespace nlx::plugin::testing;

constexpr char kNotConfigured[] = "plug-in not configured: initPlugin has not succeeded";
constexpr char kInvalidType[] =
    "<ERROR>invalid CIRCARANGETYPE.  valid CIRCARANGETYPE values are Y, M, D, S</ERROR>";
constexpr char kInvalidThreshold[] = "<ERROR>0 is an invalid CIRCARANGETHRESHOLD.</ERROR>";

class Pelvorat : public ::testing::Test {
 protected:
  // The configuration document of an ini file holding `ini`, and of the
  // database `dbConnection` when not empty.
  std::string configuration(const std::string& ini, const std::string& dbConnection = "") {
    const std::string path = dir_.parent().file("pelvorat.ini");
    nlx::testing::writeFile(path, ini);
    return pluginConfiguration(path, dbConnection);
  }
  // initPlugin with an ini file of [MM] CIRCARANGETYPE and CIRCARANGETHRESHOLD.
  int configureRange(const std::string& type, const std::string& threshold, std::string& errorText) {
    return plugin_.initPlugin(
        configuration("[MM]\nCIRCARANGETYPE=" + type + "\nCIRCARANGETHRESHOLD=" + threshold + "\n"), errorText);
  }
  void configureRange(const std::string& type, const std::string& threshold) {
    std::string errorText;
    ASSERT_EQ(configureRange(type, threshold, errorText), 0) << errorText;
  }
  ScoreAnswer scoreDates(const std::string& inbound, const std::string& matched) {
    return plugin_.score("", attribute("4", inbound), attribute("5", matched));
  }

  dbstandin::testing::DatabaseDir dir_;
  LoadedPlugin plugin_{kPelvorat};
};

TEST_F(Pelvorat, Version) { EXPECT_EQ(plugin_.version(), "1.2"); }

TEST_F(Pelvorat, ScoresWithinAndBeyondTheRange) {
  const struct {
    const char *type, *threshold, *inbound, *matched;
    int score;
  } cases[] = {
      {"Y", "5", "1980-05-12", "1982-05-12", 96},
      {"Y", "5", "1980-05-12", "1990-05-12", 80},
      {"Y", "5", "1980-05-12", "1985-06-12", 89},
      {"Y", "5", "1980-05-12", "1980-05-12", 100},
      {"Y", "5", "1980-05-12", "1975-05-12", 90},
      {"Y", "5", "1980-05-12", "1978-01-01", 95},
      // 29 February moves to 1 March 2005, and back to 28 February 1995.
      {"Y", "5", "2000-02-29", "2003-01-01", 94},
      {"Y", "5", "2000-02-29", "1999-01-01", 97},
      // Any text beginning with a range letter names that range.
      {"years", "5", "1980-05-12", "1982-05-12", 96},
      {"y", "5", "12/05/1980", "1982-12-05", 96},
      {"M", "5", "1980-05-12", "1980-08-12", 94},
      {"months", "5", "1980-05-12", "1981-05-12", 76},
      {"D", "5", "1980-05-12", "1980-05-17", 90},
      {"d", "5", "1980-05-12", "1980-05-18", 88},
      {"D", "5", "1980-05-12", "1980-06-01", 60},
      {"D", "5", "1980-05-12", "1980-07-11", 1},
      {"S", "5", "1980-05-12 10:00:00", "1980-05-12 10:00:01", 98},
      // A negative threshold is accepted, and nothing bounds the score above.
      {"D", "-5", "1980-05-12", "1980-05-17", 110},
  };
  for (const auto& c : cases) {
    configureRange(c.type, c.threshold);
    const ScoreAnswer answer = scoreDates(c.inbound, c.matched);
    EXPECT_EQ(answer.code, 0) << c.type << c.threshold << " " << c.inbound << " / " << c.matched;
    EXPECT_EQ(answer.reply, scoreReply(c.score, c.score >= 90))
        << c.type << c.threshold << " " << c.inbound << " / " << c.matched;
  }
}

TEST_F(Pelvorat, TextsThatAreNoDatesScoreZero) {
  configureRange("Y", "5");
  const struct {
    const char *inbound, *matched;
  } cases[] = {
      {"none", "1980-05-12"}, {"1980-05-12", "none"}, {"none", "none"}, {"", ""}, {"2008-13-01", "2008-13-01"},
  };
  for (const auto& c : cases) {
    const ScoreAnswer answer = scoreDates(c.inbound, c.matched);
    EXPECT_EQ(answer.code, 0) << c.inbound << " / " << c.matched;
    EXPECT_EQ(answer.reply, scoreReply(0, false)) << c.inbound << " / " << c.matched;
  }
}

TEST_F(Pelvorat, TheRangeTypeIsCheckedBeforeTheThreshold) {
  const struct {
    const char *type, *threshold;
    int code;
    const char* errorText;
  } cases[] = {
      {"X", "5", -1, kInvalidType},
      {"", "5", -1, kInvalidType},
      {"X", "0", -1, kInvalidType},
      {"Y", "0", -1, kInvalidThreshold},
      // A threshold without digits reads as 0.
      {"M", "many", -1, kInvalidThreshold},
      {"years", "5", 0, ""},
      {"s", "-3", 0, ""},
  };
  for (const auto& c : cases) {
    std::string errorText;
    EXPECT_EQ(configureRange(c.type, c.threshold, errorText), c.code) << c.type << " " << c.threshold;
    EXPECT_EQ(errorText, c.errorText) << c.type << " " << c.threshold;
  }
}

TEST_F(Pelvorat, WithoutADatabaseTheIniOrTheDefaults) {
  std::string errorText;
  // Defaults: five years.
  ASSERT_EQ(plugin_.initPlugin(configuration("[MM]\n"), errorText), 0) << errorText;
  EXPECT_EQ(scoreDates("1980-05-12", "1982-05-12").reply, scoreReply(96, true));
  ASSERT_EQ(plugin_.initPlugin(configuration("[MM]\nCIRCARANGETYPE=D\n"), errorText), 0) << errorText;
  EXPECT_EQ(scoreDates("1980-05-12", "1980-05-17").reply, scoreReply(90, true));
}

TEST_F(Pelvorat, TheIniWinsOverTheDatabase) {
  writeSystemParam(dir_.file("cfg"), {{"MM", "CIRCARANGETHRESHOLD", "7", "INTEGER"},
                                      {"MM", "CIRCARANGETYPE", "D", "STRING"}});
  std::string errorText;
  ASSERT_EQ(plugin_.initPlugin(configuration("[MM]\nCIRCARANGETHRESHOLD=5\n", "mssql://u:p@cfg/"), errorText), 0)
      << errorText;
  // Days from the database, 5 from the ini file: 100 - 5 * 10 / 5 (7 would make 92).
  EXPECT_EQ(scoreDates("1980-05-12", "1980-05-17").reply, scoreReply(90, true));
  // The table was read, and the session closed after the load.
  const std::vector<std::string> events = dir_.events();
  ASSERT_FALSE(events.empty());
  EXPECT_NE(std::find_if(events.begin(), events.end(),
                         [](const std::string& e) { return e.find("FROM SYSTEM_PARAM") != std::string::npos; }),
            events.end());
  EXPECT_EQ(events.back(), "disconnect");
}

TEST_F(Pelvorat, ConfigurationFailuresAreErrorTexts) {
  const std::string missingIni = dir_.parent().file("missing.ini");
  const struct {
    std::string configuration;
    std::string errorText;
  } cases[] = {
      {configuration("[MM]\n", "postgres://u:p@cfg/"),
       "<ERROR>Unable to open database specified in the following URI [postgres://u:****@cfg/]</ERROR>"},
      {pluginConfiguration(missingIni), "<ERROR>Failed to open ini file for reading [" + missingIni + "]</ERROR>"},
      {pluginConfiguration(""), "<ERROR>Failed to open ini file for reading []</ERROR>"},
      // A folder is no empty ini file.
      {pluginConfiguration(dir_.parent().path()),
       "<ERROR>Failed to open ini file for reading [" + dir_.parent().path() + "]</ERROR>"},
      // A database without SYSTEM_PARAM: the database's own error comes first.
      {configuration("[MM]\n", "mssql://u:p@bare/"), "<ERROR>"},
      {"", "<ERROR>XML Parse failed: "},
      {"<CONFIG>", "<ERROR>XML Parse failed: "},
  };
  for (const auto& c : cases) {
    std::string errorText;
    EXPECT_EQ(plugin_.initPlugin(c.configuration, errorText), -1) << c.configuration;
    EXPECT_EQ(errorText.rfind(c.errorText, 0), 0u) << errorText;
    EXPECT_EQ(errorText.substr(errorText.size() - 8), "</ERROR>") << errorText;
  }
}

// A password holding "/" would make the user name the database's host: the
// configuration fails before any database is opened or made, and its error
// text hides every part of the password.
TEST_F(Pelvorat, APasswordHoldingASlashOpensNoDatabase) {
  for (const std::string password : {"Sek/r?et", "Sek?r/et"}) {
    SCOPED_TRACE(password);
    std::string errorText;
    EXPECT_EQ(plugin_.initPlugin(configuration("[MM]\n", "mssql://usr:" + password + "@cfg/"), errorText), -1);
    EXPECT_EQ(errorText,
              "<ERROR>Unable to open database specified in the following URI [mssql://usr:****@cfg/]</ERROR>");
  }
  EXPECT_TRUE(!std::filesystem::exists(dir_.path()) || std::filesystem::is_empty(dir_.path()));
  EXPECT_TRUE(dir_.events().empty());
}

TEST_F(Pelvorat, ScoreNeedsAConfigurationThatSucceeded) {
  // Never configured.
  EXPECT_EQ(scoreDates("1980-05-12", "1980-05-12").reply, errorReply(kNotConfigured));
  std::string errorText;
  EXPECT_EQ(configureRange("Y", "0", errorText), -1);
  const ScoreAnswer answer = scoreDates("1980-05-12", "1980-05-12");
  EXPECT_EQ(answer.code, -1);
  EXPECT_EQ(answer.reply, errorReply(kNotConfigured));
  // A failed configuration leaves the last good one in force.
  configureRange("D", "5");
  EXPECT_EQ(configureRange("D", "0", errorText), -1);
  EXPECT_EQ(configureRange("X", "1", errorText), -1);
  EXPECT_EQ(scoreDates("1980-05-12", "1980-05-17").reply, scoreReply(90, true));
}

TEST_F(Pelvorat, DocumentsThatDoNotParseAreAnsweredWithTheirParseError) {
  configureRange("Y", "5");
  const std::string good = attribute("4", "1980-05-12");
  for (const std::string& bad : {std::string("not xml"), std::string(), std::string("<A><ATTR_VALUE>1980</A>")}) {
    for (const bool inboundIsBad : {true, false}) {
      const auto answer = plugin_.score("not xml either", inboundIsBad ? bad : good, inboundIsBad ? good : bad);
      EXPECT_EQ(answer.code, -1) << bad;
      EXPECT_EQ(answer.reply.rfind(kParseFailedReply, 0), 0u) << answer.reply;
    }
  }
}

bool isLoaded(const char* path) {
  void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

TEST(PelvoratLoading, ExportsExactlyTheThreeEntryPoints) {
  const std::set<std::string> expected{"getVersion T", "initPlugin T", "score T"};
  EXPECT_EQ(nlx::testing::exportedSymbols(NM_PATH, kPelvorat), expected);
}

TEST(PelvoratLoading, UnloadsWithTheAccessModuleItLoaded) {
  const std::string pelvorat = kPelvorat;
  const std::string module = pelvorat.substr(0, pelvorat.rfind('/') + 1) + "libnlxdb_mssql.so";
  dbstandin::testing::DatabaseDir dir;
  writeSystemParam(dir.file("cfg"), {{"MM", "CIRCARANGETYPE", "M", "STRING"}});
  const std::string ini = dir.parent().file("pelvorat.ini");
  nlx::testing::writeFile(ini, "[MM]\n");
  for (int round = 0; round < 3; ++round) {
    {
      const LoadedPlugin plugin(kPelvorat);
      std::string errorText;
      ASSERT_EQ(plugin.initPlugin(pluginConfiguration(ini, "mssql://u:p@cfg/"), errorText), 0) << errorText;
      EXPECT_EQ(plugin.score("", attribute("1", "1980-05-12"), attribute("1", "1980-08-12")).reply,
                scoreReply(94, true));
    }
    EXPECT_FALSE(isLoaded(kPelvorat)) << "round " << round;
    EXPECT_FALSE(isLoaded(module.c_str())) << "round " << round;
  }
}

}  // namespace
}  // namespace nlx::plugin
