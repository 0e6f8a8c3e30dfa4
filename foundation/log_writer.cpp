/*
 * Holds the output format shared by the writers. isBareStyle reads the URI's style parameter,
 * formatLogLines turns a record into text with each line ended by a newline, and printLogLines
 * writes that text to a stream in one fwrite.
 */
#include "foundation/log_writer.h"

#include <string>

#include "foundation/text.h"

namespace nlx {

CLogWriter::~CLogWriter() = default;

CLogWriterFactory::~CLogWriterFactory() = default;

bool isBareStyle(const Uri& uri) {
  return uri.parameter(UnicodeString(u"style")) == UnicodeString(u"bare");
}

std::string formatLogLines(const UnicodeString& time, const UnicodeString& module, const UnicodeString& level,
                           const LogRecord& record, bool bare) {
  std::string lines;
  if (bare) {
    for (const UnicodeString& line : record.lines) lines += toNarrowString(line) + "\n";
    return lines;
  }
  // The prefix is built once per record, e.g. "11/14 22:13:20 [m:7] ERR: ", and placed before
  // every line.
  const std::string prefix = toNarrowString(time) + " [" + toNarrowString(module) + "] " + toNarrowString(level) + ": ";
  for (const UnicodeString& line : record.lines) lines += prefix + toNarrowString(line) + "\n";
  return lines;
}

bool printLogLines(std::FILE* stream, const UnicodeString& time, const UnicodeString& module,
                   const UnicodeString& level, const LogRecord& record, bool bare) {
  const std::string lines = formatLogLines(time, module, level, record, bare);
  // A short count means failure, and nothing is flushed here. A record with no lines writes 0
  // bytes, which counts as success.
  return std::fwrite(lines.data(), 1, lines.size(), stream) == lines.size();
}

}  // namespace nlx
