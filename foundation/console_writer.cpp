#include "foundation/console_writer.h"

#include <mutex>

namespace nlx {

namespace {

// Shared by every console writer: one record at a time on the console.
std::mutex consoleMutex;

}  // namespace

void CConsoleWriter::init(const Uri& uri) {
  stream_ = uri.host == UnicodeString(u"stdout") ? stdout : stderr;
  bare_ = isBareStyle(uri);
}

void CConsoleWriter::write(const UnicodeString& time, const UnicodeString& module, const UnicodeString& level,
                           const LogRecord& record) {
  std::lock_guard guard(consoleMutex);
  printLogLines(stream_, time, module, level, record, bare_);
  std::fflush(stream_);
}

CConsoleWriterFactory& CConsoleWriterFactory::instance() {
  static CConsoleWriterFactory factory;
  return factory;
}

std::unique_ptr<CLogWriter> CConsoleWriterFactory::create() { return std::make_unique<CConsoleWriter>(); }

}  // namespace nlx
