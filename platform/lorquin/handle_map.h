#pragma once
// Handles for things that callers hold by number: connections, open queues
// and bags. Handles start at 1, are never 0 or negative, and are not handed
// out again while in use. Not synchronised: the owner locks.

#include <cstdint>
#include <limits>
#include <map>
#include <utility>

namespace nlx::lorquin {

template <typename Value>
class HandleMap {
 public:
  // Stores `value` under a new handle and returns the handle.
  int32_t add(Value value) {
    do {
      last_ = last_ == std::numeric_limits<int32_t>::max() ? 1 : last_ + 1;
    } while (values_.contains(last_));
    values_.emplace(last_, std::move(value));
    return last_;
  }
  // The value of `handle`; null when there is none.
  Value* find(int32_t handle) {
    auto it = values_.find(handle);
    return it == values_.end() ? nullptr : &it->second;
  }
  // Takes the value of `handle` out; false when there is none.
  bool remove(int32_t handle, Value& removed) {
    auto it = values_.find(handle);
    if (it == values_.end()) return false;
    removed = std::move(it->second);
    values_.erase(it);
    return true;
  }

 private:
  std::map<int32_t, Value> values_;
  int32_t last_ = 0;
};

}  // namespace nlx::lorquin
