#pragma once
// Where a parameter store looks when its user names nothing: the ini file and
// the default section, both taken from the process settings.

#include <string>

#include "foundation/ucstring.h"

namespace nlx {

// `path` = the "ConfigFile" setting, and true, when it is set; otherwise the
// module name (empty when unset) followed by ".ini", and whether the module
// name was set. Narrow text in the default code page.
bool getConfigFileName(std::string& path);

// `section` = the "APP_NAME" setting when it is set, even to empty text;
// otherwise "UNKNOWN_APP".
void getDefaultSection(UCString& section);

}  // namespace nlx
