#pragma once
// Memory for the XML library, for tests: counts what is outstanding and can
// be told to run out after a number of allocations.

#include <cstddef>
#include <new>

#include <xercesc/framework/MemoryManager.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>

namespace nlx::testing {

class CountingXmlMemory : public xercesc::MemoryManager {
 public:
  xercesc::MemoryManager* getExceptionMemoryManager() override { return xercesc::XMLPlatformUtils::fgMemoryManager; }
  void* allocate(XMLSize_t size) override {
    if (failAfter_ >= 0 && failAfter_-- == 0) throw xercesc::OutOfMemoryException();
    auto* block = static_cast<XMLSize_t*>(::operator new(size + sizeof(std::max_align_t)));
    *block = size;
    outstanding_ += size;
    return reinterpret_cast<char*>(block) + sizeof(std::max_align_t);
  }
  void deallocate(void* p) override {
    if (p == nullptr) return;
    auto* block = reinterpret_cast<XMLSize_t*>(static_cast<char*>(p) - sizeof(std::max_align_t));
    outstanding_ -= *block;
    ::operator delete(block);
  }
  // Bytes allocated and not yet given back.
  size_t outstanding() const { return outstanding_; }
  // The allocation after `allocations` more fails; -1: none fails.
  void failAfter(long allocations) { failAfter_ = allocations; }

 private:
  size_t outstanding_ = 0;
  long failAfter_ = -1;
};

}  // namespace nlx::testing
