#include "foundation/text.h"

#include <unicode/uchar.h>
#include <unicode/ustdio.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "foundation/exception.h"
#include "foundation/ucstring.h"

namespace nlx {

namespace {

// Formatting starts in a buffer of this many code units before it touches the heap.
constexpr int32_t kFormatBufferUnits = 1024;
// The narrow conversions reserve this many bytes per code unit.
constexpr int32_t kNarrowBytesPerUnit = 6;
constexpr int32_t kNarrowStackBytes = 16384;

bool isUBlank(UChar c) { return c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }
bool isTrailingBlank(char c) { return c == 9 || c == 10 || c == 13 || c == 32; }
bool isLeadingBlank(char c) { return c == 9 || c == 32; }

// The trim functions turn an invalid (bogus) text into a valid empty one.
void makeValid(UnicodeString& text) {
  if (text.isBogus()) text.remove();
}

// Shared reader of the integer parsers: accumulates digits in unsigned arithmetic,
// so that overflow wraps around instead of being undefined.
template <class Unsigned>
Unsigned parseDigits(const UnicodeString& text, bool allowSign, bool& negative) {
  Unsigned value = 0;
  negative = false;
  const int32_t length = text.length();
  for (int32_t i = 0; i < length; ++i) {
    const UChar c = text.charAt(i);
    if (u_isdigit(c)) {
      value = static_cast<Unsigned>(value * 10u + static_cast<Unsigned>(u_digit(c, 10)));
    } else if (allowSign && c == u'-' && value == 0) {
      negative = true;
    } else if (c == u' ' && value == 0) {
      continue;
    } else {
      break;
    }
  }
  return value;
}

// Converts with `convert(buffer, capacity)` into a stack buffer when the
// reservation fits, else into one heap buffer; `convert` returns the length
// it needs, which may exceed the capacity (then it runs again, larger).
template <class Convert>
std::string convertToNarrow(int32_t units, Convert convert) {
  if (units == 0) return {};
  const int64_t reserve = static_cast<int64_t>(units) * kNarrowBytesPerUnit;
  char stackBuffer[kNarrowStackBytes];
  std::unique_ptr<char[]> heap;
  char* buffer = stackBuffer;
  int32_t capacity = kNarrowStackBytes;
  if (reserve > kNarrowStackBytes) {
    capacity = reserve > INT32_MAX ? INT32_MAX : static_cast<int32_t>(reserve);
    heap.reset(new char[capacity]);
    buffer = heap.get();
  }
  int32_t length = convert(buffer, capacity);
  if (length > capacity) {
    capacity = length;
    heap.reset(new char[capacity]);
    buffer = heap.get();
    length = convert(buffer, capacity);
  }
  return std::string(buffer, static_cast<size_t>(length < 0 ? 0 : length));
}

}  // namespace

// ---- Trimming

int32_t stripLeadingChar(UnicodeString& text, UChar c) {
  makeValid(text);
  int32_t n = 0;
  while (n < text.length() && text.charAt(n) == c) ++n;
  text.remove(0, n);
  return n;
}

int32_t stripTrailingChar(UnicodeString& text, UChar c) {
  makeValid(text);
  int32_t end = text.length();
  while (end > 0 && text.charAt(end - 1) == c) --end;
  const int32_t removed = text.length() - end;
  text.truncate(end);
  return removed;
}

int32_t stripTrailingBlanks(UnicodeString& text) {
  makeValid(text);
  int32_t end = text.length();
  while (end > 0 && isUBlank(text.charAt(end - 1))) --end;
  const int32_t removed = text.length() - end;
  text.truncate(end);
  return removed;
}

int32_t trimTrailing(std::string& text) {
  size_t end = text.size();
  while (end > 0 && isTrailingBlank(text[end - 1])) --end;
  const auto removed = static_cast<int32_t>(text.size() - end);
  text.resize(end);
  return removed;
}

int32_t trimString(std::string& text) {
  size_t start = 0;
  while (start < text.size() && isLeadingBlank(text[start])) ++start;
  text.erase(0, start);
  return static_cast<int32_t>(start) + trimTrailing(text);
}

// ---- Formatting

int32_t vformatUString(UnicodeString& out, const UChar* format, va_list args) {
  out.remove();  // also makes a bogus text valid
  if (format == nullptr) return 0;
  UChar stackBuffer[kFormatBufferUnits];
  std::unique_ptr<UChar[]> heap;
  UChar* buffer = stackBuffer;
  int32_t capacity = kFormatBufferUnits;
  for (;;) {
    va_list copy;
    va_copy(copy, args);
    const int32_t count = u_vsnprintf_u(buffer, capacity, format, copy);
    va_end(copy);
    // A negative count is a failure of the formatter; a larger buffer cannot mend it.
    if (count < 0) return 0;
    if (count < capacity) {
      out.setTo(buffer, count);
      return count;
    }
    // The text filled the buffer and may have been cut: grow and format again.
    if (capacity > (INT32_MAX - 1) / 2) return 0;
    capacity = 2 * capacity + 1;
    heap.reset(new UChar[capacity]);
    buffer = heap.get();
  }
}

int32_t formatStringV(std::string& out, const char* format, va_list args) {
  out.clear();
  if (format == nullptr) return 0;
  size_t capacity = std::strlen(format) + 80;
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::unique_ptr<char[]> buffer(new char[capacity]);
    va_list copy;
    va_copy(copy, args);
    const int count = std::vsnprintf(buffer.get(), capacity, format, copy);
    va_end(copy);
    // glibc answers -1 only for an encoding error, never for a cut result.
    if (count < 0) return 0;
    if (static_cast<size_t>(count) < capacity) {
      buffer[capacity - 1] = '\0';
      out.assign(buffer.get(), strnlen(buffer.get(), static_cast<size_t>(count)));
      return static_cast<int32_t>(out.size());
    }
    capacity = static_cast<size_t>(count) + 1;
  }
  return 0;
}

