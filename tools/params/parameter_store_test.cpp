/*
 * Tests the parameter store through ListStore, whose load feeds a fixed list of triples through
 * setParameter and counts its calls. Each test runs with cleared settings from the fixture, and
 * cases that need an application name set one on their own ClearedSettings. CaptureLogger catches
 * the log output so it can be checked line by line. validationFailure and entryTexts take the
 * exception of validateParameters apart. The tests cover the choice of the current section, key
 * case, defaults versus values, validation, conflict reports and the merge of a database store
 * with an ini store.
 */
#include "tools/params/parameter_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/exception.h"
#include "foundation/testing/capture_logger.h"
#include "foundation/testing/cleared_settings.h"

namespace nlx {
namespace {

// A store whose source is a list of (section, name, value) triples.
class ListStore : public CZMBParameterStore {
 public:
  // Plain C strings, converted to UCString on each load.
  struct Entry {
    const char* section;
    const char* name;
    const char* value;
  };
  explicit ListStore(std::vector<Entry> source = {}) : source_(std::move(source)) {}

  void load() override {
    ++loads;
    // Each call adds or overwrites records with create set, so the source's sections, "*"
    // included, are stored literally.
    for (const Entry& e : source_) setParameter(UCString(e.section), UCString(e.name), UCString(e.value), true);
  }
  void save() override {}

  // Shows whether defineParameters read the source: 1 when it was given a section, 0 when the
  // section was empty.
  int loads = 0;

 private:
  std::vector<Entry> source_;
};

// The texts of the exception's entries, in order.
std::vector<std::string> entryTexts(const NLX_Exception& e) {
  std::vector<std::string> texts;
  // Converted to UTF-8 so the texts compare with std::string literals.
  for (const NLX_Exception_Entry& entry : e.entries()) texts.push_back(toUtf8String(entry.text()));
  return texts;
}

// The exception validateParameters throws; fails the test when it returns.
NLX_Exception validationFailure(const CZMBParameterStore& store) {
  try {
    store.validateParameters();
  } catch (const NLX_Exception& e) {
    return e;
  }
  // Reached only when nothing was thrown; the empty exception makes the caller's later checks fail
  // too.
  ADD_FAILURE() << "validateParameters did not throw";
  return NLX_Exception();
}

class ParameterStoreTest : public ::testing::Test {
 protected:
  // Gives each test cleared settings for its whole run.
  testing::ClearedSettings settings_;
};

TEST_F(ParameterStoreTest, SectionFoundInTheSourceBecomesCurrent) {
  ListStore store({{"Main", "qout0", "alpha"}, {"Other", "x", "1"}});
  const ZMBParameterDefinition rows[] = {
      {"*", "QOut0", "STRING", "first queue", "none", "", ""},
      {"Fixed", "limit", "INTEGER", "", "10", "", ""},
  };
  // Main is in the source, so the store loads once and keeps Main as the current section; the "*"
  // row is filed under it.
  store.defineParameters(UnicodeString(u"Main"), rows, 2);
  EXPECT_EQ(store.loads, 1);
  EXPECT_EQ(store.currentSection(), UnicodeString(u"Main"));
  // What the load read is gone; only the definitions are there.
  ASSERT_EQ(store.parameters().size(), 2u);
  // A lower-case key still finds the record, since lookups are upper-cased.
  const ZMBParameter* queue = store.findParameter(UnicodeString(u"main:qout0"));
  ASSERT_NE(queue, nullptr);
  EXPECT_EQ(queue->section, UnicodeString(u"Main"));
  EXPECT_FALSE(queue->hasValue);
  // No value was loaded, so the effective text is the default "none".
  EXPECT_EQ(queue->effectiveText(), UnicodeString(u"none"));
  EXPECT_NE(store.findParameter(UnicodeString(u"FIXED:LIMIT")), nullptr);
}

TEST_F(ParameterStoreTest, OtherwiseTheDefaultSectionIsCurrent) {
  struct Case {
    const char16_t* section;
    const char16_t* appName;  // null: not set
    const char16_t* current;
    int loads;
  };
  // When an application name is set, it becomes the default section, even when it is empty; when
  // it is unset, the default section is UNKNOWN_APP.
  const Case cases[] = {
      // Sections compare exactly: "MAIN" is not "Main".
      {u"MAIN", nullptr, u"UNKNOWN_APP", 1},
      {u"MAIN", u"engine", u"engine", 1},
      {u"MAIN", u"", u"", 1},
      // No section: the source is not even read.
      {u"", nullptr, u"UNKNOWN_APP", 0},
      {u"", u"engine", u"engine", 0},
  };
  for (const Case& c : cases) {
    // Fresh settings per case, so one case's application name does not reach the next.
    testing::ClearedSettings settings;
    if (c.appName != nullptr) settings.set(settingkey::kAppName, c.appName);
    ListStore store({{"Main", "qout0", "alpha"}});
    const ZMBParameterDefinition rows[] = {{"*", "n", "STRING", "", "d", "", ""}};
    store.defineParameters(UnicodeString(c.section), rows, 1);
    EXPECT_EQ(store.currentSection(), UnicodeString(c.current));
    EXPECT_EQ(store.loads, c.loads);
    // The key is built the way the store builds it, so the "*" row must sit under the chosen
    // section.
    const ZMBParameter* record = store.findParameter(makeParameterKey(UnicodeString(c.current), u"n", false));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->section, UnicodeString(c.current));
  }
}

TEST_F(ParameterStoreTest, LaterDefinitionOfTheSameKeyWins) {
  ListStore store;
  // Without case sensitivity both rows give the same key, so the second replaces the first whole,
  // its type included.
  const ZMBParameterDefinition rows[] = {
      {"S", "n", "STRING", "", "first", "", ""},
      {"s", "N", "INTEGER", "", "second", "", ""},
  };
  store.defineParameters(UnicodeString(), rows, 2);
  ASSERT_EQ(store.parameters().size(), 1u);
  const ZMBParameter* record = store.findParameter(UnicodeString(u"S:N"));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->defaultValue, UnicodeString(u"second"));
  EXPECT_EQ(record->programmedType, parametertype::INTEGER);
}

