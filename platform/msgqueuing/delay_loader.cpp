/*
 * Looks up service functions lazily. The first call of serviceFunction loads the file that
 * $NLX_MSGQUEUING_LIBRARY names, or kServiceLibraryName, under a mutex and keeps it behind a
 * static pointer that is never freed. Load failures and lookup failures become DelayLoadError
 * codes.
 */
#include "platform/msgqueuing/delay_loader.h"

#include <cstdlib>
#include <mutex>
#include <string>

#include "foundation/port/shared_library.h"
#include "platform/msgqueuing/delay_load_error.h"

namespace nlx::msgqueuing {

const char* const kServiceLibraryName = "libmsgqueuing.so";

namespace {

std::string libraryFile() {
  const char* chosen = std::getenv("NLX_MSGQUEUING_LIBRARY");
  // An empty setting counts as unset.
  return chosen != nullptr && *chosen != '\0' ? chosen : kServiceLibraryName;
}

}  // namespace

void* serviceFunction(const char* name) {
  static std::mutex mutex;
  // Never unloaded: see the header.
  static SharedLibrary* library = nullptr;
  std::lock_guard lock(mutex);
  if (library == nullptr) {
    try {
      library = new SharedLibrary(libraryFile());
    } catch (const SharedLibraryError& error) {
      throw DelayLoadError(kModuleNotFound, error.what());
    }
  }
  void* function = library->symbol(name);
  if (function == nullptr) {
    throw DelayLoadError(kProcedureNotFound, std::string("the message-queuing library has no function ") + name);
  }
  return function;
}

}  // namespace nlx::msgqueuing
