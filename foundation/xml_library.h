#pragma once
// The XML library as every deliverable uses it: its one memory manager and
// error handler, its one-time start-up, and the one way untrusted bytes are
// parsed into a DOM document.

#include <cstddef>

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMImplementation.hpp>
#include <xercesc/framework/MemoryManager.hpp>
#include <xercesc/sax/ErrorHandler.hpp>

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

// Turns every error and fatal error of a parse into a thrown copy of the
// SAXParseException; warnings are ignored. Stateless, shared by all threads.
class DefaultErrorHandler : public xercesc::ErrorHandler {
 public:
  void warning(const xercesc::SAXParseException& exception) override;
  void error(const xercesc::SAXParseException& exception) override;
  void fatalError(const xercesc::SAXParseException& exception) override;
  void resetErrors() override;
};

// Starts the XML libraries once per process (the XML parser, and the XSLT
// library beside it) and finds the DOM implementation. Safe when several
// threads call it at once; later calls cost one atomic load.
void startXmlLibraries();

// The DOM implementation found by startXmlLibraries(); null before it ran.
xercesc::DOMImplementation* domImplementation();

// How many entity references one parse may expand before it fails.
inline constexpr std::size_t kEntityExpansionLimit = 100;
// How deep elements may nest in a parsed document.
inline constexpr std::size_t kNestingLimit = 1000;

// Parses exactly `length` bytes into a new document that the caller owns and
// releases. The encoding comes from a byte-order mark or the XML declaration,
// else UTF-8. The input is treated as hostile: no external DTD or entity is
// ever read (a document that names one fails), entity expansion and element
// nesting are limited, and entity references are replaced by their text. Throws the XML library's
// exceptions (SAXException for bad XML) and never returns null.
xercesc::DOMDocument* parseUntrustedXml(const char* bytes, std::size_t length);

}  // namespace nlx
