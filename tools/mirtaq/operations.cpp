#include "tools/mirtaq/operations.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "access/mq/lorquin_queue.h"
#include "access/mq/msmq_queue.h"
#include "access/mq/queue_type.h"
#include "foundation/port/pipe_drain.h"
#include "foundation/text.h"
#include "foundation/ucstring.h"
#include "foundation/port/stop_request.h"
#include "tools/mirtaq/line_input.h"

namespace nlx::mirtaq {

namespace {

constexpr int32_t kReadWaitMs = 100;
// A pause is slept in slices of this length, so that a stop cuts it short.
constexpr int32_t kPauseSliceMs = 50;
constexpr int32_t kMsmqCreateDepth = 50000;
constexpr int32_t kLorquinCreateDepth = 500000;

// The record's whole body (NUL bytes too) read in the default code page and
// written without CR and LF, with one newline, in the default code page:
// written in one call and flushed, and when `out` is a pipe, taken by its
// reader. False when that did not happen.
bool writeRecord(const std::string& body, std::FILE* out) {
  UnicodeString line = UCString(body);
  line.findAndReplace(UnicodeString(u"\r"), UnicodeString());
  line.findAndReplace(UnicodeString(u"\n"), UnicodeString());
  std::string bytes = toNarrowString(line);
  bytes.push_back('\n');
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  return std::fflush(out) == 0 && written && std::ferror(out) == 0 && waitUntilPipeDrained(::fileno(out));
}

}  // namespace

void pauseFor(int32_t milliseconds) {
  while (milliseconds > 0 && !stopRequested()) {
    const int32_t slice = std::min(milliseconds, kPauseSliceMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(slice));
    milliseconds -= slice;
  }
}

int32_t sendRecord(CZMBMQ& queue, const UnicodeString& text, int32_t priority, int32_t expire) {
  const UnicodeString label(kRecordLabel);
  if (!queue.IsTransactional(false)) return queue.SendMsg(text, priority, expire, label);
  // A put under a unit of work reaches the queue only with the commit: a
  // reader waiting for this record sees it now, not when the run ends, and
  // a run that ends abnormally backs out no record it has counted.
  if (queue.BeginTransaction() != queueresult::OK) return queueresult::FAILED;
  if (queue.SendMsg(text, priority, expire, label) != queueresult::OK) {
    queue.AbortTransaction();
    return queueresult::FAILED;
  }
  // A record reported as not sent must not reach the queue later.
  return commitOrBackOut(queue);
}

bool countDown(int32_t& count) { return count > 0 && --count == 0; }

void reportInputError(int error, std::FILE* errors) {
  std::fprintf(errors, "ERROR: Reading standard input failed: %s\n", std::strerror(error));
}

int readRecords(CZMBMQ& queue, int32_t count, bool peek, int32_t pause, std::FILE* out, std::FILE* errors) {
  if (count == 0) return 0;
  // A queue without units of work is read by browsing: the record browsed
  // is removed only once it is written.
  const bool transactional = peek || queue.IsTransactional(false);
  if (!peek && !transactional) queue.ResetCursor();
  unsigned long long received = 0;
  int status = 0;
  int32_t rc = queueresult::OK;
  do {
    // The body as bytes, not as text cut at its first NUL: a record is
    // written whole before it is removed.
    std::string body;
    if (peek) {
      rc = queue.PeekMsg(body, kReadWaitMs);
    } else if (transactional) {
      // Without its unit of work a receive would remove the record before
      // it is written.
      if (queue.BeginTransaction() != queueresult::OK) {
        std::fputs("ERROR: Failed to begin a unit of work; no record was removed.\n", errors);
        rc = queueresult::FAILED;
        break;
      }
      rc = queue.ReceiveMessage(body, kReadWaitMs);
      if (rc != queueresult::OK) queue.AbortTransaction();
    } else {
      rc = queue.PeekMsg(body, kReadWaitMs);
    }
    if (rc != queueresult::OK) break;
    if (!writeRecord(body, out)) {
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
    const bool last = countDown(count);
    ++received;
    pauseFor(pause);
    if (last) break;
  } while (!stopRequested());
  std::fprintf(errors, "(%llu) Records Received.\n", received);
  if (rc == queueresult::FAILED) status = 1;
  return status;
}

int sendRecords(CZMBMQ& queue, int32_t count, int32_t pause, int32_t priority, int32_t expire, std::FILE* in,
                std::FILE* errors) {
  LineInput input(in, stopDescriptor());
  std::string line;
  unsigned long long sent = 0;
  int status = 0;
  for (;;) {
    const LineInput::Read read = input.next(line);
    if (read == LineInput::Read::End) {
      if (input.error() != 0) {
        reportInputError(input.error(), errors);
        status = 1;
      }
      break;
    }
    if (read == LineInput::Read::TooLong) {
      std::fprintf(errors, "ERROR: Record %llu is longer than %zu bytes; nothing more was sent.\n", sent + 1,
                   LineInput::kMaxLineBytes);
      status = 1;
      break;
    }
    if (sendRecord(queue, UCString(line), priority, expire) != queueresult::OK) {
      std::fprintf(errors, "ERROR: Record %llu could not be sent; nothing more was sent.\n", sent + 1);
      status = 1;
      break;
    }
    pauseFor(pause);
    ++sent;
    if (countDown(count)) break;
  }
  std::fprintf(errors, "(%llu) Records Sent.\n", sent);
  return status;
}

int purgeRecords(CZMBMQ& queue, int32_t count, std::FILE* errors) {
  unsigned long long purged = 0;
  int32_t rc = queueresult::OK;
  while (count != 0 && !stopRequested()) {
    UnicodeString text;
    rc = queue.ReceiveMessageAsUnicode(text, kReadWaitMs);
    if (rc != queueresult::OK) break;
    ++purged;
    // -1 is no limit; any other count ends at 1, one below 1 after this record.
    if (count == -1) continue;
    if (count <= 1) break;
    --count;
  }
  std::fprintf(errors, "(%llu) Records Purged.\n", purged);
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
