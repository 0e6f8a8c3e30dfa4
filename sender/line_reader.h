#pragma once
// Reads lines from a file descriptor in large blocks. While no data is
// there it waits in short steps and asks the caller whether to keep
// waiting, so that a reader blocked on a pipe that stays open can still be
// stopped.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace nlx {

class LineReader {
 public:
  enum class Status { Line, EndOfInput, Interrupted };

  explicit LineReader(int fd, size_t blockSize = 64 * 1024);
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Reads up to the next line feed, which is not kept. A last line without
  // a line feed is a line too. `keepWaiting` is asked every `pollMillis`
  // while no data arrives; when it answers false, Interrupted is returned
  // and the data read so far stays buffered for the next call.
  Status readLine(std::string& line, const std::function<bool()>& keepWaiting, int pollMillis = 50);

 private:
  // Reads one more block into the buffer: false at the end of input.
  bool fill(const std::function<bool()>& keepWaiting, int pollMillis, bool& interrupted);

  int fd_;
  std::vector<char> block_;
  std::string buffer_;
  size_t start_ = 0;
  bool ended_ = false;
};

}  // namespace nlx