namespace detail {

int32_t formatUStringC(UnicodeString& out, const UChar* format, ...) {
  va_list args;
  va_start(args, format);
  const int32_t n = vformatUString(out, format, args);
  va_end(args);
  return n;
}

int32_t formatUStringAC(UnicodeString& out, const char* format, ...) {
  const UCString wideFormat(format);
  va_list args;
  va_start(args, format);
  const int32_t n = vformatUString(out, wideFormat.getBuffer(), args);
  va_end(args);
  return n;
}

int32_t formatStringC(std::string& out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int32_t n = formatStringV(out, format, args);
  va_end(args);
  return n;
}

}  // namespace detail

void formatZeroPadded(std::string& out, int32_t value, int32_t width) {
  out = std::to_string(value);
  if (width > 0 && out.size() < static_cast<size_t>(width)) {
    out.insert(0, static_cast<size_t>(width) - out.size(), '0');
  }
}

UnicodeString toUString(int32_t value) {
  UnicodeString text;
  formatUString(text, u"%d", value);
  return text;
}

const UChar* terminatedText(const UnicodeString& text) {
  // A text that is terminated already (every UCString, the shared constants
  // among them) is only read, so threads may share it. getTerminatedBuffer
  // would write the NUL again, and would even replace a buffer that a copy
  // shares with the text.
  const UChar* current = text.getBuffer();
  const int32_t length = text.length();
  if (current != nullptr && length < text.getCapacity() && current[length] == 0) return current;
  // Otherwise getTerminatedBuffer writes the NUL into the string's own
  // buffer; the text's contents are unchanged by it.
  const UChar* buffer = const_cast<UnicodeString&>(text).getTerminatedBuffer();
  return buffer != nullptr ? buffer : u"";
}

// ---- Number parsing

int32_t parseInt(const UnicodeString& text) {
  bool negative = false;
  const uint32_t v = parseDigits<uint32_t>(text, true, negative);
  return static_cast<int32_t>(negative ? 0u - v : v);
}

int64_t parseInt64(const UnicodeString& text) {
  bool negative = false;
  const uint64_t v = parseDigits<uint64_t>(text, true, negative);
  return static_cast<int64_t>(negative ? uint64_t{0} - v : v);
}

uint32_t parseUnsigned(const UnicodeString& text) {
  bool negative = false;
  return parseDigits<uint32_t>(text, false, negative);
}

double parseDouble(const UnicodeString& text) {
  double integer = 0, fraction = 0, divisor = 0, sign = 1;
  const int32_t length = text.length();
  for (int32_t i = 0; i < length; ++i) {
    const UChar c = text.charAt(i);
    if (u_isdigit(c)) {
      const int32_t d = u_digit(c, 10);
      if (divisor == 0) {
        integer = integer * 10 + d;
      } else {
        fraction = fraction * 10 + d;
        divisor *= 10;
      }
    } else if (c == u'-' && integer + fraction == 0) {
      sign = -1;
    } else if (c == u'.' && divisor == 0) {
      divisor = 1;
    } else if (c == u' ' && integer + fraction == 0) {
      continue;
    } else {
      break;
    }
  }
  return divisor == 0 ? sign * integer : sign * (integer + fraction / divisor);
}

bool isAllDigits(const UnicodeString& text) {
  for (int32_t i = 0; i < text.length(); ++i) {
    if (!u_isdigit(text.charAt(i))) return false;
  }
  return true;
}