TEST_F(ParameterStoreTest, SetParameterKeepsTypesAndFlagsOfADefinition) {
  ListStore store;
  // The required flag is given as "y"; the record's store type starts as the programmed INTEGER.
  const ZMBParameterDefinition rows[] = {{"MM", "threshold", "INTEGER", "t", "3", "y", ""}};
  store.defineParameters(UnicodeString(), rows, 1);

  // Other casing than the definition yet the same key, so the defined name "threshold" stays.
  const ZMBParameter* defined = store.setParameter(UnicodeString(u"mm"), UnicodeString(u"THRESHOLD"),
                                                   UnicodeString(u"7"), false);
  ASSERT_NE(defined, nullptr);
  EXPECT_EQ(defined->value, UnicodeString(u"7"));
  EXPECT_TRUE(defined->hasValue);
  EXPECT_EQ(defined->name, UnicodeString(u"threshold"));
  EXPECT_EQ(defined->storeType, parametertype::INTEGER);
  EXPECT_TRUE(defined->required);
  EXPECT_TRUE(defined->definedByProgram);

  // No record and no create: null, and the map keeps one entry.
  EXPECT_EQ(store.setParameter(UnicodeString(u"MM"), UnicodeString(u"other"), UnicodeString(u"x"), false), nullptr);
  // The created record keeps the caller's casing in its section and name, yet "mm:other" finds it.
  const ZMBParameter* created =
      store.setParameter(UnicodeString(u"Mm"), UnicodeString(u"Other"), UnicodeString(u"x"), true);
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->section, UnicodeString(u"Mm"));
  EXPECT_EQ(created->name, UnicodeString(u"Other"));
  EXPECT_EQ(created->storeType, parametertype::STRING);
  EXPECT_FALSE(created->definedByProgram);
  EXPECT_TRUE(created->hasValue);
  EXPECT_EQ(store.findParameter(UnicodeString(u"mm:other")), created);
  EXPECT_EQ(store.parameters().size(), 2u);
}

