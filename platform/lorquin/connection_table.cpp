/*
 * Keeps a process-wide table that maps integer handles to queue connections, and a record for each
 * connected manager with a count of its connections and a lazily opened store used to look up
 * injected faults. mutex_ guards the handles and managersMutex_ guards the manager records. add
 * and remove take them in that order, and the fault lookup takes only managersMutex_.
 */
#include "platform/lorquin/connection_table.h"

namespace nlx::lorquin {

ConnectionTable& ConnectionTable::instance() {
  static ConnectionTable table;
  return table;
}

int32_t ConnectionTable::add(std::shared_ptr<QueueConnection> connection) {
  const std::string manager = connection->managerName();
  std::lock_guard lock(mutex_);
  const int32_t handle = connections_.add(std::move(connection));
  std::lock_guard managersLock(managersMutex_);
  ++managers_[manager].users;
  return handle;
}

std::shared_ptr<QueueConnection> ConnectionTable::find(int32_t handle) {
  std::lock_guard lock(mutex_);
  const auto* connection = connections_.find(handle);
  return connection == nullptr ? nullptr : *connection;
}

std::shared_ptr<QueueConnection> ConnectionTable::remove(int32_t handle) {
  std::shared_ptr<QueueConnection> removed;
  std::unique_ptr<queuestore::QueueStore> unusedFaultTable;  // closed after the locks are given back
  std::lock_guard lock(mutex_);
  if (!connections_.remove(handle, removed)) return nullptr;
  std::lock_guard managersLock(managersMutex_);
  auto manager = managers_.find(removed->managerName());
  // A manager's record goes with its last connection. Its fault store is moved into a local first,
  // so it closes only after both locks are released.
  if (manager != managers_.end() && --manager->second.users == 0) {
    unusedFaultTable = std::move(manager->second.faultTable);
    managers_.erase(manager);
  }
  return removed;
}

// Returns the first fault found, walking the managers in map order. A store that throws is dropped
// and skipped, and the lookup goes on with the next manager.
std::optional<int32_t> ConnectionTable::faultOfConnectedManagers(std::string_view entry) {
  std::lock_guard lock(managersMutex_);
  for (auto& [name, manager] : managers_) {
    try {
      if (!manager.faultTable) {
        manager.faultTable = std::make_unique<queuestore::QueueStore>(queuestore::StoreAddress::manager(name));
      }
      if (auto fault = manager.faultTable->faultFor(entry, "")) return fault;
    } catch (const queuestore::StoreError&) {
      // These calls need no store: one that cannot be read injects nothing.
      // It is opened afresh next time.
      manager.faultTable.reset();
    }
  }
  return std::nullopt;
}

}  // namespace nlx::lorquin
