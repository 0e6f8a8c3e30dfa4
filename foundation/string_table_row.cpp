/*
 * Stores row values in fixed blocks of slots listed in order in values_, with a cursor on the next
 * free slot; addValue and its typed wrappers fill through fillNextSlot and build the key, while
 * reset, addEmpty and assign reposition the cursor so filling resumes at the right slot.
 */
#include "foundation/string_table_row.h"

#include <unicode/uchar.h>

#include "foundation/exception.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "foundation/ucstring.h"

namespace nlx {

namespace {

constexpr int32_t kBlockSize = 5;

UnicodeString joinValues(const std::vector<UnicodeString*>& values, int32_t count, const UnicodeString& separator) {
  UnicodeString joined;
  for (int32_t i = 0; i < count; ++i) {
    if (i > 0) joined.append(separator);
    const UnicodeString& value = *values[static_cast<size_t>(i)];
    // Empty values are shown as NULL so they stay visible between separators.
    joined.append(value.isEmpty() ? UnicodeString(u"NULL") : value);
  }
  return joined;
}

}  // namespace

CStringTableRow::CStringTableRow() : cursor_(&values_) {}

CStringTableRow::~CStringTableRow() = default;

int32_t CStringTableRow::getColumnCount() const { return valueCount_; }

UnicodeString CStringTableRow::getColumn(int32_t index) const { return getValueCopy(index); }

bool CStringTableRow::addQuoted(const UnicodeString& text) {
  UnicodeString quoted(u'\'');
  quoted.append(text).append(u'\'');
  return addValue(quoted, false, false);
}

bool CStringTableRow::addNarrow(const std::string& text, bool keyPart, bool trim) {
  return addValue(UCString(text), keyPart, trim);
}

bool CStringTableRow::addInt(int32_t value, bool keyPart, bool trim) {
  std::string text;
  formatString(text, "%d", value);
  return addNarrow(text, keyPart, trim);
}

bool CStringTableRow::addInt64(int64_t value) {
  std::string text;
  formatString(text, "%lld", static_cast<long long>(value));
  return addNarrow(text, false, false);
}

bool CStringTableRow::addDouble(double value, bool keyPart, bool trim) {
  std::string text;
  formatString(text, "%f", value);
  return addNarrow(text, keyPart, trim);
}

UnicodeString* CStringTableRow::appendBlock(int32_t n) {
  auto block = std::make_unique<UnicodeString[]>(static_cast<size_t>(n));
  UnicodeString* first = block.get();
  // values_ gets one pointer per new slot; the slots stay put inside their block, so pointers to
  // earlier slots survive later growth.
  for (int32_t i = 0; i < n; ++i) values_.push_back(first + i);
  blocks_.push_back(std::move(block));
  capacity_ += n;
  return first;
}

UnicodeString& CStringTableRow::fillNextSlot(const UnicodeString& text, bool trim) {
  UnicodeString* slot = nullptr;
  // All slots filled: the new block's first slot takes the value and the cursor goes to the
  // block's second slot, e.g. with 5 of 5 filled the value lands in slot 5 and the cursor on 6.
  if (valueCount_ == capacity_) {
    slot = appendBlock(kBlockSize);
    ++valueCount_;
    cursor_.moveTo(static_cast<size_t>(valueCount_));
  } else {
    if (cursor_.atEnd()) {
      throw makeException(u"9703E", u"Current field in memory row is passed end of row", {}, 0, 4);
    }
    slot = cursor_.current();
    cursor_.advance();
    ++valueCount_;
  }
  *slot = text;
  // Trimming happens in the slot, so the key built by addValue gets the trimmed text.
  if (trim) slot->trim();
  return *slot;
}

bool CStringTableRow::addValue(const UnicodeString& text, bool keyPart, bool trim) {
  const UnicodeString& stored = fillNextSlot(text, trim);
  if (keyPart) {
    // With no key part counted yet, the part replaces key_, even one set by setKey with a count of
    // 0; later parts join with a bar, e.g. "A" then "B" gives "A|B".
    if (keyPartCount_ == 0) {
      key_ = stored;
    } else {
      key_.append(u'|').append(stored);
    }
    ++keyPartCount_;
  }
  return true;
}

int32_t CStringTableRow::setKey(const UnicodeString& key, int32_t keyPartCount) {
  key_ = key;
  keyPartCount_ = keyPartCount;
  return 0;
}

const UnicodeString& CStringTableRow::getKey() const { return key_; }

UnicodeString CStringTableRow::getValueCopy(int32_t index) const { return getValue(index); }

const UnicodeString& CStringTableRow::getValue(int32_t index) const {
  // Checked against the filled count, not the capacity, so slots left over from reset or addEmpty
  // are out of range.
  if (index < 0 || index >= valueCount_) {
    throw makeException(u"9701E", u"Cannot retrieve index[{0}] from memory row of key[{1}], out of range!",
                        {toUString(index), key_}, 0, 4);
  }
  return *values_[static_cast<size_t>(index)];
}

int32_t CStringTableRow::getValueCount() const { return valueCount_; }

int32_t CStringTableRow::getKeyPartCount() const { return keyPartCount_; }

bool CStringTableRow::isMarked() const { return marked_; }

void CStringTableRow::mark() { marked_ = true; }

void CStringTableRow::unmark() { marked_ = false; }

void CStringTableRow::log(bool valuesOnly) const {
  // Without a logger nothing is joined or formatted.
  if (getLogger() == nullptr) return;
  if (valuesOnly) {
    const UnicodeString joined = joinValues(values_, valueCount_, UnicodeString(u", "));
    logMessage(loglevel::DBUG, u"TABLE ROW: %S", terminatedText(joined));
  } else {
    const UnicodeString joined = joinValues(values_, valueCount_, UnicodeString(u"|"));
    logMessage(loglevel::DBUG, u"TABLE ROW: KEY[%S] VALUES[%S]", terminatedText(key_), terminatedText(joined));
  }
}

bool CStringTableRow::keyEquals(const CStringTableRow& other) const {
  // Full case folding, so "abc" and "ABC" match.
  return key_.caseCompare(other.key_, U_FOLD_CASE_DEFAULT) == 0;
}

void CStringTableRow::assign(const CStringTableRow& other) {
  // Without this guard reset would zero the source's own count and the row would end up empty.
  if (&other == this) return;
  reset();
  // After reset the count is 0, so addEmpty puts the cursor on slot 0 and the loop then fills
  // existing slots only.
  if (capacity_ < other.valueCount_) addEmpty(other.valueCount_ - capacity_);
  key_ = other.key_;
  keyPartCount_ = other.keyPartCount_;
  // The cursor stays after the copied values: rewinding it would make the
  // next addValue() overwrite the first value while counting a stale slot.
  for (int32_t i = 0; i < other.valueCount_; ++i) addValue(*other.values_[static_cast<size_t>(i)], false, false);
}

bool CStringTableRow::addEmpty(int32_t n) {
  const int32_t oldCapacity = capacity_;
  // A negative count adds an empty block and no slots.
  appendBlock(n < 0 ? 0 : n);
  // Only a full row has its cursor past the end and needs it moved to the first new slot; an empty
  // row starts at slot 0; a partly filled row keeps its cursor on the next free slot.
  if (valueCount_ == oldCapacity && valueCount_ > 0) {
    cursor_.moveTo(static_cast<size_t>(valueCount_));
  } else if (valueCount_ == 0) {
    cursor_.moveTo(0);
  }
  return true;
}

void CStringTableRow::reset() {
  valueCount_ = 0;
  keyPartCount_ = 0;
  key_.remove();
  marked_ = false;
  cursor_.moveTo(0);
}

void CStringTableRow::clear() { reset(); }

}  // namespace nlx
