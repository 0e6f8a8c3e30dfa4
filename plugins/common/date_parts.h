#pragma once
// A date with a time of day as the date scorers read it from text.

#include <cstdint>

namespace nlx::plugin {

// Six fields in this order, all 0 in a fresh value. Nothing checks the day
// against the length of its month: 31 February is a value like any other.
struct DateParts {
  int32_t seconds = 0;
  int32_t minutes = 0;
  int32_t hours = 0;
  int32_t day = 0;    // of the month, 1 to 31
  int32_t month = 0;  // 1 to 12, January = 1
  int32_t year = 0;   // the calendar year minus 1900
};

}  // namespace nlx::plugin
