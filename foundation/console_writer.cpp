#include "foundation/console_writer.h"

#include "foundation/port/standard_streams.h"

namespace nlx {

void CConsoleWriter::init(const Uri& uri) {
  stream_ = uri.host == UnicodeString(u"stdout") ? stdout : stderr;
  bare_ = isBareStyle(uri);
}

void CConsoleWriter::write(const UnicodeString& time, const UnicodeString& module, const UnicodeString& level,
                           const LogRecord& record) {
  // One write for the whole record, under the lock of every write to
  // either stream: records, and the messages of a console output, stay whole.
  writeStandardStream(stream_, formatLogLines(time, module, level, record, bare_));
}

CConsoleWriterFactory& CConsoleWriterFactory::instance() {
  static CConsoleWriterFactory factory;
  return factory;
}

std::unique_ptr<CLogWriter> CConsoleWriterFactory::create() { return std::make_unique<CConsoleWriter>(); }

}  // namespace nlx
