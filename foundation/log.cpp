#include "foundation/log.h"

#include <atomic>

#include <unicode/ustring.h>

#include "foundation/logger.h"

namespace nlx {

namespace {
std::atomic<CLogger*> processLogger{nullptr};
}  // namespace

void LogRecord::set(const UnicodeString& recordModule, int32_t recordLevel) {
  module = recordModule;
  level = recordLevel;
  lines.clear();
}

LogRecord& LogRecord::addLineV(const UChar* format, va_list args) {
  UnicodeString line;
  vformatUString(line, format, args);
  // The writers end every line themselves: a line end at the end of the
  // format would reach them as part of the line, and be shown as "\n". One
  // that an argument brings is text from outside, and stays.
  const int32_t formatLength = format != nullptr ? u_strlen(format) : 0;
  if (formatLength > 0 && format[formatLength - 1] == u'\n' && line.endsWith(UnicodeString(u'\n'))) {
    line.truncate(line.length() - 1);
  }
  lines.push_back(std::move(line));
  return *this;
}

LogRecord& LogRecord::addLineC(const UChar* format, ...) {
  va_list args;
  va_start(args, format);
  addLineV(format, args);
  va_end(args);
  return *this;
}

void setLogger(CLogger* logger) { processLogger.store(logger, std::memory_order_release); }

CLogger* getLogger() { return processLogger.load(std::memory_order_acquire); }

void clearLoggerIf(CLogger* logger) {
  CLogger* expected = logger;
  processLogger.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}

void logRecord(LogRecord& record) {
  if (CLogger* logger = getLogger()) logger->log(record);
}

void logModuleMessageV(const UnicodeString& module, int32_t level, const UChar* format, va_list args) {
  CLogger* logger = getLogger();
  // A line that no writer would print (debug lines, mostly) is not formatted.
  if (logger == nullptr || !logger->mayTake(module, level)) return;
  LogRecord record;
  record.set(module, level);
  record.addLineV(format, args);
  logger->log(record);
}

bool logMayTake(int32_t level) {
  CLogger* logger = getLogger();
  return logger != nullptr && logger->mayTake(UnicodeString(), level);
}

void logMessageV(int32_t level, const UChar* format, va_list args) {
  if (getLogger() == nullptr) return;
  logModuleMessageV(UnicodeString(), level, format, args);
}

namespace detail {

void logMessageC(int32_t level, const UChar* format, ...) {
  va_list args;
  va_start(args, format);
  try {
    logMessageV(level, format, args);
  } catch (...) {
    va_end(args);
    throw;
  }
  va_end(args);
}

void logModuleMessageC(const UnicodeString& module, int32_t level, const UChar* format, ...) {
  va_list args;
  va_start(args, format);
  try {
    logModuleMessageV(module, level, format, args);
  } catch (...) {
    va_end(args);
    throw;
  }
  va_end(args);
}

}  // namespace detail

}  // namespace nlx
