#include "foundation/port/thread_id.h"

#include <unistd.h>

namespace nlx {

ThreadId ThreadId::self() {
  // The id is asked for once per thread; every log line carries it.
  thread_local const uint64_t id = static_cast<uint64_t>(::gettid());
  return ThreadId(id);
}

}  // namespace nlx
