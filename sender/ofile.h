#pragma once
// The file output: appends every message as one line of UTF-8 to a local
// file and flushes it, so that a message is written when send returns.

#include <cstdio>
#include <memory>

#include "foundation/uri.h"
#include "sender/output.h"

namespace nlx {

class OFile : public OInterface {
 public:
  // Opens the URI's path for appending, creating it when absent. Throws
  // 7319E when it does not open.
  explicit OFile(const Uri& uri);
  ~OFile() override;

  // Empties `reply` when given; writes the text in UTF-8 without its
  // trailing tabs, line feeds, carriage returns and blanks, then one line
  // feed, and flushes. Line feeds inside the text are written as they are.
  // Answers 0; raises the failed send's 7302E naming the output path when
  // the write or the flush failed (see throwFailedSend).
  int32_t send(int32_t kind, const UnicodeString& text, UnicodeString& status, UnicodeString* reply) override;
  void beginTransaction() override {}
  void commitTransaction() override {}
  void rollbackTransaction() override {}
  bool sendsFromAnyThread() const override { return true; }

 private:
  struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };

  UnicodeString outputPath_;
  std::unique_ptr<std::FILE, FileCloser> outputFile_;
};

}  // namespace nlx
