#pragma once
// Splits input that arrives in blocks into lines. The blocks come from a
// source the owner supplies: a file read with fread, or a descriptor that
// is waited on with poll so that a reader blocked on a pipe that stays open
// can still be stopped.

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace nlx {

class LineReader {
 public:
  enum class Status { Line, EndOfInput, Interrupted };

  // Reads at most `size` bytes into `buffer`: the number read, 0 at the end
  // of the input (or after an error), -1 when it gave up waiting and the
  // reader should return Interrupted.
  using BlockSource = std::function<ssize_t(char* buffer, size_t size)>;

  LineReader(BlockSource source, size_t blockSize);
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Reads up to the next line feed, which is not kept; the line holds every
  // byte before it, NUL bytes too. A last line without a line feed is a line
  // too. After Interrupted the data read so far stays for the next call.
  Status readLine(std::string& line);
  // Whether readLine would answer without reading more: a whole line is
  // buffered, or the input has ended.
  bool lineWaiting() const;

 private:
  BlockSource source_;
  std::vector<char> block_;
  std::string buffer_;
  size_t start_ = 0;
  bool ended_ = false;
};

// A block source over the descriptor `fd` that waits for data with poll in
// steps of `pollMillis` and gives up (-1) when `keepWaiting` answers false.
LineReader::BlockSource pollingBlockSource(int fd, std::function<bool()> keepWaiting, int pollMillis = 50);

}  // namespace nlx
