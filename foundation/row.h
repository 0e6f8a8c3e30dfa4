#pragma once
// The abstract row: a number of columns, each readable as text. The database
// layer binds a statement's values from rows; the plug-ins' configuration
// cursor is one.

#include <cstdint>

#include <unicode/unistr.h>

namespace nlx {

using icu::UnicodeString;

class CRow {
 public:
  virtual ~CRow() = default;

  // The number of columns.
  virtual int32_t getColumnCount() const = 0;
  // A copy of the column at `index` (from 0).
  virtual UnicodeString getColumn(int32_t index) const = 0;
};

}  // namespace nlx