TEST_F(ParameterStoreTest, LookupsByKeyAndSection) {
  // The source's "*" section is stored literally; only defineParameters maps it.
  ListStore store({{"Main", "qout0", "alpha"}, {"*", "qout1", "beta"}});
  store.load();
  EXPECT_NE(store.findParameter(UnicodeString(u"main:QOut0")), nullptr);
  // No fallback to the section "*" or any other.
  EXPECT_EQ(store.findParameter(UnicodeString(u"MAIN:QOUT1")), nullptr);
  EXPECT_TRUE(store.hasParameterInSection(UnicodeString(u"Main")));
  // Section tests compare exactly, unlike key lookups.
  EXPECT_FALSE(store.hasParameterInSection(UnicodeString(u"MAIN")));
  EXPECT_TRUE(store.hasParameterInSection(UnicodeString(u"*")));

  EXPECT_EQ(store.getParameter(UnicodeString(u"Main:qout0")), UnicodeString(u"alpha"));
  try {
    store.getParameter(UnicodeString(u"Main:qout9"));
    FAIL() << "no exception";
  } catch (const NLX_Exception& e) {
    ASSERT_EQ(e.entryCount(), 1);
    EXPECT_EQ(e.entries()[0].message().id, UnicodeString(u"9107E"));
    // The key as the caller passed it, not upper-cased.
    EXPECT_STREQ(e.what(), "Cannot get parameter [Main:qout9] from parameter store");
    EXPECT_EQ(e.component(), "QTA");
    // Severity 4 is the value getParameter passes to makeException.
    EXPECT_EQ(e.getSeverity(), 4);
  }
}

TEST_F(ParameterStoreTest, IntegerParametersReadLeniently) {
  // parseInt reads " -7x" as -7, skipping the leading space and stopping at the first non-digit;
  // "none" has no digits and gives 0.
  ListStore store({{"S", "a", "42"}, {"S", "b", " -7x"}, {"S", "c", "none"}});
  store.load();
  EXPECT_EQ(store.getIntParameter(UnicodeString(u"S:A")), 42);
  EXPECT_EQ(store.getIntParameter(UnicodeString(u"S:B")), -7);
  EXPECT_EQ(store.getIntParameter(UnicodeString(u"S:C")), 0);
  // A missing key still throws from getParameter instead of giving 0.
  EXPECT_THROW(store.getIntParameter(UnicodeString(u"S:D")), NLX_Exception);
}

TEST_F(ParameterStoreTest, CaseSensitiveStoreKeepsTheKeysCase) {
  ListStore store({{"Main", "qout0", "alpha"}});
  store.setCaseSensitive(true);
  store.load();
  ASSERT_EQ(store.parameters().size(), 1u);
  // Case-sensitive, so the key keeps the casing of section and name.
  EXPECT_EQ(store.parameters().begin()->first, UnicodeString(u"Main:qout0"));
  EXPECT_EQ(store.getParameter(makeParameterKey(u"Main", u"qout0", true)), UnicodeString(u"alpha"));
}

TEST_F(ParameterStoreTest, DefaultedParametersAreLoggedInKeyOrder) {
  ListStore store;
  // Only zeta and Alpha qualify: required is left to validation, hidden is internal and given gets
  // a value below.
  const ZMBParameterDefinition rows[] = {
      {"S", "zeta", "STRING", "", "z", "", ""},
      {"S", "Alpha", "STRING", "", "a", "", ""},
      {"S", "required", "STRING", "", "r", "Y", ""},
      {"S", "hidden", "STRING", "", "h", "", "Y"},
      {"S", "given", "STRING", "", "g", "", ""},
  };
  store.defineParameters(UnicodeString(), rows, 5);
  store.setParameter(UnicodeString(u"S"), UnicodeString(u"given"), UnicodeString(u"v"), false);
  testing::CaptureLogger logger;
  store.reportDefaultedParameters();
  // Key order: "S:ALPHA" sorts before "S:ZETA" once upper-cased, though Alpha was defined second.
  EXPECT_EQ(logger.lines(), (std::vector<std::string>{
                                "Defaulted parameter [Alpha] in section [S], using value [a]",
                                "Defaulted parameter [zeta] in section [S], using value [z]",
                            }));
  for (const LogRecord& record : logger.records) {
    EXPECT_EQ(record.level, loglevel::DBUG);
    EXPECT_TRUE(record.module.isEmpty());
  }
}

