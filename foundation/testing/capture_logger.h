#pragma once
// A logger for tests: keeps every record it is given and installs itself as
// the process logger for its lifetime.

#include <mutex>
#include <string>
#include <vector>

#include "foundation/logger.h"
#include "foundation/text.h"

namespace nlx::testing {

class CaptureLogger : public CLogger {
 public:
  CaptureLogger() : CLogger(u"capture") { setLogger(this); }
  ~CaptureLogger() override = default;

  // Keeps every record, whatever the filters say.
  bool mayTake(const UnicodeString&, int32_t) const override { return true; }
  // Any thread may log, as in a program.
  void log(LogRecord& record) override {
    std::lock_guard guard(mutex_);
    records.push_back(record);
  }

  // The lines of every record in UTF-8, in order.
  std::vector<std::string> lines() const {
    std::lock_guard guard(mutex_);
    std::vector<std::string> out;
    for (const LogRecord& record : records) {
      for (const UnicodeString& line : record.lines) out.push_back(toUtf8String(line));
    }
    return out;
  }

  // Read directly only once the threads that log have ended.
  std::vector<LogRecord> records;

 private:
  mutable std::mutex mutex_;
};

}  // namespace nlx::testing
