#pragma once
// An intrusive counted pointer. T provides addReference() and
// removeReference(), the latter answering the new count; the pointer deletes
// the object when that count reaches 0.

#include <utility>

#include "foundation/port/vendor_error.h"

namespace nlx {

template <class T>
class CountedPointer {
 public:
  CountedPointer() = default;
  explicit CountedPointer(T* object) : object_(object) {
    if (object_ != nullptr) object_->addReference();
  }
  CountedPointer(const CountedPointer& other) : CountedPointer(other.object_) {}
  CountedPointer(CountedPointer&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  ~CountedPointer() { release(); }

  // Adds a reference to the new object before dropping the old one.
  CountedPointer& operator=(const CountedPointer& other) {
    if (other.object_ != nullptr) other.object_->addReference();
    release();
    object_ = other.object_;
    return *this;
  }
  CountedPointer& operator=(CountedPointer&& other) noexcept {
    if (this != &other) {
      release();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }

  bool isValid() const { return object_ != nullptr; }
  explicit operator bool() const { return isValid(); }
  T* get() const { return object_; }

  // Throws InvalidPointerError when empty.
  T& operator*() const { return *checked(); }
  T* operator->() const { return checked(); }

  // Drops the reference held, leaving the pointer empty.
  void release() {
    if (T* object = std::exchange(object_, nullptr); object != nullptr && object->removeReference() == 0) {
      delete object;
    }
  }

  friend bool operator==(const CountedPointer& a, const CountedPointer& b) { return a.object_ == b.object_; }

 private:
  T* checked() const {
    if (object_ == nullptr) throw InvalidPointerError();
    return object_;
  }
  T* object_ = nullptr;
};

}  // namespace nlx
