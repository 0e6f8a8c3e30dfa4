#pragma once
// A readers-writer lock that prefers readers, so that a thread which already
// holds the read side may take it again (a log writer that logs while the
// logger dispatches) without waiting behind a queued writer.

#include <pthread.h>

namespace nlx {

class ReadersWriterLock {
 public:
  ReadersWriterLock();
  ~ReadersWriterLock();
  ReadersWriterLock(const ReadersWriterLock&) = delete;
  ReadersWriterLock& operator=(const ReadersWriterLock&) = delete;

  void acquireRead();
  void acquireWrite();
  void release();

  // The names the standard lock guards expect.
  void lock_shared() { acquireRead(); }
  void unlock_shared() { release(); }
  void lock() { acquireWrite(); }
  void unlock() { release(); }

 private:
  pthread_rwlock_t lock_;
};

}  // namespace nlx
