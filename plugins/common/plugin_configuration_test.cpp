#include "plugins/common/plugin_configuration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/exception.h"
#include "foundation/testing/cleared_settings.h"
#include "foundation/testing/temp_dir.h"
#include "foundation/text.h"
#include "platform/databases/testing/database_dir.h"
#include "plugins/common/testing/system_param_table.h"

namespace nlx::plugin {
namespace {

// An error text buffer larger than the limit, filled with '#' so that what
// was written, and where it stopped, shows.
struct ErrorBuffer {
  std::vector<char> bytes = std::vector<char>(kInitErrorTextLimit + 100, '#');
  char* data() { return bytes.data(); }
  std::string text() const { return std::string(bytes.data()); }
};

TEST(RunInitTest, AnswersAndErrorTexts) {
  const struct {
    const char* label;
    std::function<int32_t(std::string&)> init;
    int32_t result;
    const char* text;  // null: nothing written
  } cases[] = {
      {"success", [](std::string&) { return 0; }, 0, nullptr},
      {"own error", [](std::string& e) { return failInit(e, UnicodeString(u"bad <value> & more")); }, -1,
       "<ERROR>bad &lt;value&gt; &amp; more</ERROR>"},
      {"NLX_Exception",
       [](std::string&) -> int32_t {
         throw makeException(UnicodeString(u"9113E"), UnicodeString(u"Failed to open ini file for reading [{0}]"),
                             {UnicodeString(u"x.ini")}, 0, 4);
       },
       -1, "<ERROR>Failed to open ini file for reading [x.ini]</ERROR>"},
      {"standard exception", [](std::string&) -> int32_t { throw std::runtime_error("broken"); }, -1,
       "<ERROR>broken</ERROR>"},
      {"anything", [](std::string&) -> int32_t { throw 7; }, -1, "<ERROR>unknown exception</ERROR>"},
  };
  for (const auto& c : cases) {
    ErrorBuffer buffer;
    EXPECT_EQ(runInit(buffer.data(), c.init), c.result) << c.label;
    if (c.text == nullptr) {
      EXPECT_EQ(buffer.bytes[0], '#') << c.label;
    } else {
      EXPECT_EQ(buffer.text(), c.text) << c.label;
    }
  }
  // No buffer: nothing is written, and the answer stands.
  EXPECT_EQ(runInit(nullptr, [](std::string&) -> int32_t { throw 7; }), -1);
}

TEST(RunInitTest, ALongTextIsCutAtTheLimitOnACharacter) {
  for (const std::size_t length : {kInitErrorTextLimit - 1, kInitErrorTextLimit, kInitErrorTextLimit + 50}) {
    ErrorBuffer buffer;
    runInit(buffer.data(), [&](std::string& e) {
      e.assign(length, 'x');
      return -1;
    });
    const std::size_t written = std::min(length, kInitErrorTextLimit - 1);
    EXPECT_EQ(buffer.text(), std::string(written, 'x'));
    EXPECT_EQ(buffer.bytes[kInitErrorTextLimit], '#');
  }
  // "é" is two bytes: one that would straddle the limit is left out whole.
  ErrorBuffer buffer;
  runInit(buffer.data(), [](std::string& e) {
    e.assign(kInitErrorTextLimit - 2, 'x');
    e.append("\xC3\xA9\xC3\xA9");
    return -1;
  });
  EXPECT_EQ(buffer.text(), std::string(kInitErrorTextLimit - 2, 'x'));
}

const ZMBParameterDefinition kDefinitions[] = {{"MM", "CIRCARANGETHRESHOLD", "INTEGER", "", "5", "N", "N"}};

class LoadPluginConfigurationTest : public ::testing::Test {
 protected:
  // A configuration document naming `uri` and an ini file that exists.
  std::string configuration(const std::string& uri) {
    const std::string ini = dir_.parent().file("plugin.ini");
    nlx::testing::writeFile(ini, "[MM]\nCIRCARANGETHRESHOLD=3\n");
    return "<CONFIG><DB_CONNECTION>" + uri + "</DB_CONNECTION><CONFIG_FILE>" + ini +
           "</CONFIG_FILE><NODE_NAME>MM</NODE_NAME></CONFIG>";
  }
  int32_t load(const std::string& document, CZMBParameterDBStore& store, std::string& errorText) {
    const EngineDocument parsed(document.data(), static_cast<uint32_t>(document.size()));
    EXPECT_TRUE(parsed.parsed());
    return loadPluginConfiguration(parsed, kDefinitions, 1, store, errorText);
  }
  // The journal's events of the database `host`, without their values.
  std::vector<std::string> sessionEvents() const {
    std::vector<std::string> events;
    for (const std::string& event : dir_.events()) events.push_back(event.substr(0, event.find('\t')));
    return events;
  }

  nlx::testing::ClearedSettings settings_;
  dbstandin::testing::DatabaseDir dir_;
};

TEST_F(LoadPluginConfigurationTest, ADatabaseThatCannotBeOpenedIsNamedInTheError) {
  // The password is hidden.
  const struct {
    const char* uri;
    const char* shown;
  } cases[] = {{"postgres://u:p@cfg/", "postgres://u:****@cfg/"},
               {"mssql://u:p@..%2Fetc/", "mssql://u:****@..%2Fetc/"},
               {"carvex://u:p@cfg/?schema=a%20b", "carvex://u:****@cfg/?schema=a%20b"}};
  for (const auto& c : cases) {
    const std::string uri = c.uri;
    CZMBParameterDBStore store;
    std::string errorText;
    EXPECT_EQ(load(configuration(uri), store, errorText), -1) << uri;
    EXPECT_EQ(errorText,
              std::string("<ERROR>Unable to open database specified in the following URI [") + c.shown + "]</ERROR>");
    EXPECT_TRUE(store.parameters().empty());
  }
}

TEST_F(LoadPluginConfigurationTest, TheSessionIsClosedOnceTheParametersAreLoaded) {
  plugin::testing::writeSystemParam(dir_.file("cfg"), {{"MM", "CIRCARANGETHRESHOLD", "7", "INTEGER"}});
  CZMBParameterDBStore store;
  std::string errorText;
  ASSERT_EQ(load(configuration("mssql://u:p@cfg/"), store, errorText), 0);
  EXPECT_EQ(errorText, "");
  EXPECT_EQ(store.getIntParameter(UnicodeString(u"MM:CIRCARANGETHRESHOLD")), 3);
  const std::vector<std::string> events = sessionEvents();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), "connect");
  EXPECT_EQ(events.back(), "disconnect");
}

TEST_F(LoadPluginConfigurationTest, TheSessionIsClosedWhenTheLoadFails) {
  CZMBParameterDBStore store;
  std::string errorText;
  // No SYSTEM_PARAM in this database.
  EXPECT_THROW(load(configuration("mssql://u:p@bare/"), store, errorText), NLXSQL_Exception);
  const std::vector<std::string> events = sessionEvents();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), "disconnect");
}

}  // namespace
}  // namespace nlx::plugin
