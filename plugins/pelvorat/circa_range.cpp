#include "plugins/pelvorat/circa_range.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "plugins/common/date_difference.h"
#include "plugins/common/float_to_int.h"

namespace nlx::plugin {

namespace {

// `value` within the range of int32_t.
int32_t saturated(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// The inbound date moved by the threshold in years, towards `matched`.
DateParts rangeEnd(const DateParts& inbound, const DateParts& matched, int32_t years) {
  const bool forwards = isDateBefore(inbound, matched);
  DateParts end = inbound;
  end.year = saturated(forwards ? int64_t{inbound.year} + years : int64_t{inbound.year} - years);
  if (end.month == 2 && end.day == 29 && !isLeapYear(int64_t{end.year} + 1900)) {
    if (forwards) {
      end.month = 3;
      end.day = 1;
    } else {
      end.day = 28;
    }
  }
  return end;
}

int32_t yearScore(int32_t threshold, const DateParts& inbound, const DateParts& matched) {
  const int64_t toMatched = dateDifference('d', inbound, matched);
  const int64_t toEnd = dateDifference('d', inbound, rangeEnd(inbound, matched, threshold));
  // A non-zero threshold moves the date by at least a year, so toEnd is not
  // 0; should the year saturate, a matched date off the inbound one is
  // simply out of range.
  const float ratio = toEnd != 0 ? std::fabs(static_cast<float>(toMatched) / static_cast<float>(toEnd))
                                 : (toMatched != 0 ? std::numeric_limits<float>::infinity() : 0.0f);
  const int32_t score = std::max(truncateToInt32(100.0 - static_cast<double>(ratio) * 10.0), 1);
  const bool beyond = (toMatched < 0 ? -toMatched : toMatched) > (toEnd < 0 ? -toEnd : toEnd);
  return beyond ? std::min(score, 89) : std::max(score, 90);
}

int32_t unitScore(const CircaRange& range, const DateParts& inbound, const DateParts& matched) {
  const float distance = std::fabs(static_cast<float>(dateDifference(range.type, inbound, matched)));
  const double threshold = static_cast<double>(static_cast<float>(range.threshold));
  return std::max(truncateToInt32(100.0 - static_cast<double>(distance) * 10.0 / threshold), 1);
}

}  // namespace

bool isCircaRangeType(char type) { return isDateUnit(type); }

int32_t circaScore(const CircaRange& range, const DateParts& inbound, const DateParts& matched) {
  if (range.type == 'Y' || range.type == 'y') return yearScore(range.threshold, inbound, matched);
  return unitScore(range, inbound, matched);
}

}  // namespace nlx::plugin
