#pragma once
// The file writer: appends records to a log file that it opens at the first
// record and rotates into numbered backups (path.0 the newest) when the file
// has grown beyond a size or has been written for longer than an age.

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "foundation/log_writer.h"

namespace nlx {

class CFileWriter : public CLogWriter {
 public:
  CFileWriter() = default;
  // Closes a file still open, so that a writer deleted without close()
  // leaves nothing behind.
  ~CFileWriter() override;

  // The path is the URI's host followed by its path. Query parameters:
  // "style=bare"; "rotateSize" in KiB; "rotateAge" in hours; "keep", the
  // number of backups (-1, the default, for no limit).
  void init(const Uri& uri) override;
  // Appends every line of the record and flushes, then, at most once a
  // minute, rotates the file when it is due. Records whose module text
  // begins with "filewriter:" are skipped. Throws NLXLog_Exception when the
  // file cannot be opened or written.
  void write(const UnicodeString& time, const UnicodeString& module, const UnicodeString& level,
             const LogRecord& record) override;
  // Closes the file; the next record opens it again.
  void close() override;

  // Moves the log file aside: deletes it when `keep` is 0; otherwise renames
  // path.(k-1) to path.k from the first gap in the numbering (at most
  // keep-1) down to 1, and path to path.0.
  void rotate(int32_t keep);

 private:
  // Whether the rotation check finds the open file due; the caller holds the lock.
  bool rotationDue(int64_t now) const;

  std::mutex mutex_;
  UnicodeString path_;
  // path_ as the file system takes it.
  std::string posixPath_;
  std::FILE* stream_ = nullptr;
  // When the open file was opened, in milliseconds: its age counts from there.
  int64_t openedAt_ = 0;
  int64_t lastRotationCheck_ = 0;
  bool rotationCheck_ = false;
  bool bare_ = false;
  int32_t keep_ = -1;
  // Bytes; 0 for no size limit.
  int64_t rotateSize_ = 0;
  // Seconds; 0 for no age limit.
  int64_t rotateAge_ = 0;
};

// Makes file writers; the logger registers it as "file".
class CFileWriterFactory : public CLogWriterFactory {
 public:
  // The process-wide factory.
  static CFileWriterFactory& instance();
  std::unique_ptr<CLogWriter> create() override;
};

}  // namespace nlx
