#include "foundation/log_writer.h"

#include <string>

#include "foundation/text.h"

namespace nlx {

CLogWriter::~CLogWriter() = default;

CLogWriterFactory::~CLogWriterFactory() = default;

bool isBareStyle(const Uri& uri) {
  return uri.parameter(UnicodeString(u"style")) == UnicodeString(u"bare");
}

bool printLogLines(std::FILE* stream, const UnicodeString& time, const UnicodeString& module,
                   const UnicodeString& level, const LogRecord& record, bool bare) {
  if (bare) {
    for (const UnicodeString& line : record.lines) {
      if (std::fprintf(stream, "%s\n", toNarrowString(line).c_str()) < 0) return false;
    }
    return true;
  }
  const std::string timeText = toNarrowString(time);
  const std::string moduleText = toNarrowString(module);
  const std::string levelText = toNarrowString(level);
  for (const UnicodeString& line : record.lines) {
    if (std::fprintf(stream, "%s [%s] %s: %s\n", timeText.c_str(), moduleText.c_str(), levelText.c_str(),
                     toNarrowString(line).c_str()) < 0) {
      return false;
    }
  }
  return true;
}

}  // namespace nlx
