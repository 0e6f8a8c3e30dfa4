/*
 * Opens a plug-in's shared object with dlopen and looks up getVersion, initPlugin and score by
 * name. The wrapper methods pass the caller's strings to those entry points as pointer and length,
 * and read back their text through zero-filled buffers. The constructor either finds all three
 * entry points or closes the object and throws; the destructor closes it.
 */
#include "plugins/engine/plugin_loader.h"

#include <dlfcn.h>

#include <vector>

namespace nlx::plugin {

namespace {

std::string loaderError() {
  const char* message = dlerror();
  return message != nullptr ? message : "unknown loader error";
}

template <class Function>
Function entryPoint(void* handle, const char* name) {
  // Clears any earlier loader error so that loaderError reports this lookup's own failure.
  dlerror();
  void* address = dlsym(handle, name);
  if (address == nullptr) throw std::runtime_error(std::string("no entry point ") + name + ": " + loaderError());
  return reinterpret_cast<Function>(address);
}

// The engine's error text buffer has no size; the plug-ins write short texts.
constexpr std::size_t kErrorTextBytes = 4096;

}  // namespace

LoadedPlugin::LoadedPlugin(const std::string& path) {
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) throw std::runtime_error("cannot load " + path + ": " + loaderError());
  try {
    getVersion_ = entryPoint<GetVersionFunction>(handle_, "getVersion");
    initPlugin_ = entryPoint<InitPluginFunction>(handle_, "initPlugin");
    score_ = entryPoint<ScoreFunction>(handle_, "score");
  } catch (...) {
    // The destructor does not run when the constructor throws, so the handle is closed here.
    dlclose(handle_);
    throw;
  }
}

LoadedPlugin::~LoadedPlugin() { dlclose(handle_); }

std::string LoadedPlugin::version() const {
  const char* text = getVersion_();
  return text != nullptr ? text : "";
}

int LoadedPlugin::initPlugin(const std::string& config, std::string& errorText) const {
  std::vector<char> buffer(kErrorTextBytes, '\0');
  const int code = initPlugin_(config.data(), static_cast<uint32_t>(config.size()), buffer.data());
  // Keeps the text terminated even when the plug-in filled every byte.
  buffer.back() = '\0';
  errorText = buffer.data();
  return code;
}

ScoreAnswer LoadedPlugin::score(const std::string& parameters, const std::string& inbound,
                                const std::string& matched, uint32_t replySize) const {
  // One byte past replySize is never handed to the plug-in and stays NUL: with replySize 4096 the
  // buffer is 4097 bytes, so the reply is at most 4096 bytes.
  std::vector<char> buffer(replySize + std::size_t{1}, '\0');
  ScoreAnswer answer;
  answer.code = score_(parameters.data(), static_cast<uint32_t>(parameters.size()), inbound.data(),
                       static_cast<uint32_t>(inbound.size()), matched.data(), static_cast<uint32_t>(matched.size()),
                       buffer.data(), replySize);
  answer.reply = buffer.data();
  return answer;
}

}  // namespace nlx::plugin
