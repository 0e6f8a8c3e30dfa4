#include "foundation/port/lock_file.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace nlx {

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path, int error) {
  throw std::system_error(error, std::generic_category(), what + " " + path);
}

// How often the file is made before a failure is given up on.
constexpr int kAttempts = 5;

// A lock description covering the whole file.
struct flock wholeFile(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  lock.l_pid = 0;  // must be 0 for open-file-description locks
  return lock;
}

}  // namespace

LockFile::LockFile(const std::string& path) : path_(path) {
  const std::string fresh = path + ".new";
  for (int attempt = 1;; ++attempt) {
    fd_ = ::open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0) fail("cannot create lock file", fresh, errno);
    struct flock lock = wholeFile(F_WRLCK);
    int error = 0;
    if (::fcntl(fd_, F_OFD_SETLK, &lock) != 0) {
      error = errno;
    } else if (::link(fresh.c_str(), path.c_str()) != 0) {
      // link, not rename: it refuses to replace a file already there.
      error = errno;
    }
    ::unlink(fresh.c_str());
    if (error == 0) return;
    ::close(fd_);
    fd_ = -1;
    // ENOENT: someone who found the fresh file unlocked, before it was
    // locked, took it for a dead holder's and removed it. Made again.
    if (error != ENOENT || attempt == kAttempts) {
      fail(error == EEXIST ? "lock file exists:" : "cannot lock file", path, error);
    }
  }
}

LockFile::~LockFile() {
  ::unlink(path_.c_str());
  ::close(fd_);
}

void LockFile::removeUnheld(const std::string& directory, const std::string& suffix, std::size_t tokenLength) {
  const auto isLockFileName = [&](const std::string& name) {
    if (name.size() <= tokenLength) return false;
    for (std::size_t i = 0; i < tokenLength; ++i) {
      if (std::isxdigit(static_cast<unsigned char>(name[i])) == 0) return false;
    }
    const std::string rest = name.substr(tokenLength);
    return rest == suffix || rest == suffix + ".new";
  };
  std::error_code error;
  for (std::filesystem::directory_iterator entry(directory, error), end; !error && entry != end;
       entry.increment(error)) {
    if (!isLockFileName(entry->path().filename().string())) continue;
    const std::string path = entry->path().string();
    if (isHeld(path)) continue;
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
}

bool LockFile::isHeld(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return errno != ENOENT;
  struct flock lock = wholeFile(F_WRLCK);
  const bool examined = ::fcntl(fd, F_OFD_GETLK, &lock) == 0;
  ::close(fd);
  return !examined || lock.l_type != F_UNLCK;
}

}  // namespace nlx
