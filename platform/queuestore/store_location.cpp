#include "platform/queuestore/store_location.h"

#include <stdexcept>

namespace nlx::queuestore {

const char* const kDefaultManagerName = "DEFAULT";

StoreAddress StoreAddress::manager(const std::string& name) {
  return StoreAddress(false, name.empty() ? kDefaultManagerName : name);
}

StoreAddress StoreAddress::messageQueuing() { return StoreAddress(true, ""); }

std::string StoreAddress::fileName() const { throw std::logic_error("not built yet"); }

std::string queueDirectory() { throw std::logic_error("not built yet"); }

std::vector<std::string> listManagers(const std::string&) { throw std::logic_error("not built yet"); }

}  // namespace nlx::queuestore
