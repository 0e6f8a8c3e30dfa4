#pragma once
// The writer contract of the logger: a writer prints the records that the
// logger's filters select for it, and a factory makes writers of one kind
// for the configuration lines that name its type.

#include <cstdio>
#include <memory>
#include <string>

#include <unicode/unistr.h>

#include "foundation/log.h"
#include "foundation/uri.h"

namespace nlx {

using icu::UnicodeString;

class CLogWriter {
 public:
  CLogWriter() = default;
  CLogWriter(const CLogWriter&) = delete;
  CLogWriter& operator=(const CLogWriter&) = delete;

  // Takes the writer's settings from its configuration URI. Called once,
  // after the configuration that holds the writer has been installed.
  virtual void init(const Uri& uri) = 0;
  // Prints every line of `record`. `time` is the record's time text,
  // `module` the module name, ":" and the thread id, `level` the level name.
  // May be called by several threads at once; may throw NLXLog_Exception.
  virtual void write(const UnicodeString& time, const UnicodeString& module, const UnicodeString& level,
                     const LogRecord& record) = 0;
  // Releases what the writer holds open; the logger calls it before deleting the writer.
  virtual void close() = 0;
  virtual ~CLogWriter();
};

class CLogWriterFactory {
 public:
  CLogWriterFactory() = default;
  CLogWriterFactory(const CLogWriterFactory&) = delete;
  CLogWriterFactory& operator=(const CLogWriterFactory&) = delete;

  // A new writer of the factory's kind, not yet initialised.
  virtual std::unique_ptr<CLogWriter> create() = 0;
  virtual ~CLogWriterFactory();
};

// Whether the writer URI asks for the "bare" style (the text alone).
bool isBareStyle(const Uri& uri);

// One output line per record line: "%s [%s] %s: %s\n" with the time,
// module text, level name and line, or only "%s\n" with the line when
// `bare`. Texts are converted to the default code page.
std::string formatLogLines(const UnicodeString& time, const UnicodeString& module, const UnicodeString& level,
                           const LogRecord& record, bool bare);

// Prints the lines of formatLogLines to `stream`; false when that failed.
bool printLogLines(std::FILE* stream, const UnicodeString& time, const UnicodeString& module,
                   const UnicodeString& level, const LogRecord& record, bool bare);

}  // namespace nlx