bool isAllAscii(const UnicodeString& text) {
  for (int32_t i = 0; i < text.length(); ++i) {
    if (text.charAt(i) > 127) return false;
  }
  return true;
}

// ---- Conversions

std::string toStdString(const UnicodeString& text) {
  return convertToNarrow(text.length(), [&](char* buffer, int32_t capacity) {
    return text.extract(0, text.length(), buffer, static_cast<uint32_t>(capacity));
  });
}

std::string toNarrowString(const UnicodeString& text) { return toStdString(text); }

std::string toUtf8String(const UnicodeString& text) {
  UErrorCode failure = U_ZERO_ERROR;
  std::string result = convertToNarrow(text.length(), [&](char* buffer, int32_t capacity) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strToUTF8(buffer, capacity, &length, text.getBuffer(), text.length(), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR || status == U_STRING_NOT_TERMINATED_WARNING) {
      return length;
    }
    failure = status;
    return U_FAILURE(status) ? 0 : length;
  });
  if (U_FAILURE(failure)) {
    throw NLX_Exception("", UnicodeString(u_errorName(failure), -1, US_INV), 0, 4);
  }
  return result;
}

void toUpper(std::string& text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// Sized once: a long text of control characters grows fourfold, and is not
// copied over and over while it grows.
UnicodeString escapeControlCharacters(const UnicodeString& text) {
  const UChar* units = text.getBuffer();
  if (units == nullptr) return text;
  const auto length = static_cast<std::size_t>(text.length());
  const std::size_t total = detail::escapedLength(units, length);
  if (total == length) return text;
  if (total > static_cast<std::size_t>(INT32_MAX)) throw std::length_error("escaped text too long");
  UnicodeString shown;
  UChar* out = shown.getBuffer(static_cast<int32_t>(total));
  if (out == nullptr) throw std::bad_alloc();
  detail::writeEscaped(units, length, out);
  shown.releaseBuffer(static_cast<int32_t>(total));
  return shown;
}

size_t utf8PrefixLength(std::string_view text, size_t maxBytes) {
  if (maxBytes >= text.size()) return text.size();
  size_t length = maxBytes;
  // The byte after the cut continues a character: the cut goes before it.
  while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  return length;
}

// ---- Tokenising

namespace {

// Splits `length` units at the units for which `isDelimiter(index)` holds and
// appends `piece(start, count)` for each token.
template <class Text, class Contains, class Piece>
int64_t tokenize(int64_t length, std::vector<Text>& list, bool append, Contains isDelimiter, Piece piece) {
  if (!append) list.clear();
  int64_t position = 0;
  for (;;) {
    while (position < length && isDelimiter(position)) ++position;
    if (position >= length) break;
    int64_t end = position;
    while (end < length && !isDelimiter(end)) ++end;
    list.push_back(piece(position, end - position));
    position = end;
  }
  return static_cast<int64_t>(list.size());
}

}  // namespace

int64_t tokenizeUString(const UnicodeString& text, std::vector<UnicodeString>& list,
                        const UnicodeString& delimiters, bool append) {
  // The units are read in place, and a token is made from them directly: the
  // names split here are short, and the accessors and the substring copy
  // cost more than the split itself. A bogus text has no buffer and no units.
  const char16_t* units = text.getBuffer();
  const int64_t length = units != nullptr ? text.length() : 0;
  // A delimiter set is a few units: looking a unit up in it directly costs far
  // less than a search call per unit. A surrogate is left to indexOf, which
  // does not take one half of a pair for a lone surrogate.
  const char16_t* set = delimiters.getBuffer();
  const char16_t* setEnd = set != nullptr ? set + delimiters.length() : nullptr;
  return tokenize(
      length, list, append,
      [&](int64_t i) {
        const char16_t c = units[i];
        if (U16_IS_SURROGATE(c)) return delimiters.indexOf(c) >= 0;
        return std::find(set, setEnd, c) != setEnd;
      },
      [&](int64_t start, int64_t count) { return UnicodeString(units + start, static_cast<int32_t>(count)); });
}

int64_t tokenizeString(const std::string& text, std::vector<std::string>& list,
                       const std::string& delimiters, bool append) {
  return tokenize(
      static_cast<int64_t>(text.size()), list, append,
      [&](int64_t i) { return delimiters.find(text[static_cast<size_t>(i)]) != std::string::npos; },
      [&](int64_t start, int64_t count) {
        return text.substr(static_cast<size_t>(start), static_cast<size_t>(count));
      });
}

bool typeKeyLess(const UnicodeString& a, const UnicodeString& b) {
  return a.caseCompare(b, U_FOLD_CASE_DEFAULT) < 0;
}

}  // namespace nlx
