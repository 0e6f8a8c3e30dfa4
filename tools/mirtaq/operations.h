#pragma once
// The record operations of mirtaq on one queue object. Each writes its
// closing count line to standard error and answers the exit status: 0 when
// it ran through, 1 when a record could not be sent, written or received.

#include <cstdint>
#include <cstdio>

#include <unicode/unistr.h>

#include "access/mq/queue.h"

namespace nlx::mirtaq {

using icu::UnicodeString;

// The label of every record mirtaq sends.
inline constexpr char16_t kRecordLabel[] = u"Mirtaq Message";

// Reads (removing) or peeks up to `count` records (negative: all) to `out`,
// one line each, whole but for CR and LF (NUL bytes too), pausing `pause` ms after each, and ends
// after the current record once a stop is asked for. A record is written
// and flushed before its removal is made final; when the write fails the
// removal is undone, and a unit of work that cannot be begun ends the run.
int readRecords(CZMBMQ& queue, int32_t count, bool peek, int32_t pause, std::FILE* out, std::FILE* errors);
// Sends the lines of `in`, line ends included, up to `count` (0 or below:
// all). A record that cannot be sent stops the run; so does a stop, once
// the lines already taken from `in` are sent.
int sendRecords(CZMBMQ& queue, int32_t count, int32_t pause, int32_t priority, int32_t expire, std::FILE* in,
                std::FILE* errors);
// Removes up to `count` records (-1: all; 0: none; another negative: one).
int purgeRecords(CZMBMQ& queue, int32_t count, std::FILE* errors);
// Creates the queue with the product the queue type selects: true when done.
bool createQueue(const UnicodeString& name, const UnicodeString& manager, bool transactional);

// Sends `text` as one record with mirtaq's label; on a queue whose puts wait
// for the end of a unit of work, in a unit of its own that is committed (or
// backed out when the commit fails, so that a record answered as not sent
// is not in the queue).
// Answers a queue result.
int32_t sendRecord(CZMBMQ& queue, const UnicodeString& text, int32_t priority, int32_t expire);

// Sleeps `milliseconds` when above 0; a stop cuts the sleep short.
void pauseFor(int32_t milliseconds);

// Counts a positive `count` down by one: true when that made it 0. A count
// of 0 or below is no limit and stays as it is.
bool countDown(int32_t& count);

// Reports that standard input ended with the read error `error` (an errno).
void reportInputError(int error, std::FILE* errors);

}  // namespace nlx::mirtaq
