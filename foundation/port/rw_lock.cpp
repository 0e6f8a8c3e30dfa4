#include "foundation/port/rw_lock.h"

#include <cerrno>
#include <system_error>

namespace nlx {

namespace {

void check(int rc, const char* what) {
  if (rc != 0) throw std::system_error(rc, std::generic_category(), what);
}

}  // namespace

ReadersWriterLock::ReadersWriterLock() {
  pthread_rwlockattr_t attributes;
  check(pthread_rwlockattr_init(&attributes), "pthread_rwlockattr_init");
  // Readers first: a writer waits until no thread holds the read side, and
  // a thread taking the read side again is never blocked by a waiting writer.
  pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_READER_NP);
  const int rc = pthread_rwlock_init(&lock_, &attributes);
  pthread_rwlockattr_destroy(&attributes);
  check(rc, "pthread_rwlock_init");
}

ReadersWriterLock::~ReadersWriterLock() { pthread_rwlock_destroy(&lock_); }

void ReadersWriterLock::acquireRead() {
  int rc;
  // EAGAIN: the maximum number of read locks was reached; wait for one to go.
  while ((rc = pthread_rwlock_rdlock(&lock_)) == EAGAIN) {
  }
  check(rc, "pthread_rwlock_rdlock");
}

void ReadersWriterLock::acquireWrite() { check(pthread_rwlock_wrlock(&lock_), "pthread_rwlock_wrlock"); }

void ReadersWriterLock::release() { check(pthread_rwlock_unlock(&lock_), "pthread_rwlock_unlock"); }

}  // namespace nlx