TEST_F(ParameterStoreTest, ValidStoreValidates) {
  ListStore store;
  const ZMBParameterDefinition rows[] = {
      {"S", "optional", "INTEGER", "", "1", "", ""},
      {"S", "required", "STRING", "", "", "Y", ""},
  };
  store.defineParameters(UnicodeString(), rows, 2);
  store.setParameter(UnicodeString(u"S"), UnicodeString(u"required"), UnicodeString(u"v"), false);
  // A record the program did not define may carry any type.
  store.setParameter(UnicodeString(u"S"), UnicodeString(u"extra"), UnicodeString(u"v"), true)->storeType =
      parametertype::BOOLEAN;
  // Valid gives false, not true.
  EXPECT_FALSE(store.validateParameters());
}

TEST_F(ParameterStoreTest, ValidationListsMissingAndMismatchedParameters) {
  ListStore store;
  const ZMBParameterDefinition rows[] = {
      {"S", "port", "INTEGER", "", "", "Y", ""},
      {"S", "host", "STRING", "", "", "Y", ""},
      {"S", "secret", "STRING", "", "", "Y", "Y"},
      {"S", "flag", "BOOLEAN", "", "N", "", ""},
      {"T", "ratio", "INTEGER", "", "1", "", ""},
  };
  store.defineParameters(UnicodeString(), rows, 5);
  store.findParameter(UnicodeString(u"S:FLAG"))->storeType = parametertype::STRING;
  // 7 is not a known type; parameterTypeName gives "UNKNOWN TYPE" for it.
  store.findParameter(UnicodeString(u"T:RATIO"))->storeType = 7;

  const NLX_Exception e = validationFailure(store);
  // Each list follows key order, so host comes before port.
  EXPECT_EQ(entryTexts(e), (std::vector<std::string>{
                               "The following issues were identified during configuration loading:",
                               "  Missing required parameters: ",
                               "host",
                               "port",
                               "  Datatype mismatch (programmed vs. store): ",
                               "Group: S Name: flag [BOOLEAN] vs. [STRING]",
                               "Group: T Name: ratio [INTEGER] vs. [UNKNOWN TYPE]",
                           }));
  EXPECT_EQ(e.getSeverity(), 4);
  EXPECT_EQ(e.component(), "QTA");
  for (const NLX_Exception_Entry& entry : e.entries()) {
    EXPECT_EQ(entry.message().id, UnicodeString(u"0000E"));
    EXPECT_EQ(entry.code(), 0);
  }
}

TEST_F(ParameterStoreTest, IssuesOfInternalParametersThrowTheFirstLineOnly) {
  ListStore store;
  const ZMBParameterDefinition rows[] = {
      {"S", "secret", "STRING", "", "", "Y", "y"},
      {"S", "mode", "INTEGER", "", "1", "", "Y"},
  };
  store.defineParameters(UnicodeString(), rows, 2);
  // One internal record is missing and one is mismatched: both issues are found, but neither is
  // listed.
  store.findParameter(UnicodeString(u"S:MODE"))->storeType = parametertype::STRING;
  const NLX_Exception e = validationFailure(store);
  EXPECT_EQ(entryTexts(e),
            (std::vector<std::string>{"The following issues were identified during configuration loading:"}));
}

// ---- Merging a database store with an ini store.

// A record of `store` under section S, name `name`, holding `value` with the
// store type `type`.
void put(CZMBParameterStore& store, const char16_t* name, const char16_t* value, int type = parametertype::STRING) {
  // The store type is set after setParameter, because a created record starts as STRING.
  store.setParameter(UnicodeString(u"S"), UnicodeString(name), UnicodeString(value), true)->storeType = type;
}

