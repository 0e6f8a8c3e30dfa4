#pragma once
// The statements of one session by SQL text, least recently used first out.
// A capacity of 1 (or 0) caches nothing. A statement dropped from the cache
// stays usable by whoever still holds a handle to it.

#include <cstdint>
#include <list>
#include <map>
#include <utility>

#include <unicode/unistr.h>

#include "access/db/statement.h"

namespace nlx {

using icu::UnicodeString;

class NLXDBStatementCache {
 public:
  static constexpr uint64_t kDefaultCapacity = 50;

  NLXDBStatementCache() = default;
  NLXDBStatementCache(const NLXDBStatementCache&) = delete;
  NLXDBStatementCache& operator=(const NLXDBStatementCache&) = delete;

  // True when a statement is cached under `sql`; it becomes the most
  // recently used. Always false while caching is off.
  bool contains(const UnicodeString& sql);
  // The statement cached under `sql`; only after contains(sql) answered true.
  NLXDBStatement get(const UnicodeString& sql) const;
  // Caches `statement` under `sql` as the most recently used, first dropping
  // the least recently used one when the cache is full. Nothing while
  // caching is off.
  void insert(const UnicodeString& sql, const NLXDBStatement& statement);
  // Drops the least recently used statements until at most `capacity` are
  // held (none for 1 or 0), and keeps `capacity` from now on.
  void setCapacity(uint64_t capacity);
  // Drops every statement.
  void clear();

  uint64_t capacity() const { return capacity_; }
  size_t size() const { return entries_.size(); }

 private:
  using Entry = std::pair<UnicodeString, NLXDBStatement>;

  bool cachingOff() const { return capacity_ <= 1; }

  // Front: the least recently used.
  std::list<Entry> entries_;
  std::map<UnicodeString, std::list<Entry>::iterator> index_;
  uint64_t capacity_ = kDefaultCapacity;
};

}  // namespace nlx
