/*
 * Checks and fills the MQPropertyValue records that callers pass: each setter stores its payload
 * and tags the value with the matching type, and asksFor lets readers reject a value before
 * anything is written.
 */
#include "platform/msgqueuing/property_values.h"

#include "platform/msgqueuing/wide_text.h"

namespace nlx::msgqueuing {

bool wellFormed(const MQProperties* properties) {
  return properties != nullptr && (properties->count == 0 || (properties->ids != nullptr && properties->values != nullptr));
}

bool asksFor(const MQPropertyValue& value, MQValueType type) {
  return value.type == MQ_TYPE_EMPTY || (value.type == type && type != MQ_TYPE_SERVICE_STRING);
}

void setByte(MQPropertyValue& value, std::uint8_t byte) {
  value.type = MQ_TYPE_BYTE;
  value.byteValue = byte;
}

void setUint32(MQPropertyValue& value, std::uint32_t number) {
  value.type = MQ_TYPE_UINT32;
  value.uint32Value = number;
}

void setUint64(MQPropertyValue& value, std::uint64_t number) {
  value.type = MQ_TYPE_UINT64;
  value.uint64Value = number;
}

void setServiceString(MQPropertyValue& value, std::u16string_view text) {
  // The copy is made before the type changes, so if allocation throws, the value keeps its old
  // type and contents.
  value.serviceString = newServiceString(text);
  value.type = MQ_TYPE_SERVICE_STRING;
}

void setEmpty(MQPropertyValue& value) { value.type = MQ_TYPE_EMPTY; }

}  // namespace nlx::msgqueuing