TEST_F(ParameterStoreTest, ConflictsDependOnTheTypes) {
  using namespace parametertype;
  const struct {
    int databaseType, iniType;
    const char16_t *databaseValue, *iniValue;
    bool conflict;
  } cases[] = {
      {BOOLEAN, STRING, u"Y", u"TRUE", false},
      {STRING, BOOLEAN, u"yes", u"1", false},
      {BOOLEAN, BOOLEAN, u"t", u"N", true},
      {BOOLEAN, INTEGER, u"0", u"no", false},
      {INTEGER, INTEGER, u"05", u"5", false},
      {STRING, INTEGER, u"5", u"7", true},
      {INTEGER, STRING, u"x", u"0", false},
      {STRING, STRING, u"a", u"A", true},
      {STRING, STRING, u"a", u"a", false},
      {STRING, STRING, u"05", u"5", true},
  };
  // With BOOLEAN and INTEGER, "0" and "no" both read as false; with INTEGER and STRING, "x" parses
  // to 0, like "0"; two STRING values compare as texts.
  for (const auto& c : cases) {
    ListStore database;
    ListStore ini;
    put(database, u"P", c.databaseValue, c.databaseType);
    // "P" and "p" share a key, since neither store is case-sensitive.
    put(ini, u"p", c.iniValue, c.iniType);
    testing::CaptureLogger logger;
    EXPECT_EQ(database.reportConflicts(ini), c.conflict ? 1 : 0)
        << toUtf8String(c.databaseValue) << " / " << toUtf8String(c.iniValue);
    EXPECT_EQ(logger.records.size(), c.conflict ? 1u : 0u);
  }
}

TEST_F(ParameterStoreTest, ConflictsAreLoggedAsOneWarning) {
  ListStore database;
  ListStore ini;
  const ZMBParameterDefinition rows[] = {
      {"S", "threshold", "INTEGER", "how far", "5", "", ""},
      {"S", "password", "STRING", "", "", "", "Y"},
      {"S", "unset", "STRING", "", "d", "", ""},
  };
  // Both stores get the same definitions, so every defined key exists on both sides.
  database.defineParameters(UnicodeString(), rows, 3);
  ini.defineParameters(UnicodeString(), rows, 3);
  put(database, u"threshold", u"7", parametertype::INTEGER);
  // The database side is INTEGER, so 7 and 5 compare as integers, and they differ.
  put(ini, u"THRESHOLD", u"5");
  put(database, u"password", u"one");
  // password is internal, so its conflict shows only as "[...]".
  put(ini, u"password", u"two");
  put(database, u"Mode", u"a");
  // "a" and "A" conflict as texts; the line shows the database's casing and, lacking a
  // description, the name twice.
  put(ini, u"mode", u"A");
  // A default is no value: nothing to disagree with.
  put(ini, u"unset", u"x");
  // No ini counterpart, so it is never compared.
  put(database, u"onlyHere", u"1");

  testing::CaptureLogger logger;
  EXPECT_EQ(database.reportConflicts(ini), 3);
  ASSERT_EQ(logger.records.size(), 1u);
  EXPECT_EQ(logger.records[0].level, loglevel::WARN);
  // The lines follow the database store's key order: MODE, PASSWORD, THRESHOLD.
  EXPECT_EQ(logger.lines(), (std::vector<std::string>{
                                "WARNING: ",
                                "{",
                                "   The following issues were identified during configuration loading:",
                                "     Conflicting parameters: ",
                                "       S:Mode (Mode) [a] vs. [A]",
                                "   [...]",
                                "       S:threshold (how far) [7] vs. [5]",
                                "}",
                            }));
}

TEST_F(ParameterStoreTest, CopyTakesSectionAndEffectiveTexts) {
  ListStore source;
  const ZMBParameterDefinition rows[] = {{"MM", "limit", "INTEGER", "", "5", "", ""}};
  source.defineParameters(UnicodeString(), rows, 1);
  source.setCurrentSection(UnicodeString(u"node"));
  // BOOLEAN is not carried over, because the copy creates a new STRING record.
  put(source, u"name", u"value", parametertype::BOOLEAN);

  ListStore copy;
  copy.copyFrom(source);
  EXPECT_EQ(copy.currentSection(), UnicodeString(u"node"));
  ASSERT_EQ(copy.parameters().size(), 2u);
  const ZMBParameter* limit = copy.findParameter(UnicodeString(u"MM:LIMIT"));
  ASSERT_NE(limit, nullptr);
  EXPECT_TRUE(limit->hasValue);
  // The default "5" became a value, and the defined INTEGER type and the program flag were not
  // copied.
  EXPECT_EQ(limit->value, UnicodeString(u"5"));
  EXPECT_EQ(limit->storeType, parametertype::STRING);
  EXPECT_FALSE(limit->definedByProgram);
  const ZMBParameter* name = copy.findParameter(UnicodeString(u"S:NAME"));
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->value, UnicodeString(u"value"));
  EXPECT_EQ(name->storeType, parametertype::STRING);
}

