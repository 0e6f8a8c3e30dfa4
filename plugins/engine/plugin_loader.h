#pragma once
// What the engine knows of a plug-in: a shared object loaded by file name
// whose three entry points are found by name. Used by the engine stand-in
// program, the plug-in tests and the benchmark.

#include <cstdint>
#include <stdexcept>
#include <string>

#include "plugins/common/exports.h"

namespace nlx::plugin {

// The answer of one `score` call.
struct ScoreAnswer {
  int code = 0;
  std::string reply;  // the buffer up to its first NUL
};

class LoadedPlugin {
 public:
  // Loads the shared object at `path` (dlopen, RTLD_NOW | RTLD_LOCAL) and
  // finds getVersion, initPlugin and score. Throws std::runtime_error with
  // the loader's message when the object or one entry point is missing.
  explicit LoadedPlugin(const std::string& path);
  LoadedPlugin(const LoadedPlugin&) = delete;
  LoadedPlugin& operator=(const LoadedPlugin&) = delete;
  // Unloads the shared object.
  ~LoadedPlugin();

  std::string version() const;
  // Calls initPlugin with `config`; `errorText` receives what it wrote.
  int initPlugin(const std::string& config, std::string& errorText) const;
  // Calls score with the three documents and a reply buffer of `replySize` bytes.
  ScoreAnswer score(const std::string& parameters, const std::string& inbound, const std::string& matched,
                    uint32_t replySize = 4096) const;

  // The raw entry point, for callers that manage buffers themselves.
  ScoreFunction scoreFunction() const { return score_; }

 private:
  void* handle_ = nullptr;
  GetVersionFunction getVersion_ = nullptr;
  InitPluginFunction initPlugin_ = nullptr;
  ScoreFunction score_ = nullptr;
};

}  // namespace nlx::plugin
