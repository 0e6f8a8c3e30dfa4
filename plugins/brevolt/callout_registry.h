#pragma once
// The callout registry: the scoring service of each attribute type id, as an
// HTTP output that keeps one connection open between score calls. initPlugin
// fills it, score reads it, and it empties when the plug-in is unloaded.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "sender/http_output.h"

namespace nlx::plugin {

// One registered scoring service. Its output keeps one connection, so one
// score call at a time uses it: the caller holds `lock` while it does.
struct Callout {
  explicit Callout(std::unique_ptr<OHTTP> httpOutput) : output(std::move(httpOutput)) {}

  std::mutex lock;
  const std::unique_ptr<OHTTP> output;
};

// Not locked: the engine never configures while it scores.
class CalloutRegistry {
 public:
  CalloutRegistry() = default;
  CalloutRegistry(const CalloutRegistry&) = delete;
  CalloutRegistry& operator=(const CalloutRegistry&) = delete;

  // Registers `output` for `typeId` and answers true; when the id has a
  // callout already, that one stays, `output` is deleted and false answered.
  bool add(int32_t typeId, std::unique_ptr<OHTTP> output);
  // The callout of `typeId`; null when none is registered.
  Callout* find(int32_t typeId) const;

 private:
  std::map<int32_t, std::unique_ptr<Callout>> callouts_;
};

}  // namespace nlx::plugin
