#pragma once
// Loads the service's shared object on first use, as a delay-loaded library
// is loaded, and finds its functions by name. The library stays loaded until
// the process ends, because callers keep what it handed out (transactions,
// allocated texts) for as long as they like.

namespace nlx::msgqueuing {

// The file name loaded when $NLX_MSGQUEUING_LIBRARY names no other file; a
// program finds it beside itself.
extern const char* const kServiceLibraryName;

// The address of the service function `name`, loading the library first
// when it is not loaded yet. Throws DelayLoadError: kModuleNotFound when the
// library cannot be loaded (the next call tries again), kProcedureNotFound
// when it has no function of that name.
void* serviceFunction(const char* name);

}  // namespace nlx::msgqueuing
