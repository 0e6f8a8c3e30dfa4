#pragma once
// What one call of the library comes to: a completion code and a reason, as
// every entry point hands them back to its caller.

#include <cstdint>

#include "platform/lorquin/lorquin_api.h"

namespace nlx::lorquin {

struct Completion {
  int32_t code = LQ_CC_OK;
  int32_t reason = LQ_RC_NONE;

  static constexpr Completion ok() { return {}; }
  static constexpr Completion warning(int32_t reason) { return {LQ_CC_WARNING, reason}; }
  static constexpr Completion failed(int32_t reason) { return {LQ_CC_FAILED, reason}; }

  bool isFailed() const { return code == LQ_CC_FAILED; }
};

}  // namespace nlx::lorquin
