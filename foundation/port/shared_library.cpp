#include "foundation/port/shared_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "foundation/port/file_status.h"

namespace nlx {

namespace {

std::string loaderError() {
  const char* message = dlerror();
  return message != nullptr ? message : "unknown loader error";
}

// The directory of the running program, with its trailing "/"; empty when
// it cannot be told.
std::string programDirectory() {
  char path[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) return {};
  const std::string program(path, static_cast<std::size_t>(length));
  return program.substr(0, program.rfind('/') + 1);
}

// `file` beside the program when it is a bare name found there; else `file`.
std::string fileToLoad(const std::string& file) {
  if (file.find('/') != std::string::npos) return file;
  const std::string directory = programDirectory();
  if (directory.empty()) return file;
  const std::string beside = directory + file;
  return fileStatus(beside) ? beside : file;
}

}  // namespace

SharedLibrary::SharedLibrary(const std::string& file) {
  const std::string path = fileToLoad(file);
  errno = 0;
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const int error = errno;
    throw SharedLibraryError("cannot load " + file + ": " + loaderError(), error);
  }
}

SharedLibrary::~SharedLibrary() { dlclose(handle_); }

void* SharedLibrary::symbol(const char* name) const { return dlsym(handle_, name); }

}  // namespace nlx
