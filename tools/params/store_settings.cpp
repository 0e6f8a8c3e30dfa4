/*
 * Resolves the ini file path and default section from the process settings. When nothing is set,
 * it falls back to the module name and a fixed section name.
 */
#include "tools/params/store_settings.h"

#include "foundation/settings.h"
#include "foundation/text.h"

namespace nlx {

bool getConfigFileName(std::string& path) {
  UnicodeString value;
  if (CSettings::instance().get(UnicodeString(settingkey::kConfigFile), value)) {
    path = toStdString(value);
    return true;
  }
  // A path is written even when no module name is set, giving just ".ini". The result only reports
  // whether the name was found.
  const bool hasModule = getModuleName(value);
  path = toStdString(value) + ".ini";
  return hasModule;
}

void getDefaultSection(UCString& section) {
  UnicodeString value;
  if (CSettings::instance().get(UnicodeString(settingkey::kAppName), value)) {
    section = value;
  } else {
    section = UCString("UNKNOWN_APP");
  }
}

}  // namespace nlx
