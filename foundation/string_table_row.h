#pragma once
// The library's own row: text values in slots that grow in blocks, a key
// built from the values added as key parts (joined by "|"), and a cursor on
// the next slot to fill. reset() keeps the slots, so a row can be refilled
// without allocating.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <unicode/unistr.h>

#include "foundation/opt_iterator.h"
#include "foundation/row.h"

namespace nlx {

using icu::UnicodeString;

class CStringTableRow : public CRow {
 public:
  // No slots, empty key, counts 0, not marked.
  CStringTableRow();
  CStringTableRow(const CStringTableRow&) = delete;
  CStringTableRow& operator=(const CStringTableRow&) = delete;
  ~CStringTableRow() override;

  // The value count.
  int32_t getColumnCount() const override;
  // getValueCopy(index).
  UnicodeString getColumn(int32_t index) const override;

  // Adds "'text'" as it is, not as a key part.
  virtual bool addQuoted(const UnicodeString& text);
  // Adds the number as "%d".
  virtual bool addInt(int32_t value, bool keyPart, bool trim);
  // Adds the number in decimal, not as a key part.
  virtual bool addInt64(int64_t value);
  // Stores `text` (trimmed at both ends when `trim`) in the next slot, adding
  // a block of 5 slots when all are filled; as a key part it also joins the
  // key. Throws 9703E when the cursor has run past the slots. Returns true.
  virtual bool addValue(const UnicodeString& text, bool keyPart, bool trim);
  // Adds the number as "%f".
  virtual bool addDouble(double value, bool keyPart, bool trim);

  // Sets the key and its part count; returns 0.
  virtual int32_t setKey(const UnicodeString& key, int32_t keyPartCount);
  virtual const UnicodeString& getKey() const;

  // A copy of getValue(index).
  virtual UnicodeString getValueCopy(int32_t index) const;
  // The value at `index`, 0 <= index < value count; otherwise throws
  // NLX_Exception 9701E naming the index and the key.
  virtual const UnicodeString& getValue(int32_t index) const;
  virtual int32_t getValueCount() const;
  virtual int32_t getKeyPartCount() const;
  // The number of slots, filled or not.
  int32_t getCapacity() const { return capacity_; }

  virtual bool isMarked() const;
  virtual void mark();
  virtual void unmark();

  // Logs the filled values (an empty one as "NULL") at DBUG: joined by ", "
  // with `valuesOnly`, else with the key and joined by "|".
  virtual void log(bool valuesOnly) const;

  // True when the keys are equal without regard to case.
  virtual bool keyEquals(const CStringTableRow& other) const;
  virtual bool keyEquals2(const CStringTableRow& other) const { return keyEquals(other); }
  virtual bool keyEquals3(const CStringTableRow& other) const { return keyEquals(other); }
  virtual bool keyEquals4(const CStringTableRow& other) const { return keyEquals(other); }

  // Becomes a copy of `other`'s key and filled values, growing when it has
  // fewer slots; values added afterwards follow the copied ones.
  virtual void assign(const CStringTableRow& other);
  // Adds a block of `n` empty slots. Returns true.
  virtual bool addEmpty(int32_t n);
  // Counts 0, empty key, not marked, cursor on the first slot; the slots keep
  // their texts but no longer count.
  virtual void reset();
  // reset().
  virtual void clear();

 private:
  // Appends a block of `n` empty slots to the blocks and to the values.
  UnicodeString* appendBlock(int32_t n);
  // Puts `text` into the slot under the cursor, or into a new block when
  // every slot is filled; returns the slot.
  UnicodeString& fillNextSlot(const UnicodeString& text, bool trim);
  // Adds a number already formatted into narrow text.
  bool addNarrow(const std::string& text, bool keyPart, bool trim);

  std::vector<UnicodeString*> values_;
  std::vector<std::unique_ptr<UnicodeString[]>> blocks_;
  UnicodeString key_;
  int32_t keyPartCount_ = 0;
  int32_t valueCount_ = 0;
  int32_t capacity_ = 0;
  OptIterator<UnicodeString*> cursor_;
  bool marked_ = false;
};

}  // namespace nlx
