#pragma once
// Splits input that arrives in blocks into lines. The blocks come from a
// source the owner supplies: a file read with fread, or a descriptor that
// is waited on with poll so that a reader blocked on a pipe that stays open
// can still be stopped.
//
// A line is bounded: one longer than the limit is read through to its end,
// but its bytes are dropped as they come, and it comes out as one short
// record that says it was cut. So a line that never ends holds no more than
// the limit and one block, and the lines after it keep their numbers.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sender/record_limit.h"

namespace nlx {

class LineReader {
 public:
  enum class Status { Line, TooLong, EndOfInput, Interrupted };

  // Reads at most `size` bytes into `buffer`: the number read, 0 at the end
  // of the input (or after an error), -1 when it gave up waiting and the
  // reader should return Interrupted.
  using BlockSource = std::function<ssize_t(char* buffer, size_t size)>;

  // Lines of more than `maxLineBytes` bytes (the line feed not counted) are cut.
  LineReader(BlockSource source, size_t blockSize, size_t maxLineBytes = recordlimit::MAX_RECORD_BYTES);
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Reads up to the next line feed, which is not kept; the line holds every
  // byte before it, NUL bytes too. A last line without a line feed is a line
  // too. A line over the limit gives TooLong, and `line` holds its first
  // bytes (at most 200, not ending inside a UTF-8 character) followed by
  // "... [line of N bytes cut, the limit is M]": never a whole XML document.
  // After Interrupted the data read so far stays for the next call.
  Status readLine(std::string& line);
  // Whether readLine would answer without reading more: a whole line is
  // buffered, or the input has ended.
  bool lineWaiting() const;

  // Forgets everything read and not yet returned, and the end of the input:
  // the next line begins with what the source gives next.
  void restart();

  // The bytes read and kept for the line being read; never more than the
  // limit and one block.
  size_t heldBytes() const { return buffer_.size() - start_; }

 private:
  // Ends the cut line whose last byte before its end is at `end`.
  Status finishCut(std::string& line, size_t end);
  // Keeps the first bytes of the line being cut, for its record.
  void keepShownPart(size_t end);

  BlockSource source_;
  std::vector<char> block_;
  std::string buffer_;
  size_t start_ = 0;
  bool ended_ = false;
  size_t maxLineBytes_;
  // While a line is being cut: its bytes so far and the part that is shown.
  uint64_t cutLength_ = 0;
  std::string shown_;
};

// A block source over the descriptor `fd` that waits for data with poll in
// steps of `pollMillis` and gives up (-1) when `keepWaiting` answers false,
// which it asks before every read, so that data that keeps coming does not
// hide a stop.
LineReader::BlockSource pollingBlockSource(int fd, std::function<bool()> keepWaiting, int pollMillis = 50);

}  // namespace nlx
