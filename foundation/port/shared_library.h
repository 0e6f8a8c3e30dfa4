#pragma once
// A shared object loaded into the process by file name, and the addresses of
// what it exports. A bare file name is looked for beside the program first,
// as the programs' RUNPATH $ORIGIN asks, then beside the shared object this
// code is part of (a plug-in finds what it ships with), then on the loader's
// search path.
// The first step is taken here rather than left to the loader, because a
// sanitizer that intercepts dlopen makes the loader search with its own
// RUNPATH instead of the program's.

#include <stdexcept>
#include <string>

namespace nlx {

// A shared object could not be loaded; the text names the file and gives the
// loader's reason.
class SharedLibraryError : public std::runtime_error {
 public:
  SharedLibraryError(const std::string& what, int errorNumber) : std::runtime_error(what), errorNumber_(errorNumber) {}

  // The system's error number at the failure (errno; 0 when the loader set none).
  int errorNumber() const { return errorNumber_; }

 private:
  int errorNumber_;
};

class SharedLibrary {
 public:
  // Loads `file` with every symbol bound at once and kept local to it.
  // Throws SharedLibraryError when it cannot be loaded.
  explicit SharedLibrary(const std::string& file);
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;
  // Unloads the shared object; what was taken from it must no longer be used.
  ~SharedLibrary();

  // The address of the exported symbol `name`; nullptr when there is none.
  void* symbol(const char* name) const;

 private:
  void* handle_;
};

}  // namespace nlx
