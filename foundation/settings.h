#pragma once
// The process-wide settings: a text-to-text map that carries the module name
// and the two keys through which the parameter store may be pointed at an
// ini file and a default section. Programs that store nothing see every
// lookup fail, so their module name is empty.

#include <map>
#include <shared_mutex>
#include <string>

#include <unicode/unistr.h>

namespace nlx {

using icu::UnicodeString;

namespace settingkey {
// The module name: the program's file name without directory and ".exe".
inline constexpr char16_t kModule[] = u"ZMB_MODULE";
// The path of the ini file of the parameter store.
inline constexpr char16_t kConfigFile[] = u"ConfigFile";
// The parameter store's default section.
inline constexpr char16_t kAppName[] = u"APP_NAME";
}  // namespace settingkey

class CSettings {
 public:
  // The process's settings, built on first use and, at the latest, while the
  // program starts; destroyed at exit.
  static CSettings& instance();

  // An empty map. Programs use instance(); tests may build their own.
  CSettings() = default;
  CSettings(const CSettings&) = delete;
  CSettings& operator=(const CSettings&) = delete;
  virtual ~CSettings() = default;

  // Empties `value`; when `key` (compared exactly) is present, copies its
  // value into `value` and returns true, else returns false. Takes the read lock.
  bool get(const UnicodeString& key, UnicodeString& value) const;

  // Stores `value` under `key`, replacing an earlier value. Takes the write lock.
  void set(const UnicodeString& key, const UnicodeString& value);

  // Removes `key` when present. Takes the write lock.
  void remove(const UnicodeString& key);

 private:
  // Ordered by code units, that is, exactly.
  std::map<UnicodeString, UnicodeString> values_;
  mutable std::shared_mutex lock_;
};

// The module name of the process settings; false (and empty) when none is stored.
bool getModuleName(UnicodeString& name);
// The same in the default code page; empty when none is stored.
bool getModuleNameNarrow(std::string& name);

// Stores the module name taken from a program path: everything up to and
// including the last "/" or "\" is dropped, then a final ".exe" (exactly
// that lower-case text). The path is narrow text in the default code page.
void setModuleName(const char* programPath);

}  // namespace nlx
