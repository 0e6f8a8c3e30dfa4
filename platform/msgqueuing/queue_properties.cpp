/*
 * Maps the queue properties that callers name onto the store's queue records, in both directions.
 * queuePropertyType says which ids exist and in what type, readQueueProperty writes one of them
 * from a QueueInfo, and readNewQueue turns a creation request into a QueueDefinition. Callers
 * check ids with queuePropertyType before reading, because readQueueProperty assumes a known id.
 */
#include "platform/msgqueuing/queue_properties.h"

#include <algorithm>
#include <limits>

#include "platform/msgqueuing/property_values.h"
#include "platform/msgqueuing/queue_names.h"
#include "platform/msgqueuing/wide_text.h"

namespace nlx::msgqueuing {

namespace {

// Queues of the service have no depth limit and take priority 3 when a
// message names none, the middle of the range 0 to 7.
constexpr int64_t kUnlimitedDepth = std::numeric_limits<int64_t>::max();
constexpr int32_t kDefaultPriority = 3;

// Divides toward zero and then clamps: 1500 ms gives 1, -500 ms gives 0, any negative time gives
// 0, and times past the 32-bit range give UINT32_MAX.
std::uint32_t secondsOf(int64_t milliseconds) {
  return static_cast<std::uint32_t>(std::clamp<int64_t>(milliseconds / 1000, 0, UINT32_MAX));
}

}  // namespace

std::optional<MQValueType> queuePropertyType(MQPropertyId id) {
  switch (id) {
    case PROPID_Q_INSTANCE:
    case PROPID_Q_PATHNAME:
    case PROPID_Q_LABEL: return MQ_TYPE_SERVICE_STRING;
    case PROPID_Q_CREATE_TIME:
    case PROPID_Q_MODIFY_TIME: return MQ_TYPE_UINT32;
    case PROPID_Q_TRANSACTION: return MQ_TYPE_BYTE;
    default: return std::nullopt;
  }
}

void readQueueProperty(const queuestore::QueueInfo& queue, MQPropertyId id, MQPropertyValue& value) {
  switch (id) {
    case PROPID_Q_INSTANCE: setServiceString(value, toUtf16(queue.instanceId)); break;
    case PROPID_Q_PATHNAME: setServiceString(value, toUtf16(queue.pathName)); break;
    case PROPID_Q_LABEL: setServiceString(value, toUtf16(queue.label)); break;
    case PROPID_Q_CREATE_TIME: setUint32(value, secondsOf(queue.createTimeMs)); break;
    case PROPID_Q_MODIFY_TIME: setUint32(value, secondsOf(queue.modifyTimeMs)); break;
    case PROPID_Q_TRANSACTION: setByte(value, queue.transactional ? MQ_TRANSACTIONAL : 0); break;
    default: setEmpty(value); break;
  }
}

HRESULT readNewQueue(const MQProperties& properties, queuestore::QueueDefinition& definition) {
  // These are set before the loop because no accepted property sets depth or priority.
  definition.maxDepth = kUnlimitedDepth;
  definition.defaultPriority = kDefaultPriority;
  bool hasPath = false;
  for (std::uint32_t i = 0; i < properties.count; ++i) {
    const MQPropertyValue& value = properties.values[i];
    // A repeated id overwrites the earlier value. Any error returns at once and leaves
    // `definition` partly filled.
    switch (properties.ids[i]) {
      case PROPID_Q_PATHNAME:
      case PROPID_Q_LABEL: {
        if (value.type != MQ_TYPE_WIDE_STRING) return MQ_ERROR_INVALID_PROPERTY;
        std::optional<std::string> text = toUtf8(value.wideString);
        if (!text) return properties.ids[i] == PROPID_Q_LABEL ? MQ_ERROR_INVALID_PROPERTY : MQ_ERROR_ILLEGAL_QUEUE_PATHNAME;
        if (properties.ids[i] == PROPID_Q_LABEL) {
          definition.label = std::move(*text);
        } else {
          definition.pathName = std::move(*text);
          hasPath = true;
        }
        break;
      }
      case PROPID_Q_TRANSACTION:
        // Values above MQ_TRANSACTIONAL are rejected; any accepted value other than
        // MQ_TRANSACTIONAL means not transactional.
        if (value.type != MQ_TYPE_BYTE || value.byteValue > MQ_TRANSACTIONAL) return MQ_ERROR_INVALID_PROPERTY;
        definition.transactional = value.byteValue == MQ_TRANSACTIONAL;
        break;
      default: return MQ_ERROR_INVALID_PROPERTY;
    }
  }
  // The path is checked only after the loop, so property order does not matter, and a bad label or
  // value type is reported before a bad path name.
  if (!hasPath) return MQ_ERROR_ILLEGAL_QUEUE_PATHNAME;
  if (const HRESULT result = checkPathName(definition.pathName); result != MQ_OK) return result;
  // The path name is the queue's name in the store, unique on the machine.
  definition.name = definition.pathName;
  return MQ_OK;
}

}  // namespace nlx::msgqueuing
