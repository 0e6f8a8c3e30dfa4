#include "plugins/common/xml_parser.h"

#include <pthread.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/internal/XMLScanner.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLEntityResolver.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLUni.hpp>
#include <xercesc/validators/DTD/DTDElementDecl.hpp>
#include <xercesc/validators/DTD/DTDEntityDecl.hpp>

namespace nlx::plugin {

using namespace xercesc;

namespace {

// Turns every error and fatal error into a thrown copy; warnings pass.
class ThrowingErrorHandler : public ErrorHandler {
 public:
  void warning(const SAXParseException&) override {}
  void error(const SAXParseException& exception) override { throw exception; }
  void fatalError(const SAXParseException& exception) override { throw exception; }
  void resetErrors() override {}
};

ThrowingErrorHandler errorHandler;

// Answers every request for an external entity with "no source"; with the
// parser's own resolution turned off, that makes the parse fail.
class RefuseExternalEntities : public XMLEntityResolver {
 public:
  InputSource* resolveEntity(XMLResourceIdentifier*) override { return nullptr; }
};

RefuseExternalEntities refuseExternalEntities;

// A DOM parser for input from outside: nothing outside the given text is
// read, entity expansion is capped, and a document naming an external DTD is
// rejected instead of being parsed with the DTD silently skipped, and so is
// one that declares an external entity.
class HardenedParser : public XercesDOMParser {
 public:
  HardenedParser() : XercesDOMParser(nullptr, XMLPlatformUtils::fgMemoryManager) {
    setErrorHandler(&errorHandler);
    securityManager_.setEntityExpansionLimit(kEntityExpansionLimit);
    setSecurityManager(&securityManager_);
    setLoadExternalDTD(false);
    setDisableDefaultEntityResolution(true);
    setXMLEntityResolver(&refuseExternalEntities);
    setCreateEntityReferenceNodes(false);
  }

  void doctypeDecl(const DTDElementDecl& root, const XMLCh* const publicId, const XMLCh* const systemId,
                   const bool hasIntSubset, const bool hasExtSubset) override {
    if (hasExtSubset || (systemId != nullptr && *systemId != 0)) {
      errorHandler.fatalError(
          SAXParseException(u"external DTD refused", *getScanner()->getLocator(), getMemoryManager()));
    }
    XercesDOMParser::doctypeDecl(root, publicId, systemId, hasIntSubset, hasExtSubset);
  }

  // An entity declared with a system id is refused where it is declared:
  // unread, a parameter entity would otherwise be skipped without a word.
  void entityDecl(const DTDEntityDecl& entity, const bool isPEDecl, const bool isIgnored) override {
    const XMLCh* systemId = entity.getSystemId();
    if (systemId != nullptr && *systemId != 0) {
      errorHandler.fatalError(
          SAXParseException(u"external entity refused", *getScanner()->getLocator(), getMemoryManager()));
    }
    XercesDOMParser::entityDecl(entity, isPEDecl, isIgnored);
  }

 private:
  SecurityManager securityManager_;
};

// The library's hold on the XML parser and the parsers of its threads. One
// instance, built when the library is loaded and destroyed when it is unloaded.
class ParserHold {
 public:
  ParserHold() {
    try {
      XMLPlatformUtils::Initialize();
      started_ = true;
    } catch (...) {
      // A library that cannot start the parser still loads; each parse then
      // fails with an error that the exports turn into an error reply.
      return;
    }
    keyMade_ = pthread_key_create(&key_, &ParserHold::threadEnded) == 0;
  }

  ~ParserHold() {
    // Threads that end from now on no longer reach threadEnded: their
    // parsers are deleted here, before the parser's start-up is given back.
    if (keyMade_) pthread_key_delete(key_);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (HardenedParser* parser : parsers_) delete parser;
      parsers_.clear();
    }
    if (started_) XMLPlatformUtils::Terminate();
  }

  ParserHold(const ParserHold&) = delete;
  ParserHold& operator=(const ParserHold&) = delete;

  HardenedParser& threadParser() {
    if (!started_ || !keyMade_) throw std::runtime_error("the XML parser could not be started");
    if (void* parser = pthread_getspecific(key_)) return *static_cast<HardenedParser*>(parser);
    auto parser = std::make_unique<HardenedParser>();
    std::lock_guard<std::mutex> lock(mutex_);
    parsers_.push_back(parser.get());
    if (pthread_setspecific(key_, parser.get()) != 0) {
      parsers_.pop_back();
      throw std::runtime_error("no room for the thread's XML parser");
    }
    return *parser.release();
  }

  std::size_t count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return parsers_.size();
  }

 private:
  static void threadEnded(void* parser);

  bool started_ = false;
  bool keyMade_ = false;
  pthread_key_t key_{};
  std::mutex mutex_;
  std::vector<HardenedParser*> parsers_;
};

ParserHold hold;

void ParserHold::threadEnded(void* parser) {
  std::lock_guard<std::mutex> lock(hold.mutex_);
  auto found = std::find(hold.parsers_.begin(), hold.parsers_.end(), parser);
  if (found == hold.parsers_.end()) return;
  hold.parsers_.erase(found);
  delete static_cast<HardenedParser*>(parser);
}

}  // namespace

DOMDocument* parseUntrustedUtf16(const char16_t* text, std::size_t units) {
  HardenedParser& parser = hold.threadParser();
  static const char16_t empty[1] = {0};
  if (text == nullptr) {
    text = empty;
    units = 0;
  }
  MemBufInputSource source(reinterpret_cast<const XMLByte*>(text), units * sizeof(char16_t), u"Internal",
                           false);
  source.setEncoding(XMLUni::fgUTF16LEncodingString);
  parser.parse(source);
  DOMDocument* document = parser.adoptDocument();
  if (document == nullptr) throw std::runtime_error("the XML parser made no document");
  return document;
}

std::size_t threadParserCount() { return hold.count(); }

}  // namespace nlx::plugin
