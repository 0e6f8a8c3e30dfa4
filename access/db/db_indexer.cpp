/*
 * Implements the index table's three-state lifecycle with compare-and-swap on one atomic, so
 * exactly one caller moves it from not filled to being filled and then to ready. Every other
 * caller polls isReady() through a replaceable pause function until the table is ready or the
 * polls run out.
 */
#include "access/db/db_indexer.h"

#include <chrono>
#include <thread>

#include "foundation/exception.h"

namespace nlx {

namespace {

void sleepMilliseconds(int32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Held in an atomic and shared by every DBIndexer, so a test's setSleeper() and a waiting thread
// read and write the pointer atomically.
std::atomic<DBIndexer::Sleeper> gSleeper{sleepMilliseconds};

}  // namespace

DBIndexer& DBIndexer::instance() {
  static DBIndexer indexer;
  return indexer;
}

bool DBIndexer::beginInit() {
  int32_t expected = 0;
  return state_.compare_exchange_strong(expected, 1, std::memory_order_acq_rel);
}

bool DBIndexer::finishInit() {
  int32_t expected = 1;
  return state_.compare_exchange_strong(expected, 2, std::memory_order_acq_rel);
}

bool DBIndexer::isReady() const { return state_.load(std::memory_order_acquire) == 2; }

void DBIndexer::add(const UnicodeString& table, const UnicodeString& index, const UnicodeString& column) {
  indexes_[table][index].push_back(column);
}

void DBIndexer::waitUntilReady() const {
  for (int32_t poll = 1; poll <= kMaxPolls; ++poll) {
    if (isReady()) return;
    // No pause follows the last check. A wait that fails therefore makes 100 checks and 99 pauses,
    // about 9.9 s with the real sleep.
    if (poll < kMaxPolls) gSleeper.load()(kPollIntervalMs);
  }
  throw NLXSQL_Exception("", UnicodeString(u"Difficulties initializing index query structure."), 999999, "", "",
                         999, 4);
}

void DBIndexer::setSleeper(Sleeper sleeper) { gSleeper.store(sleeper != nullptr ? sleeper : sleepMilliseconds); }

void DBIndexer::resetForTests() {
  indexes_.clear();
  state_.store(0);
}

}  // namespace nlx
