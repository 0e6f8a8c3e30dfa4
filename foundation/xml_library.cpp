#include "foundation/xml_library.h"

#include <atomic>
#include <mutex>
#include <new>
#include <string>

#include <xalanc/XPath/XPathEvaluator.hpp>
#include <xalanc/XalanTransformer/XalanTransformer.hpp>
#include <xercesc/dom/DOMImplementationRegistry.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/internal/XMLScanner.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLEntityResolver.hpp>
#include <xercesc/util/XMLUni.hpp>
#include <xercesc/validators/DTD/DTDElementDecl.hpp>

namespace nlx {

using namespace xercesc;

// ---- Memory manager and error handler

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

void DefaultErrorHandler::warning(const SAXParseException&) {}
void DefaultErrorHandler::error(const SAXParseException& exception) { throw exception; }
void DefaultErrorHandler::fatalError(const SAXParseException& exception) { throw exception; }
void DefaultErrorHandler::resetErrors() {}

namespace {

DefaultErrorHandler errorHandler;

void initializeXmlParser() {
  XMLPlatformUtils::Initialize(XMLUni::fgXercescDefaultLocale, nullptr, nullptr, getDefaultMemoryManager());
}

// The library is started when the program or the plug-in library is loaded,
// so that it allocates through our memory manager from its first byte on.
// It counts initialisations: the start-up below keeps this one in force.
[[maybe_unused]] const bool startedAtLoad = (initializeXmlParser(), true);

std::atomic<bool> started{false};
DOMImplementation* implementation = nullptr;  // written before `started` is set

std::mutex& startMutex() {
  static std::mutex mutex;
  return mutex;
}

// Answers every request for an external entity with "no source"; with the
// parser's own resolution turned off, that makes the parse fail.
class RefuseExternalEntities : public XMLEntityResolver {
 public:
  InputSource* resolveEntity(XMLResourceIdentifier*) override { return nullptr; }
};

// A DOM parser for input from outside: nothing outside the given bytes is
// read, entity expansion is capped, and a document naming an external DTD is
// rejected outright instead of being parsed with the DTD silently skipped.
class HardenedParser : public XercesDOMParser {
 public:
  HardenedParser() : XercesDOMParser(nullptr, XMLPlatformUtils::fgMemoryManager) {
    setErrorHandler(&errorHandler);
    securityManager_.setEntityExpansionLimit(kEntityExpansionLimit);
    setSecurityManager(&securityManager_);
    setLoadExternalDTD(false);
    setDisableDefaultEntityResolution(true);
    setXMLEntityResolver(&refuse_);
    // Only the root element is ever written out again, without the DTD that
    // declares the entities, so references must not survive as nodes.
    setCreateEntityReferenceNodes(false);
  }

  void doctypeDecl(const DTDElementDecl& root, const XMLCh* const publicId, const XMLCh* const systemId,
                   const bool hasIntSubset, const bool hasExtSubset) override {
    if (hasExtSubset || (systemId != nullptr && *systemId != 0)) refuse(u"external DTD refused");
    XercesDOMParser::doctypeDecl(root, publicId, systemId, hasIntSubset, hasExtSubset);
  }

  // Everything that walks a document (writing it out, copying it) recurses
  // once per level, so the depth is bounded where the input comes in.
  void startElement(const XMLElementDecl& decl, const unsigned int urlId, const XMLCh* const prefix,
                    const RefVectorOf<XMLAttr>& attributes, const XMLSize_t attributeCount, const bool isEmpty,
                    const bool isRoot) override {
    if (depth_ >= kNestingLimit) {
      std::u16string message = u"elements nested more than ";
      for (const char digit : std::to_string(kNestingLimit)) message += static_cast<char16_t>(digit);
      refuse((message + u" deep").c_str());
    }
    ++depth_;
    XercesDOMParser::startElement(decl, urlId, prefix, attributes, attributeCount, isEmpty, isRoot);
  }

  void endElement(const XMLElementDecl& decl, const unsigned int urlId, const bool isRoot,
                  const XMLCh* const prefix) override {
    --depth_;
    XercesDOMParser::endElement(decl, urlId, isRoot, prefix);
  }

 private:
  // Fails the parse the way the error handler fails it for bad XML.
  [[noreturn]] void refuse(const XMLCh* message) {
    throw SAXParseException(message, *getScanner()->getLocator(), getMemoryManager());
  }

  SecurityManager securityManager_;
  RefuseExternalEntities refuse_;
  std::size_t depth_ = 0;
};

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

// ---- Parsing

DOMDocument* parseUntrustedXml(const char* bytes, std::size_t length) {
  HardenedParser parser;
  MemBufInputSource source(reinterpret_cast<const XMLByte*>(bytes), length, u"Internal", false);
  parser.parse(source);
  return parser.adoptDocument();
}

}  // namespace nlx
