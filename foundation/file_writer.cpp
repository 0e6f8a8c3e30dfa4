/*
 * Writes log records to a file named by a URI, opening it lazily in append mode and, when a size
 * or age limit is set, closing it and renaming it into numbered backups. init() must run before
 * write() and reads the limits from URI parameters; write() holds the mutex while it opens,
 * prints, flushes and at most once a minute checks rotation, after which the next write reopens
 * the file. A factory singleton hands out new writers.
 */
#include "foundation/file_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "foundation/exception.h"
#include "foundation/path.h"
#include "foundation/text.h"
#include "foundation/port/date_time.h"

namespace nlx {

namespace {

constexpr int64_t kRotationCheckIntervalMs = 60000;

NLXLog_Exception logFileError(const UChar* pattern, const UnicodeString& path) {
  return NLXLog_Exception("", ErrorMessage::formatted(UnicodeString(u"    E"), UnicodeString(pattern), {path}), 1, 4);
}

std::string backupPath(const std::string& path, uint32_t number) { return path + "." + std::to_string(number); }

bool exists(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0;
}

}  // namespace

CFileWriter::~CFileWriter() { close(); }

void CFileWriter::init(const Uri& uri) {
  // Limits are reset first so that a repeated init with fewer parameters keeps none of the old
  // ones; keep -1 sets no backup limit.
  keep_ = -1;
  rotateSize_ = 0;
  rotateAge_ = 0;
  close();
  lastRotationCheck_ = 0;
  path_ = uri.host;
  path_.append(uri.path);
  posixPath_ = toPosixPath(path_);
  bare_ = isBareStyle(uri);
  // Sizes are 64-bit: a limit of a few GiB must neither wrap nor turn negative.
  if (uri.hasParameter(UnicodeString(u"rotateSize"))) {
    // rotateSize counts units of 1024 bytes and rotateAge counts hours, stored as seconds:
    // rotateAge=2 gives 7200.
    rotateSize_ = int64_t{parseInt(uri.parameter(UnicodeString(u"rotateSize")))} * 1024;
  }
  if (uri.hasParameter(UnicodeString(u"rotateAge"))) {
    rotateAge_ = int64_t{parseInt(uri.parameter(UnicodeString(u"rotateAge")))} * 3600;
  }
  if (uri.hasParameter(UnicodeString(u"keep"))) keep_ = parseInt(uri.parameter(UnicodeString(u"keep")));
  rotationCheck_ = rotateSize_ != 0 || rotateAge_ != 0;
}

void CFileWriter::write(const UnicodeString& time, const UnicodeString& module, const UnicodeString& level,
                        const LogRecord& record) {
  // What file writers log about themselves goes to the other writers only.
  if (module.startsWith(UnicodeString(u"filewriter:"))) return;
  std::lock_guard guard(mutex_);
  if (stream_ == nullptr) {
    stream_ = std::fopen(posixPath_.c_str(), "a+");
    if (stream_ == nullptr) throw logFileError(u"Failed to open log file: {0}", path_);
    // Age is measured from this opening, so each reopen after a rotation restarts it.
    openedAt_ = DateTime::currentTime().milliseconds();
  }
  const bool printed = printLogLines(stream_, time, module, level, record, bare_);
  if (!printed || std::fflush(stream_) != 0) {
    // Later records try again, e.g. once the disk has room.
    std::clearerr(stream_);
    try {
      logMessage(UnicodeString(u"filewriter"), loglevel::CRIT, u"Failed to write to log file: %S",
                 terminatedText(path_));
    } catch (const NLXLog_Exception&) {
      // The caller is told about this file, not about another writer's failure.
    }
    throw logFileError(u"Failed to write to log file: {0}", path_);
  }
  if (!rotationCheck_) return;
  const int64_t now = DateTime::currentTime().milliseconds();
  // lastRotationCheck_ starts at 0, so the first write after init checks; later checks wait until
  // more than 60000 ms have passed.
  if (now - lastRotationCheck_ <= kRotationCheckIntervalMs) return;
  lastRotationCheck_ = now;
  if (rotationDue(now)) {
    std::fclose(stream_);
    stream_ = nullptr;
    rotate(keep_);
  }
}

bool CFileWriter::rotationDue(int64_t now) const {
  if (rotateSize_ != 0) {
    struct stat status;
    // The size must exceed the limit strictly, and a failed stat does not trigger rotation.
    if (::stat(posixPath_.c_str(), &status) == 0 && static_cast<int64_t>(status.st_size) > rotateSize_) return true;
  }
  // A negative age sets no limit.
  return rotateAge_ > 0 && now - openedAt_ > rotateAge_ * 1000;
}

void CFileWriter::close() {
  if (stream_ != nullptr) {
    std::fclose(stream_);
    stream_ = nullptr;
  }
}

void CFileWriter::rotate(int32_t keep) {
  // keep 0 keeps no backups and just deletes the current file.
  if (keep == 0) {
    ::unlink(posixPath_.c_str());
    return;
  }
  uint32_t n = 0;
  while (n < UINT32_MAX && exists(backupPath(posixPath_, n))) ++n;
  // Compared as unsigned: a negative keep sets no limit.
  const uint32_t limit = static_cast<uint32_t>(keep) - 1u;
  // With keep 3 and backups .0, .1 and .2, n is 3 and is capped to 2, so .2 is deleted, .1 becomes
  // .2, .0 becomes .1 and the log becomes .0, keeping three backups; with no backups n is 0, the
  // loop does not run and only the rename to .0 happens.
  if (keep != -1 && n > limit) n = limit;
  ::unlink(backupPath(posixPath_, n).c_str());
  for (uint32_t k = n; k >= 1; --k) {
    std::rename(backupPath(posixPath_, k - 1).c_str(), backupPath(posixPath_, k).c_str());
  }
  std::rename(posixPath_.c_str(), backupPath(posixPath_, 0).c_str());
}

CFileWriterFactory& CFileWriterFactory::instance() {
  // A function-local static, created on first use.
  static CFileWriterFactory factory;
  return factory;
}

std::unique_ptr<CLogWriter> CFileWriterFactory::create() { return std::make_unique<CFileWriter>(); }

}  // namespace nlx
