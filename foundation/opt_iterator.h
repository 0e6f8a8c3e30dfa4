#pragma once
// A position in a list that the owner of both keeps in step: the list may
// grow under it (the position is an index, never a pointer into the list).

#include <cstddef>
#include <vector>

namespace nlx {

template <class T>
class OptIterator {
 public:
  // Not valid: walks no list.
  OptIterator() = default;
  // Valid, on the first element of `list`, which must outlive the iterator.
  explicit OptIterator(const std::vector<T>* list) : valid_(true), list_(list) {}
  virtual ~OptIterator() = default;

  bool isValid() const { return valid_; }
  // True when the iterator stands past the last element (or walks no list).
  bool atEnd() const { return list_ == nullptr || position_ >= list_->size(); }
  size_t position() const { return position_; }
  // The element under the iterator; only when not atEnd().
  const T& current() const { return (*list_)[position_]; }

  void moveTo(size_t position) { position_ = position; }
  void advance() { ++position_; }

 private:
  bool valid_ = false;
  const std::vector<T>* list_ = nullptr;
  size_t position_ = 0;
};

}  // namespace nlx
