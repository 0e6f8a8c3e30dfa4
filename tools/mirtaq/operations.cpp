#include "tools/mirtaq/operations.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "access/mq/lorquin_queue.h"
#include "access/mq/msmq_queue.h"
#include "access/mq/queue_type.h"
#include "foundation/port/pipe_drain.h"
#include "foundation/text.h"
#include "foundation/ucstring.h"
#include "tools/mirtaq/line_input.h"

namespace nlx::mirtaq {

namespace {

constexpr int32_t kReadWaitMs = 100;
constexpr int32_t kMsmqCreateDepth = 50000;
constexpr int32_t kLorquinCreateDepth = 500000;

// The record without CR and LF, with one newline, in the default code page:
// written in one call and flushed, and when `out` is a pipe, taken by its
// reader. False when that did not happen.
bool writeRecord(const UnicodeString& text, std::FILE* out) {
  UnicodeString line(text);
  line.findAndReplace(UnicodeString(u"\r"), UnicodeString());
  line.findAndReplace(UnicodeString(u"\n"), UnicodeString());
  std::string bytes = toNarrowString(line);
  bytes.push_back('\n');
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  return std::fflush(out) == 0 && written && std::ferror(out) == 0 && waitUntilPipeDrained(::fileno(out));
}

}  // namespace

void pauseFor(int32_t milliseconds) {
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

int readRecords(CZMBMQ& queue, int32_t count, bool peek, int32_t pause, std::FILE* out, std::FILE* errors) {
  if (count == 0) return 0;
  // A queue without units of work is read by browsing: the record browsed
  // is removed only once it is written.
  const bool transactional = peek || queue.IsTransactional(false);
  if (!peek && !transactional) queue.ResetCursor();
  int32_t received = 0;
  int status = 0;
  int32_t rc = queueresult::OK;
  do {
    UnicodeString text;
    if (peek) {
      rc = queue.PeekMsgAsUnicode(text, kReadWaitMs);
    } else if (transactional) {
      queue.BeginTransaction();
      rc = queue.ReceiveMessageAsUnicode(text, kReadWaitMs);
      if (rc != queueresult::OK) queue.AbortTransaction();
    } else {
      rc = queue.PeekMsgAsUnicode(text, kReadWaitMs);
    }
    if (rc != queueresult::OK) break;
    if (!writeRecord(text, out)) {
      if (!peek && transactional) queue.AbortTransaction();
      std::fputs("ERROR: Failed to write a record; it stays in the queue.\n", errors);
      status = 1;
      break;
    }
    if (!peek) {
      const int32_t done = transactional ? queue.CommitTransaction() : queue.RemoveCurrentMsg();
      if (done != queueresult::OK) {
        std::fputs("ERROR: Failed to remove a record that was written.\n", errors);
        status = 1;
        break;
      }
    }
    --count;
    ++received;
    pauseFor(pause);
  } while (count != 0);
  std::fprintf(errors, "(%d) Records Received.\n", received);
  if (rc == queueresult::FAILED) status = 1;
  return status;
}

int sendRecords(CZMBMQ& queue, int32_t count, int32_t pause, int32_t priority, int32_t expire, std::FILE* in,
                std::FILE* errors) {
  LineInput input(in);
  std::string line;
  int32_t sent = 0;
  int status = 0;
  for (;;) {
    const LineInput::Read read = input.next(line);
    if (read == LineInput::Read::End) break;
    if (read == LineInput::Read::TooLong) {
      std::fprintf(errors, "ERROR: Record %d is longer than %zu bytes; nothing more was sent.\n", sent + 1,
                   LineInput::kMaxLineBytes);
      status = 1;
      break;
    }
    if (queue.SendMsg(UCString(line), priority, expire,
                      UnicodeString(kRecordLabel)) != queueresult::OK) {
      std::fprintf(errors, "ERROR: Record %d could not be sent; nothing more was sent.\n", sent + 1);
      status = 1;
      break;
    }
    pauseFor(pause);
    --count;
    ++sent;
    if (count == 0) break;
  }
  std::fprintf(errors, "(%d) Records Sent.\n", sent);
  return status;
}

int purgeRecords(CZMBMQ& queue, int32_t count, std::FILE* errors) {
  int32_t purged = 0;
  int32_t rc = queueresult::OK;
  while (count != 0) {
    UnicodeString text;
    rc = queue.ReceiveMessageAsUnicode(text, kReadWaitMs);
    if (rc != queueresult::OK) break;
    ++purged;
    if (count != -1 && --count < 1) break;
  }
  std::fprintf(errors, "(%d) Records Purged.\n", purged);
  return rc == queueresult::FAILED ? 1 : 0;
}

bool createQueue(const UnicodeString& name, const UnicodeString& manager, bool transactional) {
  if (queueProductOf(queueType()) == QueueProduct::MessageQueuing) {
    CZMBMSMQ queue(name, UnicodeString());
    return queue.CreateQueue(kMsmqCreateDepth, transactional) == queueresult::OK;
  }
  CZMBLorquin queue(name, manager);
  return queue.CreateQueue(kLorquinCreateDepth, false) == queueresult::OK;
}

}  // namespace nlx::mirtaq
