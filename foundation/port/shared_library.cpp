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

// The directory of `path`, with its trailing "/"; empty when it has none.
std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The directory of the running program; empty when it cannot be told.
std::string programDirectory() {
  char path[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) return {};
  return directoryOf(std::string(path, static_cast<std::size_t>(length)));
}

// The directory of the shared object this code was linked into: a plug-in
// that a program loaded from elsewhere, or the program itself.
std::string ownObjectDirectory() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&ownObjectDirectory), &info) == 0 || info.dli_fname == nullptr) return {};
  return directoryOf(info.dli_fname);
}

// `file` beside the program, else beside the object holding this code, when
// it is a bare name found there; else `file`.
std::string fileToLoad(const std::string& file) {
  if (file.find('/') != std::string::npos) return file;
  for (const std::string& directory : {programDirectory(), ownObjectDirectory()}) {
    if (directory.empty()) continue;
    const std::string beside = directory + file;
    if (fileStatus(beside)) return beside;
  }
  return file;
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
