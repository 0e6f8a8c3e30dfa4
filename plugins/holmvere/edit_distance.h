#pragma once
// The character distances the date scorer weighs: how many edits turn one
// date text into the other, counting a swapped pair of neighbours as one.

#include <cstdint>

#include <unicode/unistr.h>

namespace nlx::plugin {

// Only this many leading code units of a text are compared, which bounds
// the work of one comparison whatever the engine sends.
inline constexpr int32_t kComparedUnits = 255;

// The edit distance from `s` to `t` over UTF-16 code units. Inserting,
// deleting or replacing a unit costs 1, but leading units of either text are
// dropped free ("x12" and "12" are at 0), and two neighbours swapped cost 1
// in all once both texts have a unit before the pair ("1980" and "1908"),
// unless the swap continues a chain of swaps ("abab" and "baba" are at 1).
// An empty text is as far from the other as the other is long. Only the
// first kComparedUnits units of each text are compared.
int32_t editDistance(const icu::UnicodeString& s, const icu::UnicodeString& t);

// Sorts the code units of `text` in ascending order.
void sortCharacters(icu::UnicodeString& text);

}  // namespace nlx::plugin
