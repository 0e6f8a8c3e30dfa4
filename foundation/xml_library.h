#pragma once
// The XML library as the programs use it: its one memory manager and its
// one-time start-up. Untrusted bytes are parsed with xml_parser.h.

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMImplementation.hpp>
#include <xercesc/framework/MemoryManager.hpp>

namespace nlx {

// Allocates with the global allocation function and frees with the global
// deallocation function. Stateless, so one instance serves every thread.
class DefaultMemoryManager : public xercesc::MemoryManager {
 public:
  xercesc::MemoryManager* getExceptionMemoryManager() override { return this; }
  // Throws the XML library's OutOfMemoryException when nothing is left, as
  // the library expects of every memory manager.
  void* allocate(XMLSize_t size) override;
  void deallocate(void* p) override;
};

// The process's memory manager, created on first use and never deleted; the
// XML library is started with it, so it is also the library's own.
xercesc::MemoryManager* getDefaultMemoryManager();

// Starts the XML libraries once per process (the XML parser, and the XSLT
// library beside it) and finds the DOM implementation. Safe when several
// threads call it at once; later calls cost one atomic load.
void startXmlLibraries();

// The DOM implementation found by startXmlLibraries(); null before it ran.
xercesc::DOMImplementation* domImplementation();

}  // namespace nlx