TEST_F(ParameterStoreTest, MergeLetsTheIniWinAndKeepsWhatEitherHolds) {
  const ZMBParameterDefinition rows[] = {
      {"MM", "threshold", "INTEGER", "", "5", "", ""},
      {"MM", "type", "STRING", "", "Y", "", ""},
      {"MM", "unused", "INTEGER", "", "0", "", ""},
  };
  ListStore database;
  database.defineParameters(UnicodeString(), rows, 3);
  // The merged store takes this section from the database store.
  database.setCurrentSection(UnicodeString(u"node"));
  put(database, u"databaseOnly", u"d");
  database.setParameter(UnicodeString(u"MM"), UnicodeString(u"threshold"), UnicodeString(u"7"), false);
  database.setParameter(UnicodeString(u"MM"), UnicodeString(u"type"), UnicodeString(u"M"), false);
  ListStore ini;
  ini.defineParameters(UnicodeString(), rows, 3);
  ini.setTakesPrecedence(true);
  put(ini, u"iniOnly", u"i");
  // The key already exists under other casing, so create adds nothing and the defined record takes
  // 3.
  ini.setParameter(UnicodeString(u"mm"), UnicodeString(u"THRESHOLD"), UnicodeString(u"3"), true);

  testing::CaptureLogger logger;
  ListStore merged;
  merged.mergeStores(database, ini);
  EXPECT_EQ(merged.currentSection(), UnicodeString(u"node"));
  const struct {
    const char16_t* key;
    const char16_t* value;
  } expected[] = {
      {u"MM:THRESHOLD", u"3"}, {u"MM:TYPE", u"M"}, {u"MM:UNUSED", u"0"}, {u"S:DATABASEONLY", u"d"},
      {u"S:INIONLY", u"i"},
  };
  ASSERT_EQ(merged.parameters().size(), std::size(expected));
  for (const auto& e : expected) {
    const ZMBParameter* record = merged.findParameter(UnicodeString(e.key));
    ASSERT_NE(record, nullptr) << toUtf8String(e.key);
    EXPECT_TRUE(record->hasValue) << toUtf8String(e.key);
    EXPECT_EQ(record->value, UnicodeString(e.value)) << toUtf8String(e.key);
  }
  // The disagreement on the threshold is reported; nothing else is.
  ASSERT_EQ(logger.records.size(), 1u);
  // Index 4 is the first conflict entry, after the WARNING line, the brace and the two headings.
  EXPECT_EQ(logger.lines().at(4), "       MM:threshold (threshold) [7] vs. [3]");
  // The ini store keeps its records.
  EXPECT_EQ(ini.getParameter(UnicodeString(u"MM:THRESHOLD")), UnicodeString(u"3"));
}

TEST_F(ParameterStoreTest, MergeKeepsTheDatabaseValueWhenItTakesPrecedence) {
  ListStore database;
  ListStore ini;
  put(database, u"a", u"database");
  put(ini, u"a", u"ini");
  database.setTakesPrecedence(true);
  // Both stores taking precedence cancel out, so the database value stands.
  ini.setTakesPrecedence(true);
  ListStore merged;
  merged.mergeStores(database, ini);
  EXPECT_EQ(merged.getParameter(UnicodeString(u"S:A")), UnicodeString(u"database"));
  // Neither taking precedence: the database's value stands too.
  database.setTakesPrecedence(false);
  ini.setTakesPrecedence(false);
  ListStore second;
  second.mergeStores(database, ini);
  EXPECT_EQ(second.getParameter(UnicodeString(u"S:A")), UnicodeString(u"database"));
}

}  // namespace
}  // namespace nlx
