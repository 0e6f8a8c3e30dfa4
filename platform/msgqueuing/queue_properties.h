#pragma once
// The queue properties: read from a queue of the store for
// MQGetQueueProperties and the directory search, and read from the caller
// for MQCreateQueue.

#include <optional>

#include "platform/msgqueuing/msgqueuing.h"
#include "platform/queuestore/store_types.h"

namespace nlx::msgqueuing {

// The type in which queue property `id` is read: MQ_TYPE_SERVICE_STRING,
// MQ_TYPE_UINT32 or MQ_TYPE_BYTE; nothing for an id that is no queue property.
std::optional<MQValueType> queuePropertyType(MQPropertyId id);

// Sets `value` to property `id` of `queue`; `id` is one that
// queuePropertyType knows. Throws std::bad_alloc.
void readQueueProperty(const queuestore::QueueInfo& queue, MQPropertyId id, MQPropertyValue& value);

// Fills `definition` from the properties of a queue to create, which must
// be well formed: MQ_OK; MQ_ERROR_INVALID_PROPERTY for another property, a
// value of another type, or a label that is not UTF-16; for the path name,
// the results of checkPathName, and MQ_ERROR_ILLEGAL_QUEUE_PATHNAME when it
// is missing or not UTF-16.
HRESULT readNewQueue(const MQProperties& properties, queuestore::QueueDefinition& definition);

}  // namespace nlx::msgqueuing
