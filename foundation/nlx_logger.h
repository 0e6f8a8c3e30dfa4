#pragma once
// The logger that the command-line tools create in main, named by the module
// name: a CLogger whose construction runs reset once more, registering the
// writer types again and reloading the default configuration.

#include <unicode/unistr.h>

#include "foundation/logger.h"

namespace nlx {

class CNLXLogger : public CLogger {
 public:
  // A logger named `name`, with the default configuration loaded.
  explicit CNLXLogger(const UChar* name);
  ~CNLXLogger() override = default;
};

}  // namespace nlx
