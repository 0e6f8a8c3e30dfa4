// Creating, deleting, describing, opening and closing queues.

#include "platform/msgqueuing/msgqueuing.h"
#include "platform/msgqueuing/property_values.h"
#include "platform/msgqueuing/queue_names.h"
#include "platform/msgqueuing/queue_properties.h"
#include "platform/msgqueuing/service.h"
#include "platform/msgqueuing/wide_text.h"

using namespace nlx::msgqueuing;

HRESULT MQCreateQueue(const MQProperties* properties, char16_t* formatName, std::uint32_t* length) {
  return guarded([&] {
    // All input is checked and read before a store connection is made, so a malformed request
    // opens no connection.
    if (!wellFormed(properties) || formatName == nullptr || length == nullptr) return MQ_ERROR;
    nlx::queuestore::QueueDefinition definition;
    if (const HRESULT read = readNewQueue(*properties, definition); read != MQ_OK) return read;
    const std::unique_ptr<QueueStore> store = connectToStore();
    // A fault injected for the label or the path name is returned instead of creating the queue.
    if (auto injected = injectedResult(*store, "MQCreateQueue", definition.label, definition.pathName)) return *injected;
    if (const auto created = store->createQueue(definition); created != nlx::queuestore::Result::Ok) {
      return resultOf(created);
    }
    // The queue is there now, so a format name buffer that is too small is
    // told with the queue created all the same.
    const std::optional<QueueInfo> queue = store->queue(definition.name);
    if (!queue) return MQ_ERROR_QUEUE_NOT_FOUND;
    return copyToCallerBuffer(formatNameOf(queue->instanceId), formatName, length);
  });
}

HRESULT MQDeleteQueue(const char16_t* formatName) {
  return guarded([&] {
    const std::unique_ptr<QueueStore> store = connectToStore();
    const QueueLookup found = findByFormatName(*store, formatName);
    // A format name that cannot be parsed fails before fault injection. A queue that is only not
    // found still reaches injection, with an empty QueueInfo.
    if (found.result == MQ_ERROR_ILLEGAL_FORMATNAME) return found.result;
    if (auto injected = injectedResult(*store, "MQDeleteQueue", found.queue)) return *injected;
    if (found.result != MQ_OK) return found.result;
    const auto deleted = store->deleteQueue(found.queue.name, true);
    // A queue that vanishes between lookup and delete is reported as not found here, rather than
    // as the deletion that resultOf would report.
    if (deleted == nlx::queuestore::Result::QueueNotFound) return MQ_ERROR_QUEUE_NOT_FOUND;
    return resultOf(deleted);
  });
}

HRESULT MQGetQueueProperties(const char16_t* formatName, MQProperties* properties) {
  return guarded([&] {
    if (!wellFormed(properties)) return MQ_ERROR;
    // Every id and value is checked before the store is touched, so on MQ_ERROR_INVALID_PROPERTY
    // no value has been written.
    for (std::uint32_t i = 0; i < properties->count; ++i) {
      const std::optional<MQValueType> type = queuePropertyType(properties->ids[i]);
      if (!type || !asksFor(properties->values[i], *type)) return MQ_ERROR_INVALID_PROPERTY;
    }
    const std::unique_ptr<QueueStore> store = connectToStore();
    const QueueLookup found = findByFormatName(*store, formatName);
    if (found.result == MQ_ERROR_ILLEGAL_FORMATNAME) return found.result;
    if (auto injected = injectedResult(*store, "MQGetQueueProperties", found.queue)) return *injected;
    if (found.result != MQ_OK) return found.result;
    for (std::uint32_t i = 0; i < properties->count; ++i) {
      readQueueProperty(found.queue, properties->ids[i], properties->values[i]);
    }
    return MQ_OK;
  });
}

HRESULT MQOpenQueue(const char16_t* formatName, std::uint32_t access, std::uint32_t shareMode, MQQueueHandle* queue) {
  return guarded([&] {
    if (queue == nullptr || (access != MQ_SEND_ACCESS && access != MQ_RECEIVE_ACCESS) || shareMode != MQ_DENY_NONE) {
      return MQ_ERROR;
    }
    auto open = std::make_shared<OpenQueue>();
    // Each open queue keeps its own store connection for as long as its handle lives.
    open->store = connectToStore();
    QueueLookup found = findByFormatName(*open->store, formatName);
    if (found.result == MQ_ERROR_ILLEGAL_FORMATNAME) return found.result;
    if (auto injected = injectedResult(*open->store, "MQOpenQueue", found.queue)) return *injected;
    if (found.result != MQ_OK) return found.result;
    open->queue = std::move(found.queue);
    open->access = access;
    *queue = openQueues().add(std::move(open));
    return MQ_OK;
  });
}

HRESULT MQCloseQueue(MQQueueHandle queue) {
  return guarded([&] {
    // The shared pointer keeps the open queue alive even if another thread removes the same handle
    // meanwhile.
    const std::shared_ptr<OpenQueue> open = openQueues().find(queue);
    if (open == nullptr) return MQ_ERROR_INVALID_HANDLE;
    {
      // The lock is held only for the fault check, which it serialises with other holders of this
      // queue's mutex. An injected fault leaves the handle open.
      std::lock_guard lock(open->mutex);
      if (auto injected = injectedResult(*open->store, "MQCloseQueue", open->queue)) return *injected;
    }
    // Removal fails when a concurrent close removed the handle first, and that is reported as an
    // invalid handle.
    if (!openQueues().remove(queue)) return MQ_ERROR_INVALID_HANDLE;
    // Cursors made on this handle are dropped with it, so none outlives its queue.
    cursors().removeIf([&](const Cursor& cursor) { return cursor.queueHandle == queue; });
    return MQ_OK;
  });
}
