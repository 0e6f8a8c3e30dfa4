/*
 * Keeps statements in a list ordered by use, least recent at the front, with index_ mapping each
 * SQL text to its node; contains and insert move an entry to the back, while insert and
 * setCapacity evict from the front.
 */
#include "access/db/statement_cache.h"

namespace nlx {

bool NLXDBStatementCache::contains(const UnicodeString& sql) {
  if (cachingOff()) return false;
  const auto found = index_.find(sql);
  if (found == index_.end()) return false;
  // splice relinks the node in place, so the iterator stored in index_ stays valid.
  entries_.splice(entries_.end(), entries_, found->second);
  return true;
}

NLXDBStatement NLXDBStatementCache::get(const UnicodeString& sql) const {
  const auto found = index_.find(sql);
  return found == index_.end() ? NLXDBStatement() : found->second->second;
}

void NLXDBStatementCache::insert(const UnicodeString& sql, const NLXDBStatement& statement) {
  if (cachingOff()) return;
  const auto found = index_.find(sql);
  if (found != index_.end()) {
    // The same text again replaces the statement held for it.
    found->second->second = statement;
    entries_.splice(entries_.end(), entries_, found->second);
    return;
  }
  // With capacity 2 holding A then B, inserting C drops A first.
  while (entries_.size() >= capacity_) {
    index_.erase(entries_.front().first);
    entries_.pop_front();
  }
  entries_.emplace_back(sql, statement);
  index_[sql] = std::prev(entries_.end());
}

void NLXDBStatementCache::setCapacity(uint64_t capacity) {
  capacity_ = capacity;
  const uint64_t kept = cachingOff() ? 0 : capacity_;
  while (entries_.size() > kept) {
    index_.erase(entries_.front().first);
    entries_.pop_front();
  }
}

void NLXDBStatementCache::clear() {
  index_.clear();
  entries_.clear();
}

}  // namespace nlx
