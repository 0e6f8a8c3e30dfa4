#include "foundation/console_writer.h"

#include <mutex>

namespace nlx {

namespace {

// Shared by every console writer: one record at a time on the console.
std::mutex consoleMutex;

}  // namespace

void CConsoleWriter::init(const Uri& uri) {
  bare_ = false;
  stream_ = uri.host == UnicodeString(u"stdout") ? stdout : stderr;
  if (uri.hasParameter(UnicodeString(u"style")) &&
      uri.parameter(UnicodeString(u"style")) == UnicodeString(u"bare")) {
    bare_ = true;
  }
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
