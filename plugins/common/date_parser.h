#pragma once
// The tolerant date parser the date scorers share. It accepts a date in one
// of many common layouts and guesses the order of day, month and year:
//
//   YY, YYYY, YYMMDD or MMDDYY, MMDDYYYY or YYYYMMDD       (one field)
//   YYYY-MM, MM-YYYY, MM-YY                                 (two fields)
//   YYYY-MM-DD, DD-MM-YYYY, MM-DD-YYYY, MM-DD-YY, DD-MM-YY, YY-MM-DD
//
// with "-", "." or "/" between the fields (one kind per text), optionally
// followed by a blank and a time of day. A two-digit year lands in the
// hundred years from 69 years before the current year to 30 years after it.
//
// Field values saturate: a run of digits too long for an int reads as the
// largest int, which no layout accepts, rather than wrapping to a small one.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <unicode/unistr.h>

#include "plugins/common/date_parts.h"

namespace nlx::plugin {

// Where splitDateFields found the date fields of a text.
struct DateFields {
  char separator = 0;  // '-', '.' or '/'; 0 when there is only one field
  int count = 0;       // 1 to 3
  std::size_t start[3] = {};
  std::size_t length[3] = {};  // digits
};

// Splits the date part of `text`, which ends at the first blank, into its
// fields and reads the time of day that may follow it into the hours,
// minutes and seconds of `time` (the other fields are not touched). Returns
// the number of fields (1 to 3), or -1 when the date part holds a character
// that is neither a digit nor a separator, mixes separators, or has a
// separator first, last, or not followed by a digit. A third separator ends
// the text there: the fields before it are the date, and nothing after it
// is read, not even a time.
int splitDateFields(std::string_view text, DateFields& fields, DateParts& time);

// The stored year (calendar year minus 1900) of a two-digit year: the year
// ending in those digits from 69 years before the current calendar year (in
// local time, by DateTime's clock) to 30 years after it.
int32_t expandTwoDigitYear(int32_t twoDigitYear);

// Checks the day and the month of `date`: -1 when the day is not 0 to 31 or
// the month not 0 to 12; 1 when both are at least 1; otherwise a day or
// month of 0 becomes 1 and the answer is 2.
int normalizeDate(DateParts& date);

// Parses `text` (up to its first NUL, if any) into `date`, which is set to
// zero first. Returns 1 for a complete date, 2 for a date in which a day or
// month of 0 was replaced by 1, and -1 when the text is no date; `date` then
// holds whatever was stored before that was found.
int parseDate(std::string_view text, DateParts& date);

// parseDate with the answer 0 for both kinds of date and -1 for none.
int parseDateText(DateParts& date, std::string_view text);

// parseDateText of `text` in UTF-8. Throws NLX_Exception when the text
// cannot be converted (an unpaired surrogate).
int parseDateString(DateParts& date, const icu::UnicodeString& text);

}  // namespace nlx::plugin
