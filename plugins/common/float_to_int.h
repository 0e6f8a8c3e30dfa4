#pragma once
// Scores computed in floating point become integers here, so that no value
// of the arithmetic, however far out, converts with undefined behaviour.

#include <cmath>
#include <cstdint>
#include <limits>

namespace nlx::plugin {

// `value` truncated toward zero; beyond the range of int32_t the nearest
// end of that range, and 0 for a NaN.
inline int32_t truncateToInt32(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483648.0) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483649.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

}  // namespace nlx::plugin
