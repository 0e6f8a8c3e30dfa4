// The directory of the machine's queues: searching them by label, and
// turning an instance or a path name into a format name.

#include <algorithm>
#include <string>
#include <vector>

#include "platform/msgqueuing/msgqueuing.h"
#include "platform/msgqueuing/property_values.h"
#include "platform/msgqueuing/queue_names.h"
#include "platform/msgqueuing/queue_properties.h"
#include "platform/msgqueuing/service.h"
#include "platform/msgqueuing/wide_text.h"

namespace nlx::msgqueuing {

namespace {

// A search from MQLocateBegin: the queues found then, read out row by row on
// the search's own connection.
struct Search {
  // Opened at MQLocateBegin and used by every later call on this search, including the
  // injected-result lookups.
  std::unique_ptr<QueueStore> store;
  // Taken once at MQLocateBegin, so queues added or changed afterwards do not appear.
  std::vector<QueueInfo> rows;
  // Index of the first row not yet returned; it only grows.
  std::size_t nextRow = 0;
  std::vector<MQPropertyId> columns;
  std::string label;  // the label searched for, which names the search in the fault table
  // Held by MQLocateNext and MQLocateEnd so that calls on one search do not interleave.
  std::mutex mutex;
};

// A function-local static, built on first use and shared by every search.
HandleTable<Search, MQLocateHandle>& searches() {
  static HandleTable<Search, MQLocateHandle> table;
  return table;
}

// The labels that `restriction` asks for, each of which a queue must carry;
// nothing when it asks for anything else.
std::optional<std::vector<std::string>> labelsOf(const MQRestriction& restriction) {
  // An empty restriction leaves this list empty, which means every queue.
  std::vector<std::string> labels;
  for (std::uint32_t i = 0; i < restriction.count; ++i) {
    const MQPropertyRestriction& item = restriction.items[i];
    if (item.relation != MQ_RELATION_EQUAL || item.id != PROPID_Q_LABEL || item.value.type != MQ_TYPE_WIDE_STRING) {
      return std::nullopt;
    }
    std::optional<std::string> label = toUtf8(item.value.wideString);
    if (!label) return std::nullopt;
    labels.push_back(std::move(*label));
  }
  return labels;
}

// With no labels every queue is returned. Otherwise the store is asked for the first label, and
// any queue whose label differs from any requested label is dropped, so labels "a" and "b"
// together match nothing.
std::vector<QueueInfo> queuesWithLabels(QueueStore& store, const std::vector<std::string>& labels) {
  if (labels.empty()) return store.listQueues();
  std::vector<QueueInfo> queues = store.findQueuesByLabel(labels.front());
  std::erase_if(queues, [&](const QueueInfo& queue) {
    return std::any_of(labels.begin(), labels.end(), [&](const std::string& label) { return queue.label != label; });
  });
  return queues;
}

}  // namespace

}  // namespace nlx::msgqueuing

using namespace nlx::msgqueuing;

HRESULT MQLocateBegin(const MQRestriction* restriction, const MQColumnSet* columns, MQLocateHandle* locate) {
  return guarded([&] {
    // Checks run in this order. Null pointers give MQ_ERROR. Then an empty column set, an unknown
    // column, or a restriction other than label equality gives MQ_ERROR_INVALID_PROPERTY. `locate`
    // is written only on success.
    if (locate == nullptr || columns == nullptr || (restriction != nullptr && restriction->count > 0 &&
                                                    restriction->items == nullptr)) {
      return MQ_ERROR;
    }
    // Rejecting an empty column set also keeps the row width that MQLocateNext divides by above
    // zero.
    if (columns->count == 0 || columns->ids == nullptr) return MQ_ERROR_INVALID_PROPERTY;
    auto search = std::make_shared<Search>();
    search->columns.assign(columns->ids, columns->ids + columns->count);
    for (MQPropertyId id : search->columns) {
      if (!queuePropertyType(id)) return MQ_ERROR_INVALID_PROPERTY;
    }
    std::optional<std::vector<std::string>> labels =
        restriction != nullptr ? labelsOf(*restriction) : std::vector<std::string>{};
    if (!labels) return MQ_ERROR_INVALID_PROPERTY;
    // The first label names the search for injected results; it stays empty when no label was
    // asked for.
    if (!labels->empty()) search->label = labels->front();
    search->store = connectToStore();
    // An injected result ends the call before any rows are read or any handle is made.
    if (auto injected = injectedResult(*search->store, "MQLocateBegin", search->label, search->label)) return *injected;
    search->rows = queuesWithLabels(*search->store, *labels);
    *locate = searches().add(std::move(search));
    return MQ_OK;
  });
}

