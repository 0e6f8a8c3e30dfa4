/*
 * Checks truncateToInt32 over a table of values, including the edges where clamping begins.
 */
#include "plugins/common/float_to_int.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace nlx::plugin {
namespace {

TEST(TruncateToInt32, TruncatesTowardZeroAndClampsAtTheEnds) {
  const double infinity = std::numeric_limits<double>::infinity();
  // 2147483647.9 truncates to INT32_MAX inside the range, while -2147483648.9 reaches INT32_MIN by
  // truncation because the clamp starts only at -2147483649.0.
  const struct {
    double value;
    int32_t expected;
  } cases[] = {
      {97.99999, 97},
      {-13.7, -13},
      {-0.5, 0},
      {2147483647.9, INT32_MAX},
      {2147483648.0, INT32_MAX},
      {1e300, INT32_MAX},
      {infinity, INT32_MAX},
      {-2147483648.9, INT32_MIN},
      {-2147483649.0, INT32_MIN},
      {-1e300, INT32_MIN},
      {-infinity, INT32_MIN},
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(truncateToInt32(c.value), c.expected) << c.value;
}

}  // namespace
}  // namespace nlx::plugin
