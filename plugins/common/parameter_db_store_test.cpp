/*
 * Tests CZMBParameterDBStore in four situations: loading from a SYSTEM_PARAM table, failing on a
 * database without it, loadParameters with and without a session, and an ini file that cannot be
 * read. Ini files are written beside the database directory, and a capture logger checks what load
 * and the merge report.
 */
#include "plugins/common/parameter_db_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "access/db/nlxdb.h"
#include "foundation/exception.h"
#include "foundation/testing/capture_logger.h"
#include "foundation/testing/cleared_settings.h"
#include "foundation/testing/temp_dir.h"
#include "foundation/text.h"
#include "platform/databases/testing/database_dir.h"
#include "plugins/common/testing/system_param_table.h"

namespace nlx {
namespace {

using plugin::testing::writeSystemParam;

// The definition with section "*" is expected under whatever section loadParameters is given, as
// NODE:MODE and MM:MODE below show.
const ZMBParameterDefinition kDefinitions[] = {
    {"MM", "CIRCARANGETHRESHOLD", "INTEGER", "", "5", "N", "N"},
    {"MM", "CIRCARANGETYPE", "STRING", "", "Y", "N", "N"},
    {"*", "MODE", "STRING", "", "fast", "N", "N"},
};

class ParameterDBStoreTest : public ::testing::Test {
 protected:
  std::string ini(const std::string& text) {
    const std::string path = dir_.parent().file("plugin.ini");
    nlx::testing::writeFile(path, text);
    return path;
  }
  // The effective text of `key`, or "<none>".
  static std::string value(CZMBParameterStore& store, const char16_t* key) {
    const ZMBParameter* record = store.findParameter(UnicodeString(key));
    return record != nullptr ? toUtf8String(record->effectiveText()) : "<none>";
  }

