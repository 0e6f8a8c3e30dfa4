/*
 * Splits blocks from a caller-supplied source into lines, cutting any line longer than the limit
 * into one short record. readLine scans buffer_ from start_ for a line feed and asks the source
 * for another block only when none is found. The consumed head is erased before each read.
 * cutLength_ and shown_ carry a line being cut across blocks and across Interrupted returns until
 * finishCut emits it. pollingBlockSource adapts a descriptor into such a source.
 */
#include "sender/line_reader.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "foundation/text.h"
#include "sender/record_limit.h"

namespace nlx {


// A zero block size would ask the source for zero bytes, which would read as the end of the input.
LineReader::LineReader(BlockSource source, size_t blockSize, size_t maxLineBytes)
    : source_(std::move(source)), block_(blockSize > 0 ? blockSize : 1), maxLineBytes_(maxLineBytes) {}

LineReader::Status LineReader::readLine(std::string& line) {
  size_t searchFrom = start_;
  for (;;) {
    // searchFrom skips bytes already scanned, so each byte is searched once.
    const size_t end = buffer_.find('\n', searchFrom);
    if (end != std::string::npos) {
      // With limit 8, "123456789\n" gives end - start_ = 9, so it is cut.
      if (cutLength_ > 0 || end - start_ > maxLineBytes_) {
        const Status status = finishCut(line, end);
        start_ = end + 1;
        return status;
      }
      line.assign(buffer_, start_, end - start_);
      start_ = end + 1;
      return Status::Line;
    }
    searchFrom = buffer_.size();
    if (ended_) {
      if (cutLength_ > 0 || buffer_.size() - start_ > maxLineBytes_) {
        const Status status = finishCut(line, buffer_.size());
        start_ = buffer_.size();
        return status;
      }
      if (start_ == buffer_.size()) return Status::EndOfInput;
      line.assign(buffer_, start_, std::string::npos);
      start_ = buffer_.size();
      return Status::Line;
    }
    // Dropping what is held keeps memory within the limit plus one block. The shown prefix is
    // taken only when the cut begins.
    if (cutLength_ > 0 || buffer_.size() - start_ > maxLineBytes_) {
      // The line is too long: what it holds so far is counted and dropped.
      if (cutLength_ == 0) keepShownPart(buffer_.size());
      cutLength_ += buffer_.size() - start_;
      buffer_.clear();
      start_ = 0;
      searchFrom = 0;
    }
    // Keep the unread tail only; the consumed head goes before reading more.
    if (start_ > 0) {
      buffer_.erase(0, start_);
      searchFrom -= start_;
      start_ = 0;
    }
    const ssize_t n = source_(block_.data(), block_.size());
    // Buffer and cut state stay as they are, so the next call resumes the same line.
    if (n < 0) return Status::Interrupted;
    if (n == 0) {
      ended_ = true;
    } else {
      buffer_.append(block_.data(), static_cast<size_t>(n));
    }
  }
}

bool LineReader::lineWaiting() const {
  return ended_ || buffer_.find('\n', start_) != std::string::npos;
}

void LineReader::restart() {
  buffer_.clear();
  start_ = 0;
  ended_ = false;
  cutLength_ = 0;
  shown_.clear();
}

void LineReader::keepShownPart(size_t end) {
  const size_t available = end - start_;
  // With limit 8, "abcdefg\xC3\xA9" keeps 7 bytes rather than splitting the character.
  const size_t length =
      utf8PrefixLength(std::string_view(buffer_).substr(start_, available), std::min(recordlimit::SHOWN_CUT_BYTES, maxLineBytes_));
  shown_.assign(buffer_, start_, length);
}

LineReader::Status LineReader::finishCut(std::string& line, size_t end) {
  if (cutLength_ == 0) keepShownPart(end);
  // The length counts the dropped bytes too, so 30 x's report 30.
  cutLength_ += end - start_;
  line = recordlimit::cutRecordText(shown_, cutLength_, maxLineBytes_, "line");
  cutLength_ = 0;
  shown_.clear();
  return Status::TooLong;
}

LineReader::BlockSource pollingBlockSource(int fd, std::function<bool()> keepWaiting, int pollMillis) {
  return [fd, keepWaiting = std::move(keepWaiting), pollMillis](char* buffer, size_t size) -> ssize_t {
    for (;;) {
      // It is asked before every poll, so steady data cannot hide a stop.
      if (keepWaiting && !keepWaiting()) return -1;
      pollfd descriptor{fd, POLLIN, 0};
      const int ready = ::poll(&descriptor, 1, pollMillis);
      // A poll error other than EINTR is reported as the end of the input.
      if (ready < 0 && errno != EINTR) return 0;
      if (ready <= 0) continue;
      const ssize_t n = ::read(fd, buffer, size);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return 0;
      }
      return n;
    }
  };
}

}  // namespace nlx
