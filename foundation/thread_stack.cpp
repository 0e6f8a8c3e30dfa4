#include "foundation/thread_stack.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "foundation/log.h"

namespace nlx {

bool ensureStackReserve(ThreadAttribute& attribute) {
  if (!attribute.canSetStackReserveSize()) return false;
  if (attribute.getStackReserveSize() < kMinThreadStackReserve) {
    attribute.setStackReserveSize(kMinThreadStackReserve);
  }
  // The formatter's "%u" takes 32 bits; a reserve beyond that prints as the maximum.
  const auto logged = static_cast<uint32_t>(
      std::min<size_t>(attribute.getStackReserveSize(), std::numeric_limits<uint32_t>::max()));
  logMessage(loglevel::DBUG, u"Thread Stack Size [%u]", logged);
  return true;
}

}  // namespace nlx
