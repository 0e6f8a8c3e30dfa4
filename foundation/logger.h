#pragma once
// The process logger: filters records and hands them to its writers.

#include "foundation/log.h"

namespace nlx {

class CLogger {
 public:
  CLogger() = default;
  CLogger(const CLogger&) = delete;
  CLogger& operator=(const CLogger&) = delete;
  // Uninstalls the logger when it is the process logger.
  virtual ~CLogger();

  // Dispatches one record; may stamp its time.
  virtual void log(LogRecord& record) = 0;
};

}  // namespace nlx
