#pragma once
// The objects behind the handles that the service hands out. A handle is a
// number that is never handed out again, so a closed handle is told from an
// open one instead of reaching freed memory. Objects are shared: a call that
// found one keeps it alive while another thread closes its handle.

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace nlx::msgqueuing {

template <class Object, class Handle>
class HandleTable {
 public:
  // Keeps `object` and returns its new handle, never 0.
  Handle add(std::shared_ptr<Object> object) {
    std::lock_guard lock(mutex_);
    const std::uint64_t handle = ++lastHandle_;
    objects_.emplace(handle, std::move(object));
    return static_cast<Handle>(handle);
  }

  // The object of `handle`; null when the handle is not open.
  std::shared_ptr<Object> find(Handle handle) const {
    std::lock_guard lock(mutex_);
    const auto found = objects_.find(static_cast<std::uint64_t>(handle));
    return found == objects_.end() ? nullptr : found->second;
  }

  // Closes `handle`; false when it was not open.
  bool remove(Handle handle) {
    std::lock_guard lock(mutex_);
    return objects_.erase(static_cast<std::uint64_t>(handle)) > 0;
  }

  // Closes every handle whose object meets `predicate`.
  template <class Predicate>
  void removeIf(Predicate predicate) {
    std::lock_guard lock(mutex_);
    std::erase_if(objects_, [&](const auto& entry) { return predicate(*entry.second); });
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::uint64_t, std::shared_ptr<Object>> objects_;
  std::uint64_t lastHandle_ = 0;
};

}  // namespace nlx::msgqueuing
