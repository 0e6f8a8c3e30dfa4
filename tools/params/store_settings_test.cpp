/*
 * Drives both lookups through settings objects whose keys the tests set. Each case builds its own
 * ClearedSettings and sets only the keys it names.
 */
#include "tools/params/store_settings.h"

#include <gtest/gtest.h>

#include "foundation/testing/cleared_settings.h"

namespace nlx {
namespace {

TEST(StoreSettingsTest, ConfigFileNameFromTheSettings) {
  struct Case {
    const char16_t* module;      // null: not set
    const char16_t* configFile;  // null: not set
    const char* path;
    bool result;
  };
  // A set ConfigFile wins even when empty, giving an empty path and true. An empty module name
  // still counts as set, so it gives ".ini" and true.
  const Case cases[] = {
      {nullptr, nullptr, ".ini", false},
      {u"mirtaq", nullptr, "mirtaq.ini", true},
      {u"", nullptr, ".ini", true},
      {u"mirtaq", u"/etc/nlx/tool.ini", "/etc/nlx/tool.ini", true},
      {nullptr, u"", "", true},
  };
  for (const Case& c : cases) {
    testing::ClearedSettings settings;
    if (c.module != nullptr) settings.set(settingkey::kModule, c.module);
    if (c.configFile != nullptr) settings.set(settingkey::kConfigFile, c.configFile);
    // The path starts with text in it to show the call always overwrites it.
    std::string path = "left over";
    EXPECT_EQ(getConfigFileName(path), c.result) << c.path;
    EXPECT_EQ(path, c.path);
  }
}

TEST(StoreSettingsTest, DefaultSectionFromTheSettings) {
  testing::ClearedSettings settings;
  UCString section("left over");
  getDefaultSection(section);
  EXPECT_EQ(section, UnicodeString(u"UNKNOWN_APP"));
  // APP_NAME set to empty text yields an empty section, not the fallback.
  settings.set(settingkey::kAppName, u"");
  getDefaultSection(section);
  EXPECT_EQ(section, UnicodeString());
  settings.set(settingkey::kAppName, u"MM");
  getDefaultSection(section);
  EXPECT_EQ(section, UnicodeString(u"MM"));
}

}  // namespace
}  // namespace nlx
