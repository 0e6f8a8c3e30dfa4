#pragma once
// The approximate-date score: how far a matched date lies from an inbound
// date, measured against a range of so many years, months, days or seconds
// around the inbound date. Dates within the range score 90 or more.

#include <cstdint>

#include "plugins/common/date_parts.h"

namespace nlx::plugin {

// The range: `threshold` units of `type` ('Y', 'M', 'D' or 'S', either case).
struct CircaRange {
  int32_t threshold = 0;
  char type = 0;
};

// Whether `type` is one of Y, M, D, S in either case.
bool isCircaRangeType(char type);

// The score of `matched` against `inbound` for a range whose type passed
// isCircaRangeType and whose threshold is not 0; at least 1.
//
// Months, days or seconds: 100 - |difference| * 10 / threshold, truncated.
// Years: E is the inbound date moved by threshold years towards the matched
// one (29 February becoming 1 March going forwards and 28 February going
// back in a common year), and the score is 100 - |days to matched / days to
// E| * 10, truncated, but at most 89 beyond E and at least 90 up to it.
// The ratios are taken in single precision, the rest in double.
int32_t circaScore(const CircaRange& range, const DateParts& inbound, const DateParts& matched);

}  // namespace nlx::plugin
