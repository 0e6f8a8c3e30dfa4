#include "plugins/common/thread_parsers.h"

#include <pthread.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLUni.hpp>

#include "foundation/xml_parser.h"

namespace nlx::plugin {

using xercesc::XMLPlatformUtils;

namespace {

// The library's hold on the XML parser and the parsers of its threads. One
// instance, built when the library is loaded and destroyed when it is
// unloaded. A thread finds its parser through a thread-specific key rather
// than a thread_local object: a thread_local with a destructor would keep
// the library loaded until the thread ends, and would delete the parser
// after the library had stopped the XML parser.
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
      for (UntrustedXmlParser* parser : parsers_) delete parser;
      parsers_.clear();
    }
    if (started_) XMLPlatformUtils::Terminate();
  }

  ParserHold(const ParserHold&) = delete;
  ParserHold& operator=(const ParserHold&) = delete;

  UntrustedXmlParser& threadParser() {
    if (!started_ || !keyMade_) throw std::runtime_error("the XML parser could not be started");
    if (void* parser = pthread_getspecific(key_)) return *static_cast<UntrustedXmlParser*>(parser);
    auto parser = std::make_unique<UntrustedXmlParser>();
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
  std::vector<UntrustedXmlParser*> parsers_;
};

ParserHold hold;

void ParserHold::threadEnded(void* parser) {
  std::lock_guard<std::mutex> lock(hold.mutex_);
  auto found = std::find(hold.parsers_.begin(), hold.parsers_.end(), parser);
  if (found == hold.parsers_.end()) return;
  hold.parsers_.erase(found);
  delete static_cast<UntrustedXmlParser*>(parser);
}

}  // namespace

xercesc::DOMDocument* parseUntrustedUtf16(const char16_t* text, std::size_t units) {
  static const char16_t empty[1] = {0};
  if (text == nullptr) {
    text = empty;
    units = 0;
  }
  return hold.threadParser().parse(text, units * sizeof(char16_t), xercesc::XMLUni::fgUTF16LEncodingString);
}

std::size_t threadParserCount() { return hold.count(); }

}  // namespace nlx::plugin
