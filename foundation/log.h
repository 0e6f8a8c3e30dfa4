#pragma once
// The logging front end: level bits, the record handed to the process logger,
// and the free functions through which everything logs. While no logger is
// installed a log call costs one pointer test and formats nothing; a line
// that no writer of the logger would take is not formatted either.

#include <cstdarg>
#include <cstdint>
#include <vector>

#include <unicode/unistr.h>

#include "foundation/text.h"
#include "foundation/port/date_time.h"
#include "foundation/port/thread_id.h"

namespace nlx {

using icu::UnicodeString;
class CLogger;

namespace loglevel {
inline constexpr int32_t CRIT = 1;
inline constexpr int32_t ERR = 2;
inline constexpr int32_t WARN = 4;
inline constexpr int32_t NOTE = 8;
inline constexpr int32_t INFO = 16;
inline constexpr int32_t PERF = 32;
inline constexpr int32_t DBUG = 64;
inline constexpr int32_t USER = 0x10000;
}  // namespace loglevel

// One log event of one or more lines, printed with one time, module and level.
struct LogRecord {
  std::vector<UnicodeString> lines;
  int32_t level = 0;
  // Empty stands for the logger's own name.
  UnicodeString module;
  // Invalid until the logger stamps it.
  DateTime time;

  // Sets module and level and removes every line; the time is kept.
  void set(const UnicodeString& recordModule, int32_t recordLevel);

  // Appends one line formatted like vformatUString. A line end that ends
  // `format` ends the line and is not part of it.
  template <class... Args>
  LogRecord& addLine(const UChar* format, Args... args) {
    detail::checkCVarArgs<Args...>();
    return addLineC(format, args...);
  }
  LogRecord& addLineV(const UChar* format, va_list args);

 private:
  LogRecord& addLineC(const UChar* format, ...);
};

// Installs the process logger; null uninstalls.
void setLogger(CLogger* logger);
CLogger* getLogger();
// Uninstalls `logger` when it is the process logger (its destructor calls this).
void clearLoggerIf(CLogger* logger);

// Hands the record to the process logger; does nothing without one. Whatever
// the logger throws reaches the caller.
void logRecord(LogRecord& record);

// Whether a line of `level` under the logger's own name may reach a writer:
// false without a logger, or when no filter takes it. Work done only for
// such a line (debug lines, mostly) can be skipped when it answers false.
bool logMayTake(int32_t level);

void logMessageV(int32_t level, const UChar* format, va_list args);
void logModuleMessageV(const UnicodeString& module, int32_t level, const UChar* format, va_list args);

namespace detail {
void logMessageC(int32_t level, const UChar* format, ...);
void logModuleMessageC(const UnicodeString& module, int32_t level, const UChar* format, ...);
}  // namespace detail

// Logs one formatted line under the logger's own name.
template <class... Args>
void logMessage(int32_t level, const UChar* format, Args... args) {
  detail::checkCVarArgs<Args...>();
  if (getLogger() == nullptr) return;
  detail::logMessageC(level, format, args...);
}

// Logs one formatted line under `module`.
template <class... Args>
void logMessage(const UnicodeString& module, int32_t level, const UChar* format, Args... args) {
  detail::checkCVarArgs<Args...>();
  if (getLogger() == nullptr) return;
  detail::logModuleMessageC(module, level, format, args...);
}

// The calling thread's id, which the logger prints after the module name.
inline ThreadId currentThreadId() { return ThreadId::self(); }

}  // namespace nlx
