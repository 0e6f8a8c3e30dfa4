#pragma once
// Reading and writing the property values that callers pass.

#include <cstdint>
#include <string_view>

#include "platform/msgqueuing/msgqueuing.h"

namespace nlx::msgqueuing {

// Whether `properties` can be read: not null, and with arrays when it has
// properties.
bool wellFormed(const MQProperties* properties);

// Whether `value`, as the caller passes it, asks for a value of `type`:
// MQ_TYPE_EMPTY always does, and so does `type` itself, except that texts
// the service allocates are asked for with MQ_TYPE_EMPTY only (a value that
// still holds one would otherwise be overwritten and lost).
bool asksFor(const MQPropertyValue& value, MQValueType type);

void setByte(MQPropertyValue& value, std::uint8_t byte);
void setUint32(MQPropertyValue& value, std::uint32_t number);
void setUint64(MQPropertyValue& value, std::uint64_t number);
// Allocates a copy of `text` for the caller. Throws std::bad_alloc.
void setServiceString(MQPropertyValue& value, std::u16string_view text);
void setEmpty(MQPropertyValue& value);

}  // namespace nlx::msgqueuing
