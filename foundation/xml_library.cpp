#include "foundation/xml_library.h"

#include <atomic>
#include <mutex>
#include <new>

#include <xalanc/XPath/XPathEvaluator.hpp>
#include <xalanc/XalanTransformer/XalanTransformer.hpp>
#include <xercesc/dom/DOMImplementationRegistry.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLUni.hpp>

namespace nlx {

using namespace xercesc;

// ---- Memory manager

void* DefaultMemoryManager::allocate(XMLSize_t size) {
  try {
    return ::operator new(size);
  } catch (const std::bad_alloc&) {
    throw OutOfMemoryException();
  }
}

void DefaultMemoryManager::deallocate(void* p) { ::operator delete(p); }

MemoryManager* getDefaultMemoryManager() {
  static DefaultMemoryManager* const manager = new DefaultMemoryManager;
  return manager;
}

namespace {

void initializeXmlParser() {
  XMLPlatformUtils::Initialize(XMLUni::fgXercescDefaultLocale, nullptr, nullptr, getDefaultMemoryManager());
}

// The library is started when the program is loaded, so that it allocates
// through our memory manager from its first byte on. (The plug-ins, which do
// not link this file, start and stop it themselves.)
// It counts initialisations: the start-up below keeps this one in force.
[[maybe_unused]] const bool startedAtLoad = (initializeXmlParser(), true);

std::atomic<bool> started{false};
DOMImplementation* implementation = nullptr;  // written before `started` is set

std::mutex& startMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

// ---- Start-up

void startXmlLibraries() {
  if (started.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(startMutex());
  if (started.load(std::memory_order_relaxed)) return;
  initializeXmlParser();
  xalanc::XalanTransformer::initialize();
  xalanc::XPathEvaluator::initialize();
  implementation = DOMImplementationRegistry::getDOMImplementation(u"");
  started.store(true, std::memory_order_release);
}

DOMImplementation* domImplementation() {
  return started.load(std::memory_order_acquire) ? implementation : nullptr;
}

}  // namespace nlx
