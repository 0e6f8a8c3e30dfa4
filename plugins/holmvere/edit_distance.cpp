#include "plugins/holmvere/edit_distance.h"

#include <algorithm>
#include <utility>

namespace nlx::plugin {

int32_t editDistance(const icu::UnicodeString& sText, const icu::UnicodeString& tText) {
  const int32_t n = std::min(sText.length(), kComparedUnits);
  const int32_t m = std::min(tText.length(), kComparedUnits);
  if (n == 0) return m;
  if (m == 0) return n;
  const char16_t* s = sText.getBuffer();
  const char16_t* t = tText.getBuffer();

  // Rows i - 1 and i of the table. Its first row and first column are all 0:
  // leading units of either text are dropped without cost.
  int32_t rows[2][kComparedUnits + 1];
  int32_t* previous = rows[0];
  int32_t* current = rows[1];
  std::fill(previous, previous + m + 1, 0);
  for (int32_t i = 1; i <= n; ++i) {
    const char16_t unit = s[i - 1];
    current[0] = 0;
    for (int32_t j = 1; j <= m; ++j) {
      const int32_t dropOrInsert = std::min(current[j - 1], previous[j]) + 1;
      if (unit == t[j - 1]) {
        current[j] = std::min(dropOrInsert, previous[j - 1]);
        continue;
      }
      int32_t v = std::min(dropOrInsert, previous[j - 1] + 1);
      // A swap of neighbours, unless it continues a chain of swaps.
      if (i > 2 && j > 2 && unit == t[j - 2] && s[i - 2] == t[j - 1] &&
          !(s[i - 2] == t[j - 3] && s[i - 3] == t[j - 2])) {
        --v;
      }
      current[j] = v;
    }
    std::swap(previous, current);
  }
  return previous[m];
}

void sortCharacters(icu::UnicodeString& text) {
  const int32_t length = text.length();
  char16_t* units = text.getBuffer(length);
  if (units == nullptr) return;
  std::sort(units, units + length);
  text.releaseBuffer(length);
}

}  // namespace nlx::plugin
