#pragma once
// The console writer: prints records to standard output or standard error.
// A record is written whole, under the lock that every write of the process
// to either stream holds, so records from different threads, and the lines
// written beside them, never interleave on the console.

#include <cstdio>

#include "foundation/log_writer.h"

namespace nlx {

class CConsoleWriter : public CLogWriter {
 public:
  CConsoleWriter() = default;

  // Standard output when the URI's host is exactly "stdout", standard error
  // for any other host; the bare style (the line alone) with "style=bare".
  void init(const Uri& uri) override;
  // Prints every line of the record and flushes; print failures are ignored.
  void write(const UnicodeString& time, const UnicodeString& module, const UnicodeString& level,
             const LogRecord& record) override;
  // Nothing to release.
  void close() override {}

 private:
  std::FILE* stream_ = stderr;
  bool bare_ = false;
};

// Makes console writers; the logger registers it as "console" and "system".
class CConsoleWriterFactory : public CLogWriterFactory {
 public:
  // The process-wide factory.
  static CConsoleWriterFactory& instance();
  std::unique_ptr<CLogWriter> create() override;
};

}  // namespace nlx
