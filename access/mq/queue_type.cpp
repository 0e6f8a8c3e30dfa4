/*
 * Keeps the process-wide queue type in one function-local string, read and written only under one
 * mutex, so setter and getter may run on any thread.
 */
#include "access/mq/queue_type.h"

#include <mutex>

namespace nlx {

namespace {

std::mutex& typeLock() {
  static std::mutex lock;
  return lock;
}

icu::UnicodeString& typeValue() {
  static icu::UnicodeString value(u"msmq");
  return value;
}

}  // namespace

void setQueueType(const icu::UnicodeString& type) {
  std::lock_guard guard(typeLock());
  typeValue() = type;
}

icu::UnicodeString queueType() {
  std::lock_guard guard(typeLock());
  return typeValue();
}

}  // namespace nlx
