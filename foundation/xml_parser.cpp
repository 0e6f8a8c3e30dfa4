#include "foundation/xml_parser.h"

#include <string>

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/internal/XMLScanner.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLEntityResolver.hpp>
#include <xercesc/validators/DTD/DTDElementDecl.hpp>

namespace nlx {

using namespace xercesc;

void DefaultErrorHandler::warning(const SAXParseException&) {}
void DefaultErrorHandler::error(const SAXParseException& exception) { throw exception; }
void DefaultErrorHandler::fatalError(const SAXParseException& exception) { throw exception; }
void DefaultErrorHandler::resetErrors() {}

namespace {

DefaultErrorHandler errorHandler;

// Answers every request for an external entity with "no source"; with the
// parser's own resolution turned off, that makes the parse fail.
class RefuseExternalEntities : public XMLEntityResolver {
 public:
  InputSource* resolveEntity(XMLResourceIdentifier*) override { return nullptr; }
};

}  // namespace

// Nothing outside the given bytes is read, entity expansion is capped, and a
// document naming an external DTD is rejected outright instead of being
// parsed with the DTD silently skipped.
class UntrustedXmlParser::HardenedParser : public XercesDOMParser {
 public:
  explicit HardenedParser(MemoryManager* manager)
      : XercesDOMParser(nullptr, manager != nullptr ? manager : XMLPlatformUtils::fgMemoryManager) {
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

  DOMDocument* parseBytes(const void* bytes, std::size_t length, const char16_t* encoding) {
    // A parse that failed half-way left its depth behind.
    depth_ = 0;
    MemBufInputSource source(static_cast<const XMLByte*>(bytes), length, u"Internal", false);
    if (encoding != nullptr) source.setEncoding(encoding);
    try {
      parse(source);
    } catch (const OutOfMemoryException&) {
      // The XML library leaves a parser that ran out of memory unusable; its
      // owner replaces it.
      throw;
    } catch (...) {
      // The half-built document stays in the parser's pool until the pool is
      // reset: a kept parser would otherwise hold every document that failed.
      resetDocumentPool();
      throw;
    }
    return adoptDocument();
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

UntrustedXmlParser::UntrustedXmlParser(MemoryManager* manager)
    : manager_(manager), parser_(std::make_unique<HardenedParser>(manager)) {}

UntrustedXmlParser::~UntrustedXmlParser() = default;

DOMDocument* UntrustedXmlParser::parse(const void* bytes, std::size_t length, const char16_t* encoding) {
  if (!parser_) parser_ = std::make_unique<HardenedParser>(manager_);
  try {
    return parser_->parseBytes(bytes, length, encoding);
  } catch (const OutOfMemoryException&) {
    // Dropped rather than reused: the next parse starts with a new one.
    parser_.reset();
    throw;
  }
}

}  // namespace nlx
