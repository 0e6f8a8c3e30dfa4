/*
 * Converts texts between the caller's NUL-terminated UTF-16 and the store's UTF-8 with ICU,
 * measuring each result first and then filling a buffer of that size. Texts reach callers either
 * in memory from malloc, released with free, or copied into a buffer the caller sized.
 */
#include "platform/msgqueuing/wide_text.h"

#include <unicode/ustring.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace nlx::msgqueuing {

std::optional<std::string> toUtf8(const char16_t* text) {
  if (text == nullptr) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  // A null destination of capacity 0 only measures, and -1 makes ICU read up to the NUL. Any
  // non-empty text reports U_BUFFER_OVERFLOW_ERROR here, which is expected and not a failure.
  u_strToUTF8(nullptr, 0, &length, text, -1, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
  std::string utf8(static_cast<std::size_t>(length), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(utf8.data(), length, nullptr, text, -1, &status);
  // The terminator has no room in `utf8`; ICU says so with a warning only.
  if (U_FAILURE(status)) return std::nullopt;
  return utf8;
}

std::u16string toUtf16(std::string_view text) {
  if (text.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  const auto size = static_cast<int32_t>(text.size());
  // The measuring pass already counts ill-formed bytes as U+FFFD in `length`, so the second pass
  // fills exactly that many units.
  u_strFromUTF8WithSub(nullptr, 0, &length, text.data(), size, 0xFFFD, nullptr, &status);
  std::u16string utf16(static_cast<std::size_t>(length), u'\0');
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(utf16.data(), length, nullptr, text.data(), size, 0xFFFD, nullptr, &status);
  // With substitution nothing but a text beyond 2 GiB could fail, and the
  // store holds none.
  if (U_FAILURE(status)) utf16.clear();
  return utf16;
}

char16_t* newServiceString(std::u16string_view text) {
  auto* copy = static_cast<char16_t*>(std::malloc((text.size() + 1) * sizeof(char16_t)));
  if (copy == nullptr) throw std::bad_alloc();
  std::memcpy(copy, text.data(), text.size() * sizeof(char16_t));
  copy[text.size()] = u'\0';
  return copy;
}

void freeServiceMemory(void* memory) { std::free(memory); }

HRESULT copyToCallerBuffer(std::u16string_view text, char16_t* buffer, std::uint32_t* length) {
  if (buffer == nullptr || length == nullptr) return MQ_ERROR;
  const std::size_t needed = text.size() + 1;
  // For example, five units need 6 with the terminator. With `*length` 5 the caller gets 6 back
  // and the buffer is left untouched.
  if (needed > *length) {
    *length = static_cast<std::uint32_t>(needed);
    return MQ_ERROR_USER_BUFFER_TOO_SMALL;
  }
  std::memcpy(buffer, text.data(), text.size() * sizeof(char16_t));
  buffer[text.size()] = u'\0';
  *length = static_cast<std::uint32_t>(needed);
  return MQ_OK;
}

}  // namespace nlx::msgqueuing
