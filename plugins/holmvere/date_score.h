#pragma once
// The date scorer: two date texts score by how their characters differ and
// by how many calendar years lie between the dates they name. Identical
// texts of one date score 100; a text that is no date scores 0.

#include <cstdint>
#include <string_view>

#include <unicode/unistr.h>

namespace nlx::plugin {

// The score of `matched` against `inbound`: with e1 the edit distance of the
// texts, e2 that of their sorted units (both over the first kComparedUnits
// units of each text) and c how far apart the dates' years are (month and
// day do not count), ((10 - e2) / 10) * 45 + ((10 - e1) / 10) * 22 +
// ((100 - c) / 100) * 33 in single precision, summed in this order and
// truncated toward zero. Nothing is bounded below, so far-apart values
// score below 0. 0 when either text is no date. When a text is longer than
// the compared units and the texts differ, e1 is at least 1: only texts
// compared in full, or equal, can score 100.
int32_t dateScore(const icu::UnicodeString& inbound, const icu::UnicodeString& matched);

// Parses `a` and then `b` as dates and sets `difference` to the difference
// from a to b in `unit` ('D', 'M', 'S' or 'Y', either case). Returns 0, -1
// when a text is no date, or -2 for any other unit; `difference` is set only
// on 0.
int dateTextDifference(int64_t& difference, char unit, std::string_view a, std::string_view b);

// dateTextDifference of the texts in UTF-8; a unit beyond ASCII is unknown.
// Throws NLX_Exception when a text cannot be converted (an unpaired surrogate).
int dateStringDifference(int64_t& difference, char16_t unit, const icu::UnicodeString& a,
                         const icu::UnicodeString& b);

}  // namespace nlx::plugin
