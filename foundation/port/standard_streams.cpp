#include "foundation/port/standard_streams.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

namespace nlx {

void reserveStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The descriptors below `fd` are open by now, so open() takes `fd`
    // itself. Without O_CLOEXEC: a child inherits its standard streams.
    if (::open("/dev/null", O_RDONLY) < 0) return;
  }
}

namespace {

// Whether descriptors `a` and `b` lead to the same pipe, socket or file.
bool sameDestination(int a, int b) {
  struct stat first {}, second {};
  return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

struct StandardOutput {
  ReaderProgress reader{STDOUT_FILENO};
  // Standard error's bytes are counted too when its reader is the same:
  // otherwise a log record written after a message would look like part of
  // the message still unread.
  const bool errorShares = sameDestination(STDOUT_FILENO, STDERR_FILENO);
};

StandardOutput& standardOutput() {
  static StandardOutput output;
  return output;
}

std::mutex& streamsLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

ReaderProgress& standardOutputReader() { return standardOutput().reader; }

bool writeStandardStream(std::FILE* stream, std::string_view data, DeliveryMark* mark) {
  StandardOutput& output = standardOutput();
  const bool counted = output.reader.watched() && (stream == stdout || output.errorShares);
  std::lock_guard guard(streamsLock());
  const bool written = std::fwrite(data.data(), 1, data.size(), stream) == data.size();
  const bool failed = std::fflush(stream) != 0 || !written || std::ferror(stream) != 0;
  if (failed) {
    std::clearerr(stream);
    return false;
  }
  const uint64_t end = counted ? output.reader.wrote(data.size()) : 0;
  if (mark != nullptr) *mark = counted && stream == stdout ? DeliveryMark{&output.reader, end} : DeliveryMark{};
  return true;
}

}  // namespace nlx
