#include "foundation/port/standard_streams.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace nlx {

void reserveStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The descriptors below `fd` are open by now, so open() takes `fd`
    // itself. Without O_CLOEXEC: a child inherits its standard streams.
    if (::open("/dev/null", O_RDONLY) < 0) return;
  }
}

}  // namespace nlx
