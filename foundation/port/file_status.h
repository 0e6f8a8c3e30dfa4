#pragma once
// What the file system tells about a file: its kind, and the device and inode
// that name the file itself rather than a path to it, so that a file put in
// place of another under the same name can be told from it.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace nlx {

struct FileStatus {
  enum class Kind { Regular, Directory, Other };

  Kind kind = Kind::Other;
  uint64_t device = 0;
  uint64_t inode = 0;
};

// The status of the file at `path`, symbolic links followed; nothing when it
// does not exist or cannot be looked at.
std::optional<FileStatus> fileStatus(const std::string& path);
// The status of the file that the open stream `file` reads or writes.
std::optional<FileStatus> fileStatus(std::FILE* file);

}  // namespace nlx
