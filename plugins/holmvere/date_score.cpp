#include "plugins/holmvere/date_score.h"

#include "foundation/text.h"
#include "plugins/common/date_difference.h"
#include "plugins/common/date_parser.h"
#include "plugins/common/float_to_int.h"
#include "plugins/holmvere/edit_distance.h"

namespace nlx::plugin {

namespace {

// The first units that editDistance compares, in ascending order.
icu::UnicodeString sortedComparedUnits(const icu::UnicodeString& text) {
  icu::UnicodeString units(text, 0, kComparedUnits);
  sortCharacters(units);
  return units;
}

}  // namespace

int dateTextDifference(int64_t& difference, char unit, std::string_view a, std::string_view b) {
  DateParts first;
  DateParts second;
  if (parseDate(a, first) < 0 || parseDate(b, second) < 0) return -1;
  if (!isDateUnit(unit)) return -2;
  difference = dateDifference(unit, first, second);
  return 0;
}

int dateStringDifference(int64_t& difference, char16_t unit, const icu::UnicodeString& a,
                         const icu::UnicodeString& b) {
  const char narrowUnit = unit <= 0x7F ? static_cast<char>(unit) : '\0';
  return dateTextDifference(difference, narrowUnit, toUtf8String(a), toUtf8String(b));
}

int32_t dateScore(const icu::UnicodeString& inbound, const icu::UnicodeString& matched) {
  int64_t years = 0;
  if (dateStringDifference(years, u'Y', inbound, matched) == -1) return 0;
  const int64_t c = years < 0 ? -years : years;
  int32_t e1 = editDistance(inbound, matched);
  // The distances look at the first kComparedUnits units only. Texts that
  // differ beyond them are at least one edit apart: what was not compared
  // must never make two different texts a confirmed match.
  if (e1 == 0 && (inbound.length() > kComparedUnits || matched.length() > kComparedUnits) && inbound != matched) {
    e1 = 1;
  }
  const int32_t e2 = editDistance(sortedComparedUnits(inbound), sortedComparedUnits(matched));
  // Single precision, every step rounded and the terms summed in this
  // order: the scores are defined by this arithmetic, and double precision
  // would move some of them by one.
  const float score = static_cast<float>(10 - e2) / 10.0f * 45.0f + static_cast<float>(10 - e1) / 10.0f * 22.0f +
                      static_cast<float>(100 - c) / 100.0f * 33.0f;
  return truncateToInt32(score);
}

}  // namespace nlx::plugin
