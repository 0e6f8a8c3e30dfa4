#pragma once
// The connections of this process by handle, and the fault tables of the
// managers they lead to, for the calls that name no manager of their own.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/lorquin/handle_map.h"
#include "platform/lorquin/queue_connection.h"

namespace nlx::lorquin {

class ConnectionTable {
 public:
  // The one table of the loaded library.
  static ConnectionTable& instance();

  // Keeps `connection` under a new handle.
  int32_t add(std::shared_ptr<QueueConnection> connection);
  // The connection of `handle`; null when there is none.
  std::shared_ptr<QueueConnection> find(int32_t handle);
  // Takes the connection of `handle` out; null when there is none.
  std::shared_ptr<QueueConnection> remove(int32_t handle);

  // The reason injected for entry point `entry` (on no queue) in the fault
  // table of any manager that this process holds a connection to, each
  // manager asked once, in name order. None while there is no connection; a
  // fault table that cannot be read has none.
  std::optional<int32_t> faultOfConnectedManagers(std::string_view entry);

 private:
  // A manager that connections lead to, with a store connection of its own
  // for fault lookups, so that they never wait for a connection in use.
  struct Manager {
    int users = 0;
    std::unique_ptr<queuestore::QueueStore> faultTable;
  };

  std::mutex mutex_;
  HandleMap<std::shared_ptr<QueueConnection>> connections_;
  std::mutex managersMutex_;  // taken after mutex_ when both are needed
  std::map<std::string, Manager> managers_;
};

}  // namespace nlx::lorquin
