#include "foundation/xml_parser.h"

#include <string>
#include <type_traits>

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/internal/XMLScanner.hpp>
#include <xercesc/parsers/SAXParser.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>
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

// The DOM parser hands its scanner out by pointer, the SAX parser by reference.
const XMLScanner& scannerOf(const XMLScanner* scanner) { return *scanner; }
const XMLScanner& scannerOf(const XMLScanner& scanner) { return scanner; }

}  // namespace

// The hardening both kinds of parse share, over the XML library's DOM parser
// or its SAX parser: nothing outside the given bytes is read, entity
// expansion is capped, a document naming an external DTD is rejected
// outright instead of being parsed with the DTD silently skipped, and
// elements nest no deeper than the limit.
template <class Parser>
class Hardened : public Parser {
 public:
  explicit Hardened(MemoryManager* manager)
      : Parser(nullptr, manager != nullptr ? manager : XMLPlatformUtils::fgMemoryManager),
        manager_(manager != nullptr ? manager : XMLPlatformUtils::fgMemoryManager) {
    this->setErrorHandler(&errorHandler);
    securityManager_.setEntityExpansionLimit(kEntityExpansionLimit);
    this->setSecurityManager(&securityManager_);
    this->setLoadExternalDTD(false);
    this->setDisableDefaultEntityResolution(true);
    this->setXMLEntityResolver(&refuse_);
  }

  void doctypeDecl(const DTDElementDecl& root, const XMLCh* const publicId, const XMLCh* const systemId,
                   const bool hasIntSubset, const bool hasExtSubset) override {
    if (hasExtSubset || (systemId != nullptr && *systemId != 0)) refuse(u"external DTD refused");
    Parser::doctypeDecl(root, publicId, systemId, hasIntSubset, hasExtSubset);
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
    // The DOM parser ends an empty element through endElement, the SAX
    // parser does not.
    if (!isEmpty || std::is_base_of_v<AbstractDOMParser, Parser>) ++depth_;
    Parser::startElement(decl, urlId, prefix, attributes, attributeCount, isEmpty, isRoot);
  }

  void endElement(const XMLElementDecl& decl, const unsigned int urlId, const bool isRoot,
                  const XMLCh* const prefix) override {
    --depth_;
    Parser::endElement(decl, urlId, isRoot, prefix);
  }

 protected:
  // Parses the bytes; whatever the parse throws reaches the caller.
  void parseBytes(const void* bytes, std::size_t length, const char16_t* encoding) {
    // A parse that failed half-way left its depth behind.
    depth_ = 0;
    MemBufInputSource source(static_cast<const XMLByte*>(bytes), length, u"Internal", false);
    if (encoding != nullptr) source.setEncoding(encoding);
    this->parse(source);
  }

 private:
  // Fails the parse the way the error handler fails it for bad XML.
  [[noreturn]] void refuse(const XMLCh* message) {
    throw SAXParseException(message, *scannerOf(this->getScanner()).getLocator(), manager_);
  }

  MemoryManager* const manager_;
  SecurityManager securityManager_;
  RefuseExternalEntities refuse_;
  std::size_t depth_ = 0;
};

class UntrustedXmlParser::HardenedParser : public Hardened<XercesDOMParser> {
 public:
  explicit HardenedParser(MemoryManager* manager) : Hardened<XercesDOMParser>(manager) {
    // Only the root element is ever written out again, without the DTD that
    // declares the entities, so references must not survive as nodes.
    setCreateEntityReferenceNodes(false);
  }

  DOMDocument* parseDocument(const void* bytes, std::size_t length, const char16_t* encoding) {
    try {
      parseBytes(bytes, length, encoding);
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
};

// The same checks without a document: the scan alone.
class UntrustedXmlParser::HardenedScanner : public Hardened<SAXParser> {
 public:
  explicit HardenedScanner(MemoryManager* manager) : Hardened<SAXParser>(manager) {
    // The scanner reports elements and the document type to the parser only
    // while it has handlers; these do nothing, the limits above do the work.
    setDocumentHandler(&ignore_);
    setDTDHandler(&ignore_);
  }

  void scan(const void* bytes, std::size_t length, const char16_t* encoding) { parseBytes(bytes, length, encoding); }

 private:
  HandlerBase ignore_;
};

UntrustedXmlParser::UntrustedXmlParser(MemoryManager* manager)
    : manager_(manager), parser_(std::make_unique<HardenedParser>(manager)) {}

UntrustedXmlParser::~UntrustedXmlParser() = default;

DOMDocument* UntrustedXmlParser::parse(const void* bytes, std::size_t length, const char16_t* encoding) {
  if (!parser_) parser_ = std::make_unique<HardenedParser>(manager_);
  try {
    return parser_->parseDocument(bytes, length, encoding);
  } catch (const OutOfMemoryException&) {
    // Dropped rather than reused: the next parse starts with a new one.
    parser_.reset();
    throw;
  }
}

void UntrustedXmlParser::check(const void* bytes, std::size_t length, const char16_t* encoding) {
  if (!scanner_) scanner_ = std::make_unique<HardenedScanner>(manager_);
  try {
    scanner_->scan(bytes, length, encoding);
  } catch (const OutOfMemoryException&) {
    scanner_.reset();
    throw;
  }
}

}  // namespace nlx
