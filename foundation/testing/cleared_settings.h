#pragma once
// Leaves the process settings without the parameter store's keys (module
// name, ini file, default section) while it exists and after it is gone, so
// that one test's settings never leak into the next.

#include <initializer_list>

#include "foundation/settings.h"

namespace nlx::testing {

class ClearedSettings {
 public:
  ClearedSettings() { clear(); }
  ~ClearedSettings() { clear(); }
  ClearedSettings(const ClearedSettings&) = delete;
  ClearedSettings& operator=(const ClearedSettings&) = delete;

  // Stores `value` under `key` until the end of the test.
  void set(const char16_t* key, const char16_t* value) {
    CSettings::instance().set(UnicodeString(key), UnicodeString(value));
  }

 private:
  static void clear() {
    for (const char16_t* key : {settingkey::kModule, settingkey::kConfigFile, settingkey::kAppName}) {
      CSettings::instance().remove(UnicodeString(key));
    }
  }
};

}  // namespace nlx::testing
