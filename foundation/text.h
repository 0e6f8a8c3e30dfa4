#pragma once
// Free functions over the system's text: trimming, printf-style formatting,
// lenient number parsing, tokenising, conversions and the case-insensitive
// key order of maps keyed by user-given names.
//
// The variadic formatters are templates that accept only scalars and
// pointers: a C vararg that is a class object (a UnicodeString, a
// std::string) is undefined behaviour, so it is refused at compile time.
// Pass terminatedText(text) for "%S" and str.c_str() for "%s".

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <unicode/umachine.h>
#include <unicode/unistr.h>

#include "foundation/control_characters.h"

namespace nlx {

using icu::UnicodeString;

namespace detail {

template <class T>
inline constexpr bool kIsCVarArg = std::is_arithmetic_v<T> || std::is_enum_v<T> ||
                                   std::is_pointer_v<T> || std::is_null_pointer_v<T>;

template <class... Args>
constexpr void checkCVarArgs() {
  static_assert((kIsCVarArg<std::decay_t<Args>> && ...),
                "printf-style arguments must be scalars or pointers: pass "
                "terminatedText(text) for %S and c_str() for %s");
}

int32_t formatUStringC(UnicodeString& out, const UChar* format, ...);
int32_t formatUStringAC(UnicodeString& out, const char* format, ...);
int32_t formatStringC(std::string& out, const char* format, ...);

}  // namespace detail

// ---- Trimming. Each modifies its argument and returns the number of units removed.

int32_t stripLeadingChar(UnicodeString& text, UChar c);
int32_t stripTrailingChar(UnicodeString& text, UChar c);
// Trailing TAB, LF, FF, CR and space.
int32_t stripTrailingBlanks(UnicodeString& text);
// Trailing TAB, LF, CR and space.
int32_t trimTrailing(std::string& text);
// Leading TAB and space, then trailing TAB, LF, CR and space.
int32_t trimString(std::string& text);

// ---- Formatting.

// Replaces `out` by the text formatted in the dialect of ICU's u_vsnprintf_u
// ("%S" a NUL-terminated UTF-16 text, "%s" a narrow text). Returns its length;
// when the formatter reports a failure, `out` is empty and 0 is returned.
int32_t vformatUString(UnicodeString& out, const UChar* format, va_list args);

template <class... Args>
int32_t formatUString(UnicodeString& out, const UChar* format, Args... args) {
  detail::checkCVarArgs<Args...>();
  return detail::formatUStringC(out, format, args...);
}

// As formatUString, with the format in the default code page.
template <class... Args>
int32_t formatUStringA(UnicodeString& out, const char* format, Args... args) {
  detail::checkCVarArgs<Args...>();
  return detail::formatUStringAC(out, format, args...);
}

// Replaces `out` by the text formatted with the platform's vsnprintf and
// returns its length; on an encoding error `out` is empty and 0 is returned.
int32_t formatStringV(std::string& out, const char* format, va_list args);

template <class... Args>
int32_t formatString(std::string& out, const char* format, Args... args) {
  detail::checkCVarArgs<Args...>();
  return detail::formatStringC(out, format, args...);
}

// "%d" of `value` with "0" put in front until it is `width` characters long.
void formatZeroPadded(std::string& out, int32_t value, int32_t width);
UnicodeString toUString(int32_t value);

// The NUL-terminated buffer of `text`, valid while the text is unchanged.
const UChar* terminatedText(const UnicodeString& text);

// ---- Lenient number parsing: never fails, returns what was read before the
// first unexpected unit. Digits of any script count; overflow wraps around.

int32_t parseInt(const UnicodeString& text);
int64_t parseInt64(const UnicodeString& text);
uint32_t parseUnsigned(const UnicodeString& text);
double parseDouble(const UnicodeString& text);

// True when every code unit is a decimal digit of any script (true when empty).
bool isAllDigits(const UnicodeString& text);
// True when every code unit is at most 127 (true when empty).
bool isAllAscii(const UnicodeString& text);

// ---- Conversions.

// The text in the default code page; unmappable characters become the
// converter's substitution character.
std::string toStdString(const UnicodeString& text);
std::string toNarrowString(const UnicodeString& text);
// The text in UTF-8. Throws NLX_Exception with ICU's error name as its text
// when the text cannot be converted (an unpaired surrogate).
std::string toUtf8String(const UnicodeString& text);
// Upper-cases every byte with the standard toupper.
void toUpper(std::string& text);
// The text fit for one log line, its control characters (C1 among them)
// escaped as escapeControlCharacters of control_characters.h shows them in
// narrow text: the text unchanged when it holds no control character.
UnicodeString escapeControlCharacters(const UnicodeString& text);
// The length of the longest start of `text` of at most `maxBytes` bytes that
// does not end inside a UTF-8 character.
size_t utf8PrefixLength(std::string_view text, size_t maxBytes);

// ---- Tokenising: runs of delimiter units separate like one, and no empty
// elements are produced. Unless `append`, the list is emptied first.
// Returns the size of the list afterwards.

int64_t tokenizeUString(const UnicodeString& text, std::vector<UnicodeString>& list,
                        const UnicodeString& delimiters, bool append);
int64_t tokenizeString(const std::string& text, std::vector<std::string>& list,
                       const std::string& delimiters, bool append);

// ---- Comparison.

// Case-insensitive order (default case folding, then code units).
bool typeKeyLess(const UnicodeString& a, const UnicodeString& b);

// A comparator for maps keyed by user-given names.
struct TypeKeyLess {
  bool operator()(const UnicodeString& a, const UnicodeString& b) const { return typeKeyLess(a, b); }
};

}  // namespace nlx
