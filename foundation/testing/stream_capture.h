#pragma once
// Catches what the process writes to standard output or standard error, for
// tests of what is printed there.

#include <unistd.h>

#include <cstdio>
#include <string>

namespace nlx::testing {

// Sends what the process writes to `stream` into a temporary file until take().
class StreamCapture {
 public:
  explicit StreamCapture(std::FILE* stream) : stream_(stream), fd_(fileno(stream)) {
    std::fflush(stream_);
    saved_ = ::dup(fd_);
    file_ = std::tmpfile();
    ::dup2(fileno(file_), fd_);
  }
  ~StreamCapture() { take(); }
  StreamCapture(const StreamCapture&) = delete;
  StreamCapture& operator=(const StreamCapture&) = delete;

  // Restores the stream and returns what was written to it.
  std::string take() {
    if (saved_ < 0) return {};
    std::fflush(stream_);
    ::dup2(saved_, fd_);
    ::close(saved_);
    saved_ = -1;
    std::string text;
    std::rewind(file_);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) text.append(buffer, n);
    std::fclose(file_);
    return text;
  }

 private:
  std::FILE* stream_;
  int fd_;
  int saved_ = -1;
  std::FILE* file_ = nullptr;
};

}  // namespace nlx::testing
