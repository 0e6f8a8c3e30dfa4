/*
 * Keeps at most one callout per type id: add refuses a repeated id and leaves the first callout in
 * force, and find returns null for an unregistered id.
 */
#include "plugins/brevolt/callout_registry.h"

namespace nlx::plugin {

bool CalloutRegistry::add(int32_t typeId, std::unique_ptr<OHTTP> output) {
  if (callouts_.count(typeId) != 0) return false;
  callouts_.emplace(typeId, std::make_unique<Callout>(std::move(output)));
  return true;
}

Callout* CalloutRegistry::find(int32_t typeId) const {
  const auto found = callouts_.find(typeId);
  return found != callouts_.end() ? found->second.get() : nullptr;
}

}  // namespace nlx::plugin
