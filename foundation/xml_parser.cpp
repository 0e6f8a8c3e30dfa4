#include "foundation/xml_parser.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/XMLNotationDecl.hpp>
#include <xercesc/internal/XMLScanner.hpp>
#include <xercesc/parsers/SAXParser.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLEntityResolver.hpp>
#include <xercesc/validators/DTD/DTDAttDef.hpp>
#include <xercesc/validators/DTD/DTDElementDecl.hpp>
#include <xercesc/validators/DTD/DTDEntityDecl.hpp>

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

// "<before><limit><after>", as the parser's messages are.
std::u16string limitMessage(std::u16string_view before, std::size_t limit, std::u16string_view after) {
  std::u16string message(before);
  for (const char digit : std::to_string(limit)) message += static_cast<char16_t>(digit);
  return message.append(after);
}

// The different names of one document, counted up to kNameLimit. Names
// stay known from one document to the next, marked with the document they
// were last counted in, so that the names every document of a kind shares
// are not made again for each. What is kept is bounded: a few hundred short
// names, as documents of a kind share.
class NameCount {
 public:
  // Counts `name` unless this document counted it before; false once the
  // count passes the limit.
  bool add(const XMLCh* name) {
    const std::u16string_view view(name);
    auto found = names_.find(view);
    if (found == names_.end()) {
      found = names_.emplace(view, 0).first;
      units_ += view.size();
    } else if (found->second == document_) {
      return true;
    }
    found->second = document_;
    return ++count_ <= kNameLimit;
  }

  // Ends the document, whether it parsed or not. Names beyond the bound are
  // dropped now, not at the next document: a kept parser must not hold the
  // long or many names of a document it is done with.
  void endDocument() {
    count_ = 0;
    ++document_;
    if (names_.size() > kKeptNames || units_ > kKeptUnits) {
      names_ = Names();
      units_ = 0;
    }
  }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::u16string_view name) const { return std::hash<std::u16string_view>()(name); }
  };
  // Each name with the document it was last counted in.
  using Names = std::unordered_map<std::u16string, std::uint64_t, Hash, std::equal_to<>>;
  static constexpr std::size_t kKeptNames = 1024;
  static constexpr std::size_t kKeptUnits = 16 * 1024;
  Names names_;
  std::size_t units_ = 0;  // of all names in names_
  std::uint64_t document_ = 1;
  std::size_t count_ = 0;
};

// The DOM parser hands its scanner out by pointer, the SAX parser by reference.
const XMLScanner& scannerOf(const XMLScanner* scanner) { return *scanner; }
const XMLScanner& scannerOf(const XMLScanner& scanner) { return scanner; }

// A start tag of more attributes than this wears a parser out (see worn()),
// and so does a failed parse of more bytes than this, which may have ended
// inside such a tag.
constexpr std::size_t kWideTag = 1000;
constexpr std::size_t kWornByFailureBytes = 16 * 1024;

}  // namespace

// The hardening both kinds of parse share, over the XML library's DOM parser
// or its SAX parser: nothing outside the given bytes is read, entity
// expansion is capped, a document naming an external DTD is rejected
// outright instead of being parsed with the DTD silently skipped, elements
// nest no deeper than the limit, and the names and the attributes made from
// declarations stay within theirs.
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

  // The XML library's scanner keeps a table as large as the most attributes
  // any start tag it read had, and walks all of it at every later start tag:
  // after a document that may have had such a tag, a new parser is cheaper.
  bool worn() const { return worn_; }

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
    if (depth_ >= kNestingLimit) refuse(limitMessage(u"elements nested more than ", kNestingLimit, u" deep"));
    if (attributeCount > kWideTag) worn_ = true;
    countName(decl.getFullName());
    for (XMLSize_t i = 0; i < attributeCount; ++i) {
      const XMLAttr* attribute = attributes.elementAt(i);
      countName(attribute->getQName());
      if (!attribute->getSpecified()) countMadeAttributes(1);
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

  // What the document type declares counts among the document's names.
  void elementDecl(const DTDElementDecl& decl, const bool isIgnored) override {
    countName(decl.getFullName());
    Parser::elementDecl(decl, isIgnored);
  }

  void attDef(const DTDElementDecl& element, const DTDAttDef& attribute, const bool ignoring) override {
    countName(attribute.getFullName());
    Parser::attDef(element, attribute, ignoring);
  }

  // The DOM parser builds the element's declared attributes again at the end
  // of every attribute list declared for it.
  void endAttList(const DTDElementDecl& element) override {
    countMadeAttributes(element.getAttDefList().getAttDefCount());
    Parser::endAttList(element);
  }

  void entityDecl(const DTDEntityDecl& entity, const bool isPEDecl, const bool isIgnored) override {
    countName(entity.getName());
    Parser::entityDecl(entity, isPEDecl, isIgnored);
  }

  void notationDecl(const XMLNotationDecl& notation, const bool isIgnored) override {
    countName(notation.getName());
    Parser::notationDecl(notation, isIgnored);
  }

 protected:
  // Parses the bytes; whatever the parse throws reaches the caller.
  void parseBytes(const void* bytes, std::size_t length, const char16_t* encoding) {
    // A parse that failed half-way left its counts behind.
    depth_ = 0;
    madeAttributes_ = 0;
    MemBufInputSource source(static_cast<const XMLByte*>(bytes), length, u"Internal", false);
    if (encoding != nullptr) source.setEncoding(encoding);
    try {
      this->parse(source);
    } catch (...) {
      names_.endDocument();
      // It may have failed inside a start tag of very many attributes.
      if (length > kWornByFailureBytes) worn_ = true;
      throw;
    }
    names_.endDocument();
  }

 private:
  // Fails the parse the way the error handler fails it for bad XML.
  [[noreturn]] void refuse(const std::u16string& message) {
    throw SAXParseException(message.c_str(), *scannerOf(this->getScanner()).getLocator(), manager_);
  }

  void countName(const XMLCh* name) {
    if (!names_.add(name)) refuse(limitMessage(u"more than ", kNameLimit, u" different names"));
  }

  void countMadeAttributes(std::size_t count) {
    madeAttributes_ += count;
    if (madeAttributes_ > kNameLimit) {
      refuse(limitMessage(u"more than ", kNameLimit, u" attributes made from declarations"));
    }
  }

  MemoryManager* const manager_;
  SecurityManager securityManager_;
  RefuseExternalEntities refuse_;
  std::size_t depth_ = 0;
  NameCount names_;
  std::size_t madeAttributes_ = 0;
  bool worn_ = false;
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
  if (!parser_ || parser_->worn()) parser_ = std::make_unique<HardenedParser>(manager_);
  try {
    return parser_->parseDocument(bytes, length, encoding);
  } catch (const OutOfMemoryException&) {
    // Dropped rather than reused: the next parse starts with a new one.
    parser_.reset();
    throw;
  }
}

void UntrustedXmlParser::check(const void* bytes, std::size_t length, const char16_t* encoding) {
  if (!scanner_ || scanner_->worn()) scanner_ = std::make_unique<HardenedScanner>(manager_);
  try {
    scanner_->scan(bytes, length, encoding);
  } catch (const OutOfMemoryException&) {
    scanner_.reset();
    throw;
  }
}

}  // namespace nlx