// `*count` comes in as the number of value slots and goes out as the number filled. Values are
// written row by row, one slot per column.
HRESULT MQLocateNext(MQLocateHandle locate, std::uint32_t* count, MQPropertyValue* values) {
  return guarded([&] {
    const std::shared_ptr<Search> search = searches().find(locate);
    if (search == nullptr) return MQ_ERROR_INVALID_HANDLE;
    // An unknown handle is reported before bad arguments.
    if (count == nullptr || (*count > 0 && values == nullptr)) return MQ_ERROR;
    std::lock_guard lock(search->mutex);
    if (auto injected = injectedResult(*search->store, "MQLocateNext", search->label, search->label)) return *injected;
    const std::size_t width = search->columns.size();
    // Only whole rows are returned: 3 columns with *count 7 give 2 rows and 6 values, and *count
    // is set to 6.
    const std::size_t rowsThatFit = *count / width;
    if (rowsThatFit == 0) return MQ_ERROR_RESULT_BUFFER_TOO_SMALL;
    // Once every row has been read this is 0, so the call succeeds with *count 0, which marks the
    // end. A count smaller than one row still fails first.
    const std::size_t rows = std::min(rowsThatFit, search->rows.size() - search->nextRow);
    for (std::size_t row = 0; row < rows; ++row) {
      const QueueInfo& queue = search->rows[search->nextRow + row];
      for (std::size_t column = 0; column < width; ++column) {
        readQueueProperty(queue, search->columns[column], values[row * width + column]);
      }
    }
    search->nextRow += rows;
    *count = static_cast<std::uint32_t>(rows * width);
    return MQ_OK;
  });
}

HRESULT MQLocateEnd(MQLocateHandle locate) {
  return guarded([&] {
    const std::shared_ptr<Search> search = searches().find(locate);
    if (search == nullptr) return MQ_ERROR_INVALID_HANDLE;
    {
      std::lock_guard lock(search->mutex);
      if (auto injected = injectedResult(*search->store, "MQLocateEnd", search->label, search->label)) return *injected;
    }
    // The lock has been released by now. If another call removed the handle meanwhile, the result
    // is MQ_ERROR_INVALID_HANDLE. The found shared_ptr keeps the search alive until this call
    // returns.
    return searches().remove(locate) ? MQ_OK : MQ_ERROR_INVALID_HANDLE;
  });
}

HRESULT MQInstanceToFormatName(const char16_t* instance, char16_t* formatName, std::uint32_t* length) {
  return guarded([&] {
    const std::optional<std::string> instanceId = toUtf8(instance);
    // Text that toUtf8 rejects gives MQ_ERROR.
    if (!instanceId) return MQ_ERROR;
    const std::unique_ptr<QueueStore> store = connectToStore();
    const QueueLookup found = findByInstance(*store, *instanceId);
    // Injection is consulted before the lookup result, so an injected result replaces a not-found
    // result.
    if (auto injected = injectedResult(*store, "MQInstanceToFormatName", found.queue)) return *injected;
    if (found.result != MQ_OK) return found.result;
    // The format name is built from the stored instance id, not from the caller's text.
    return copyToCallerBuffer(formatNameOf(found.queue.instanceId), formatName, length);
  });
}

HRESULT MQPathNameToFormatName(const char16_t* pathName, char16_t* formatName, std::uint32_t* length) {
  return guarded([&] {
    const std::optional<std::string> path = toUtf8(pathName);
    if (!path) return MQ_ERROR_ILLEGAL_QUEUE_PATHNAME;
    // The path is checked before any store connection is made.
    if (const HRESULT checked = checkPathName(*path); checked != MQ_OK) return checked;
    const std::unique_ptr<QueueStore> store = connectToStore();
    const std::optional<QueueInfo> queue = store->queue(*path);
    // For injection, a found queue is named by its label and a missing one by its path.
    const std::string_view label = queue ? std::string_view(queue->label) : std::string_view(*path);
    if (auto injected = injectedResult(*store, "MQPathNameToFormatName", label, *path)) return *injected;
    if (!queue) return MQ_ERROR_QUEUE_NOT_FOUND;
    return copyToCallerBuffer(formatNameOf(queue->instanceId), formatName, length);
  });
}
