/*
 * Tests CSettings on private maps for lookup, replacement, removal and concurrent reads, then the
 * module-name helpers on the shared process instance, whose module key the fixture clears before
 * and after each test.
 */
#include "foundation/settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "foundation/text.h"

namespace nlx {
namespace {

TEST(CSettingsTest, FailedLookupGivesEmptyText) {
  CSettings settings;
  UnicodeString value(u"left over");
  EXPECT_FALSE(settings.get(UnicodeString(settingkey::kConfigFile), value));
  EXPECT_TRUE(value.isEmpty());
  // A failed get must leave an empty but usable string, not a bogus one, so callers can append to
  // it at once.
  EXPECT_FALSE(value.isBogus());
}

TEST(CSettingsTest, StoredValueIsFoundUnderItsExactKey) {
  CSettings settings;
  settings.set(UnicodeString(settingkey::kAppName), UnicodeString(u"SECTION"));
  UnicodeString value;
  EXPECT_TRUE(settings.get(UnicodeString(u"APP_NAME"), value));
  EXPECT_EQ(value, UnicodeString(u"SECTION"));
  // Keys compare by code units, so the lower-case spelling misses, and the miss still empties the
  // value found just before.
  EXPECT_FALSE(settings.get(UnicodeString(u"app_name"), value));
  EXPECT_TRUE(value.isEmpty());
}

TEST(CSettingsTest, LaterValueReplacesEarlierAndEmptyValueCounts) {
  CSettings settings;
  const UnicodeString key(settingkey::kConfigFile);
  settings.set(key, UnicodeString(u"a.ini"));
  settings.set(key, UnicodeString(u"b.ini"));
  UnicodeString value;
  EXPECT_TRUE(settings.get(key, value));
  EXPECT_EQ(value, UnicodeString(u"b.ini"));
  // An empty value is stored like any other: get still returns true, and only remove makes the
  // lookup fail.
  settings.set(key, UnicodeString());
  EXPECT_TRUE(settings.get(key, value));
  EXPECT_TRUE(value.isEmpty());
  settings.remove(key);
  EXPECT_FALSE(settings.get(key, value));
}

TEST(CSettingsTest, ReadersRunWhileAWriterStores) {
  CSettings settings;
  const UnicodeString key(settingkey::kModule);
  std::atomic<bool> stop{false};
  std::atomic<int> badReads{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      UnicodeString value;
      while (!stop.load()) {
        // Any found value other than the two the writer stores counts as a bad read.
        if (settings.get(key, value) && value != UnicodeString(u"one") &&
            value != UnicodeString(u"two")) {
          ++badReads;
        }
      }
    });
  }
  // 2000 writes alternate the two values while the four readers keep looking the key up.
  for (int i = 0; i < 2000; ++i) settings.set(key, UnicodeString(i % 2 ? u"one" : u"two"));
  stop = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(badReads.load(), 0);
}

// Leaves the process settings without a module name before and after each test.
class ModuleNameTest : public ::testing::Test {
 protected:
  // instance() is shared by every test in the process, so the key is removed on both sides to keep
  // one test's name from reaching another.
  void SetUp() override { CSettings::instance().remove(UnicodeString(settingkey::kModule)); }
  void TearDown() override { CSettings::instance().remove(UnicodeString(settingkey::kModule)); }
};

TEST_F(ModuleNameTest, AbsentModuleNameIsEmpty) {
  UnicodeString name(u"x");
  EXPECT_FALSE(getModuleName(name));
  EXPECT_TRUE(name.isEmpty());
  std::string narrow = "x";
  EXPECT_FALSE(getModuleNameNarrow(narrow));
  EXPECT_EQ(narrow, "");
}

TEST_F(ModuleNameTest, ProgramPathGivesModuleName) {
  struct Case {
    const char* path;
    const char* module;
  };
  // Only the text after the last slash or backslash is kept, and only an exact lower-case final
  // ".exe" is cut: "tool.EXE" stays, "a.exe.exe" loses one suffix, and a path ending in a slash
  // gives an empty name.
  const Case cases[] = {
      {"/usr/local/bin/mirtaq", "mirtaq"},
      {"./ozlent", "ozlent"},
      {"mirtaq", "mirtaq"},
      {"C:\\tools\\mirtaq.exe", "mirtaq"},
      {"bin\\sub/prog.exe", "prog"},
      {"dir/tool.EXE", "tool.EXE"},
      {"a.exe.exe", "a.exe"},
      {"tool.exe/", ""},
      {".exe", ""},
      {"", ""},
      {"/opt/b\xc3\xa4r", "b\xc3\xa4r"},
  };
  for (const Case& c : cases) {
    setModuleName(c.path);
    UnicodeString name;
    // Even an empty module name is stored, so both lookups succeed for every case.
    EXPECT_TRUE(getModuleName(name)) << c.path;
    std::string narrow;
    EXPECT_TRUE(getModuleNameNarrow(narrow)) << c.path;
    EXPECT_EQ(narrow, c.module) << c.path;
    EXPECT_EQ(toUtf8String(name), c.module) << c.path;
  }
}

TEST_F(ModuleNameTest, ModuleNameIsTheSettingsValue) {
  CSettings::instance().set(UnicodeString(settingkey::kModule), UnicodeString(u"engine"));
  UnicodeString name;
  EXPECT_TRUE(getModuleName(name));
  EXPECT_EQ(name, UnicodeString(u"engine"));
}

}  // namespace
}  // namespace nlx
