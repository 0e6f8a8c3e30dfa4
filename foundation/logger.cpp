#include "foundation/logger.h"

namespace nlx {

CLogger::~CLogger() { clearLoggerIf(this); }

}  // namespace nlx
