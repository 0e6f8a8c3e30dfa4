// What the management side tells about a queue, and freeing what the
// service allocated.

#include <algorithm>
#include <optional>

#include "platform/msgqueuing/msgqueuing.h"
#include "platform/msgqueuing/property_values.h"
#include "platform/msgqueuing/queue_names.h"
#include "platform/msgqueuing/service.h"
#include "platform/msgqueuing/wide_text.h"

namespace nlx::msgqueuing {

namespace {

// Management properties are numbered 1 to 24; those without a value here
// are answered with none.
constexpr MQPropertyId kFirstManagementProperty = 1;
constexpr MQPropertyId kLastManagementProperty = 24;

// Every queue of the service is in the directory, on this machine, and
// reachable.
constexpr std::u16string_view kQueueType = u"PUBLIC";
constexpr std::u16string_view kQueueLocation = u"LOCAL";
constexpr std::u16string_view kQueueState = u"CONNECTED";

std::optional<MQValueType> managementPropertyType(MQPropertyId id) {
  switch (id) {
    case PROPID_MGMT_QUEUE_TYPE:
    case PROPID_MGMT_QUEUE_LOCATION:
    case PROPID_MGMT_QUEUE_STATE: return MQ_TYPE_SERVICE_STRING;
    case PROPID_MGMT_QUEUE_MESSAGE_COUNT:
    case PROPID_MGMT_QUEUE_USED_QUOTA: return MQ_TYPE_UINT32;
    default:
      if (id >= kFirstManagementProperty && id <= kLastManagementProperty) return MQ_TYPE_EMPTY;
      return std::nullopt;
  }
}

std::uint32_t clamped(int64_t value) { return static_cast<std::uint32_t>(std::clamp<int64_t>(value, 0, UINT32_MAX)); }

void readManagementProperty(const QueueInfo& queue, MQPropertyId id, MQPropertyValue& value) {
  switch (id) {
    case PROPID_MGMT_QUEUE_TYPE: setServiceString(value, kQueueType); break;
    case PROPID_MGMT_QUEUE_LOCATION: setServiceString(value, kQueueLocation); break;
    case PROPID_MGMT_QUEUE_STATE: setServiceString(value, kQueueState); break;
    // Every message the queue holds, those of transactions not yet over included.
    case PROPID_MGMT_QUEUE_MESSAGE_COUNT: setUint32(value, clamped(queue.depth)); break;
    case PROPID_MGMT_QUEUE_USED_QUOTA: setUint32(value, clamped(queue.bytesUsed)); break;
    default: setEmpty(value); break;
  }
}

}  // namespace

}  // namespace nlx::msgqueuing

using namespace nlx::msgqueuing;

HRESULT MQMgmtGetInfo(const char16_t* machine, const char16_t* objectName, MQProperties* properties) {
  return guarded([&] {
    if (!wellFormed(properties)) return MQ_ERROR;
    for (std::uint32_t i = 0; i < properties->count; ++i) {
      const std::optional<MQValueType> type = managementPropertyType(properties->ids[i]);
      if (!type || !asksFor(properties->values[i], *type)) return MQ_ERROR_INVALID_PROPERTY;
    }
    const std::optional<std::string> machineName = machine != nullptr ? toUtf8(machine) : std::string();
    if (!machineName || !isThisMachine(*machineName)) return MQ_ERROR_MACHINE_NOT_FOUND;
    const std::optional<std::string> object = toUtf8(objectName);
    const std::optional<std::string_view> formatName = object ? managedQueueFormatName(*object) : std::nullopt;
    if (!formatName) return MQ_ERROR;
    const std::unique_ptr<QueueStore> store = connectToStore();
    const QueueLookup found = findByFormatName(*store, *formatName);
    if (found.result == MQ_ERROR_ILLEGAL_FORMATNAME) return found.result;
    if (auto injected = injectedResult(*store, "MQMgmtGetInfo", found.queue)) return *injected;
    // A queue the management side does not know counts as inactive.
    if (found.result != MQ_OK) return MQ_ERROR;
    for (std::uint32_t i = 0; i < properties->count; ++i) {
      readManagementProperty(found.queue, properties->ids[i], properties->values[i]);
    }
    return MQ_OK;
  });
}

void MQFreeMemory(void* memory) { freeServiceMemory(memory); }