  nlx::testing::ClearedSettings settings_;
  dbstandin::testing::DatabaseDir dir_;
};

TEST_F(ParameterDBStoreTest, LoadReadsSystemParamWithItsTypes) {
  // Lower-case "integer" must still map to INTEGER, and "Flag" is found as MM:FLAG, so type names
  // and keys are matched without regard to case.
  writeSystemParam(dir_.file("cfg"), {{"MM", "CIRCARANGETHRESHOLD", "7", "integer"},
                                      {"MM", "Flag", "Y", "BOOLEAN"},
                                      {"Other", "empty", nullptr, "NUMBER"}});
  NLXDB db(UnicodeString(u"mssql://u:p@cfg/"));
  ASSERT_EQ(db.connect(), 0);
  CZMBParameterDBStore store(&db);
  nlx::testing::CaptureLogger logger;
  store.load();
  EXPECT_EQ(logger.lines(), (std::vector<std::string>{"Reading configuration from SYSTEM_PARAM..."}));
  EXPECT_EQ(logger.records.at(0).level, loglevel::DBUG);
  ASSERT_EQ(store.parameters().size(), 3u);
  const struct {
    const char16_t* key;
    const char* value;
    int type;
  } expected[] = {
      {u"MM:CIRCARANGETHRESHOLD", "7", parametertype::INTEGER},
      {u"MM:FLAG", "Y", parametertype::BOOLEAN},
      // A null value is an empty value, not the default; an unknown type is STRING.
      {u"OTHER:EMPTY", "", parametertype::STRING},
  };
  for (const auto& e : expected) {
    const ZMBParameter* record = store.findParameter(UnicodeString(e.key));
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(record->hasValue);
    EXPECT_EQ(toUtf8String(record->value), e.value);
    EXPECT_EQ(record->storeType, e.type);
  }
}

TEST_F(ParameterDBStoreTest, AFailedReadSaysWhereAndKeepsItsClass) {
  // A database without the table.
  NLXDB db(UnicodeString(u"mssql://u:p@bare/"));
  ASSERT_EQ(db.connect(), 0);
  CZMBParameterDBStore store(&db);
  try {
    store.load();
    FAIL() << "read a table that does not exist";
  } catch (const NLXSQL_Exception& e) {
    // The session's own entry comes first, and the text that load adds is the last one.
    ASSERT_GE(e.entryCount(), 2);
    EXPECT_EQ(toUtf8String(e.entries().back().text()),
              "Failed to load general configuration, please check the SYSTEM_PARAM file or table!");
  }
}

TEST_F(ParameterDBStoreTest, WithoutADatabaseTheIniValuesOrTheDefaults) {
  // The key extra is in no definition, yet it is still expected as NODE:EXTRA, and MODE takes its
  // default under the current section node.
  const std::string path = ini("[MM]\nCIRCARANGETHRESHOLD=3\n[node]\nextra=1\n");
  CZMBParameterDBStore store;
  nlx::testing::CaptureLogger logger;
  store.loadParameters(nullptr, path, UnicodeString(u"node"), kDefinitions, 3);
  EXPECT_EQ(store.currentSection(), UnicodeString(u"node"));
  // The ini value 3 overrides the definition's default 5, while CIRCARANGETYPE falls back to its
  // default Y.
  EXPECT_EQ(value(store, u"MM:CIRCARANGETHRESHOLD"), "3");
  EXPECT_EQ(value(store, u"MM:CIRCARANGETYPE"), "Y");
  EXPECT_EQ(value(store, u"NODE:MODE"), "fast");
  EXPECT_EQ(value(store, u"NODE:EXTRA"), "1");
  // Nothing is reported or validated.
  EXPECT_TRUE(logger.records.empty());
}

TEST_F(ParameterDBStoreTest, TheIniWinsOverTheDatabaseAndTheConflictIsLogged) {
  writeSystemParam(dir_.file("cfg"), {{"MM", "CIRCARANGETHRESHOLD", "7", "INTEGER"},
                                      {"MM", "CIRCARANGETYPE", "M", "STRING"},
                                      {"MM", "DATABASEONLY", "d", "STRING"}});
  // The ini repeats [MM]; the test expects the later value 5, not 05, and expects that 5 to beat
  // the database's 7.
  const std::string path = ini("[MM]\nCIRCARANGETHRESHOLD=05\nINIONLY=i\n[MM]\nCIRCARANGETHRESHOLD=5\n");
  NLXDB db(UnicodeString(u"mssql://u:p@cfg/"));
  ASSERT_EQ(db.connect(), 0);
  CZMBParameterDBStore store;
  nlx::testing::CaptureLogger logger;
  store.loadParameters(&db, path, UnicodeString(u"MM"), kDefinitions, 3);
  EXPECT_EQ(store.currentSection(), UnicodeString(u"MM"));
  EXPECT_EQ(value(store, u"MM:CIRCARANGETHRESHOLD"), "5");
  // CIRCARANGETYPE is only in the database, so its M replaces the default Y without a conflict;
  // keys found in just one store are all kept.
  EXPECT_EQ(value(store, u"MM:CIRCARANGETYPE"), "M");
  EXPECT_EQ(value(store, u"MM:DATABASEONLY"), "d");
  EXPECT_EQ(value(store, u"MM:INIONLY"), "i");
  EXPECT_EQ(value(store, u"MM:MODE"), "fast");
  std::vector<std::string> warnings;
  for (const LogRecord& record : logger.records) {
    if (record.level != loglevel::WARN) continue;
    for (const UnicodeString& line : record.lines) warnings.push_back(toUtf8String(line));
  }
  // Only CIRCARANGETHRESHOLD is in both stores with different values, so it is the one conflict,
  // shown as the database value and then the ini value.
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "WARNING: ",
                          "{",
                          "   The following issues were identified during configuration loading:",
                          "     Conflicting parameters: ",
                          "       MM:CIRCARANGETHRESHOLD (CIRCARANGETHRESHOLD) [7] vs. [5]",
                          "}",
                      }));
}

TEST_F(ParameterDBStoreTest, AnIniFileThatCannotBeReadFailsWith9113E) {
  // An empty path and a missing file must both fail the same way, with the path quoted in the
  // message, so an empty path shows as [].
  for (const std::string& path : {std::string(), dir_.parent().file("missing.ini")}) {
    CZMBParameterDBStore store;
    try {
      store.loadParameters(nullptr, path, UnicodeString(u"MM"), kDefinitions, 3);
      FAIL() << "read " << path;
    } catch (const NLX_Exception& e) {
      EXPECT_EQ(toUtf8String(e.entries().front().message().id), "9113E");
      EXPECT_EQ(std::string(e.what()), "Failed to open ini file for reading [" + path + "]");
    }
  }
}

}  // namespace
}  // namespace nlx
