#pragma once
// Texts at the service's edge: callers pass NUL-terminated UTF-16, the queue
// store keeps UTF-8, and texts the service hands out are allocated here and
// freed by the caller with MQFreeMemory.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/msgqueuing/msgqueuing.h"

namespace nlx::msgqueuing {

// `text` in UTF-8; nothing when it is null or not well-formed UTF-16.
std::optional<std::string> toUtf8(const char16_t* text);
// `text` in UTF-16; ill-formed bytes become U+FFFD.
std::u16string toUtf16(std::string_view text);

// A NUL-terminated copy of `text` that MQFreeMemory frees. Throws
// std::bad_alloc.
char16_t* newServiceString(std::u16string_view text);
// Frees what newServiceString allocated; null is ignored.
void freeServiceMemory(void* memory);

// Copies `text` and its terminator into `buffer`, which has room for
// `*length` units, and sets `*length` to the units written. When it does not
// fit, writes nothing and answers MQ_ERROR_USER_BUFFER_TOO_SMALL with the
// units needed in `*length`. MQ_ERROR when `buffer` or `length` is null.
HRESULT copyToCallerBuffer(std::u16string_view text, char16_t* buffer, std::uint32_t* length);

}  // namespace nlx::msgqueuing
