/*
 * Both overloads fill a FileStatus from a stat structure: stat on a path, or fstat on the
 * descriptor behind an open stream.
 */
#include "foundation/port/file_status.h"

#include <sys/stat.h>

namespace nlx {

namespace {

FileStatus statusOf(const struct stat& info) {
  FileStatus status;
  // Anything neither regular nor a directory, such as a FIFO, keeps the default kind Other.
  if (S_ISREG(info.st_mode)) {
    status.kind = FileStatus::Kind::Regular;
  } else if (S_ISDIR(info.st_mode)) {
    status.kind = FileStatus::Kind::Directory;
  }
  status.device = static_cast<uint64_t>(info.st_dev);
  status.inode = static_cast<uint64_t>(info.st_ino);
  return status;
}

}  // namespace

std::optional<FileStatus> fileStatus(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return statusOf(info);
}

std::optional<FileStatus> fileStatus(std::FILE* file) {
  struct stat info {};
  if (file == nullptr || ::fstat(::fileno(file), &info) != 0) return std::nullopt;
  return statusOf(info);
}

}  // namespace nlx
