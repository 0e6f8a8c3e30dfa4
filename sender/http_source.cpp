#include "sender/http_source.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include "foundation/exception.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "foundation/port/thread.h"
#include "foundation/port/vendor_error.h"
#include "sender/console.h"
#include "sender/xml_message.h"

namespace nlx {

namespace {

DriverRegistration<HTTPDriver> httpDriver{driverorder::HTTP, u"http"};

// The pool accepts connections as fast as they come; the queue must still
// hold a burst of them (of idle ones, say), or the others lose their first
// connect and retry it only seconds later.
constexpr int kListenBacklog = 1024;
constexpr uint32_t kDefaultTimeoutMs = 30000;
// How long a handler waits on a keep-alive connection for its next request
// before it hands the connection to the pool: a busy client sends it within
// this, and is served on without a round through the pool.
constexpr uint32_t kNextRequestWaitMs = 20;
// The handlers' pool knows nothing of the bus; the listener's own thread
// waits for the bus to shut down (woken by it) and then stops the pool.
constexpr uint32_t kShutdownWatchMillis = 60 * 1000;
constexpr uint32_t kCompletionStepMillis = 100;
constexpr int32_t kMaxHandlers = 4095;
constexpr int32_t kFallbackHandlers = 5;

const char16_t kTruncatedMarker[] = u"...[truncated]";

std::string statusLine(bool http10, const char* status) {
  return std::string(http10 ? "HTTP/1.0 " : "HTTP/1.1 ") + status + "\n";
}

std::string replyBodyText(const MessageImp& message) {
  const auto* reply = dynamic_cast<const CXMLMessage*>(message.replyBody());
  std::string text;
  if (reply != nullptr) reply->document().serializeUtf8(nullptr, text);
  return text;
}

// True for the characters an XML 1.0 document can hold.
bool isXmlCharacter(UChar32 c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// The record as a reply can echo it: each character that XML cannot hold
// (controls, a lone half of a surrogate pair) becomes U+FFFD, so that the
// reply stays well-formed, and text beyond 64 KiB of UTF-8 is cut off with a
// marker, so that a large record does not come back at several times its size.
UnicodeString echoedRecord(const UnicodeString& record) {
  UnicodeString echoed;
  size_t bytes = 0;
  for (int32_t i = 0; i < record.length();) {
    const UChar32 read = record.char32At(i);
    i += U16_LENGTH(read);
    const UChar32 c = isXmlCharacter(read) ? read : 0xFFFD;
    bytes += U8_LENGTH(c);
    if (bytes > httplimit::MAX_ECHOED_RECORD_BYTES) return echoed.append(UnicodeString(kTruncatedMarker));
    echoed.append(c);
  }
  return echoed;
}

std::string systemMessageBody(const char16_t* id, const UnicodeString& inbound) {
  return toUtf8String(buildSystemMessageReply(UnicodeString(id), echoedRecord(inbound)));
}

// Judges requests as the handlers read them, while their bytes arrive.
class HttpFramer : public RequestFramer {
 public:
  bool isReady(std::string_view buffered) override {
    return parser_.parse(buffered, false) != HttpRequestParser::Outcome::Partial;
  }
  void reset() override { parser_.reset(); }
  // What it judged: the handler reads the request out of it.
  HttpRequestParser& parser() { return parser_; }

 private:
  HttpRequestParser parser_;
};

}  // namespace

// ---- Replies

std::string buildHttpResponse(std::string_view statusLines, std::string_view body) {
  std::string block;
  block.reserve(statusLines.size() + body.size() + 80);
  block.append(statusLines);
  block.append("Content-type: text/xml; charset=utf-8\n");
  block.append("Content-length: ").append(std::to_string(body.size())).append("\n");
  block.append("\n");
  block.append(body);
  return block;
}

std::string buildMessageReply(const MessageImp& message, bool http10, bool runStopping) {
  switch (message.getResult()) {
    case result::PROCESSED:
      return buildHttpResponse(statusLine(http10, "200 OK"), replyBodyText(message));
    case result::PROCESSED_WITH_INFO:
      return buildHttpResponse(statusLine(http10, "202 Accepted"), replyBodyText(message));
    case result::UNHANDLED:
      // Left unhandled because the run is stopping (its output failed, or it
      // was told to stop): the client may send it again later.
      return buildHttpResponse(statusLine(http10, runStopping ? "503 Service Unavailable" : "400 Bad Request"),
                               systemMessageBody(u"0003E", message.getResultText()));
    case result::EMPTY_LINE:
      return buildHttpResponse(statusLine(http10, "400 Bad Request"), systemMessageBody(u"0002E", UnicodeString()));
    case result::BAD_XML:
      return buildHttpResponse(statusLine(http10, "400 Bad Request"),
                               systemMessageBody(u"0001E", message.getResultText()));
    case result::FAILED:
    default:
      // Retries and unknown results never reach the acknowledgement.
      return buildHttpResponse(statusLine(http10, "500 Internal Server Error"), "");
  }
}

int32_t listenerPort(const UnicodeString& text) {
  uint16_t port = 0;
  return parseUriPort(text, port) ? port : 0;
}

uint32_t httpTimeoutMs(const Uri& uri) {
  const UnicodeString option(u"timeout");
  if (uri.hasParameter(option) && isAllDigits(uri.parameter(option))) return parseUnsigned(uri.parameter(option));
  return kDefaultTimeoutMs;
}

uint32_t httpIdleLimitMs(uint32_t timeoutMs) {
  return (timeoutMs != 0 && timeoutMs < httplimit::MAX_IDLE_MS) ? timeoutMs : httplimit::MAX_IDLE_MS;
}

ConnectionPool::Limits httpPoolLimits(uint32_t timeoutMs) {
  ConnectionPool::Limits limits;
  limits.idleMs = httpIdleLimitMs(timeoutMs);
  limits.requestMs = timeoutMs;
  limits.budgetBytes = httplimit::MAX_ARRIVING_BYTES;
  limits.allowanceBytes = httplimit::ARRIVING_ALLOWANCE_BYTES;
  limits.reserveBytes = httplimit::ARRIVING_RESERVE_BYTES;
  limits.lingerMs = httplimit::MAX_LINGER_MS;
  limits.lingerBytes = httplimit::MAX_LINGER_BYTES;
  return limits;
}

std::unique_ptr<RequestFramer> makeHttpFramer() { return std::make_unique<HttpFramer>(); }

void reportClosedConnection(const std::string& why) {
  logMessage(loglevel::WARN, u"Connection error: %s", why.c_str());
}

int32_t httpHandlerCount(const Uri& uri) {
  const UnicodeString option(u"concurrency");
  if (!uri.hasParameter(option)) return 1;
  const int32_t count = parseInt(uri.parameter(option));
  return (count <= 0 || count > kMaxHandlers) ? kFallbackHandlers : count;
}

// ---- HTTPSource

HTTPSource::HTTPSource(ConnectionPool* pool, const Uri& uri, ZMBBus* bus)
    : SourceNode(bus, uri), pool_(pool) {
  idleInterval = 0;
  statisticsPrinted = true;
  writesMessageText = true;
  sendsWhenOutputIdle = true;
}

HTTPSource::~HTTPSource() {
  // The run is over: a client that does not read what it was sent must not hold up the end.
  connection_.socket.closeWithoutWaiting();
}

bool HTTPSource::busRunning() const { return bus()->isRunning(); }

void HTTPSource::dropConnection() {
  connected_ = false;
  awaitingNext_ = false;
  connection_.socket.closeWithoutWaiting();
  connection_ = ClientConnection();
}

void HTTPSource::releaseConnection() {
  connected_ = false;
  awaitingNext_ = false;
  pool_->giveBack(std::move(connection_));
  connection_ = ClientConnection();
}

void HTTPSource::awaitNextRequest() {
  awaitingNext_ = false;
  // Sent with the last one (pipelining): served on.
  if (connection_.isReady()) return;
  // Unless another handler waits on the pool (what comes to the pool is
  // then that one's to serve), this handler watches the pool too: a
  // connection ready there comes first, so that a busy client cannot keep
  // the handler from the others.
  if (!pool_->hasWaitingTaker() && switchToWaitingConnection()) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kNextRequestWaitMs);
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      // Its next request has had its moment: the rest of it arrives in the pool.
      releaseConnection();
      return;
    }
    const auto wait = static_cast<uint32_t>(left);
    if (pool_->hasWaitingTaker()) {
      if (!connection_.socket.waitForInput(wait)) {
        releaseConnection();
        return;
      }
    } else {
      switch (pool_->waitWith(connection_.socket, wait)) {
        case ConnectionPool::Waited::Held:
          break;
        case ConnectionPool::Waited::Pool:
          // Another thread may be quicker, or what came to the pool is not a whole request yet.
          if (switchToWaitingConnection()) return;
          continue;
        case ConnectionPool::Waited::Neither:
          releaseConnection();
          return;
      }
    }
    switch (pool_->receive(connection_)) {
      case ConnectionPool::Received::Ready:
        return;
      case ConnectionPool::Received::Stalled:
        releaseConnection();
        return;
      case ConnectionPool::Received::Waiting:
        break;
    }
  }
}

bool HTTPSource::switchToWaitingConnection() {
  ClientConnection other;
  bool found = false;
  try {
    found = pool_->tryTake(other);
  } catch (...) {
    releaseConnection();
    throw;
  }
  if (!found) return false;
  releaseConnection();
  adoptConnection(std::move(other));
  return true;
}

bool HTTPSource::takeConnection() {
  ClientConnection taken;
  return pool_->take(taken) && adoptConnection(std::move(taken));
}

bool HTTPSource::adoptConnection(ClientConnection taken) {
  if (taken.isNew) {
    logMessage(loglevel::DBUG, u"Connection received from %s:%d", taken.socket.peerAddress().c_str(),
               static_cast<int32_t>(taken.socket.peerPort()));
  }
  connection_ = std::move(taken);
  connected_ = true;
  return true;
}

int32_t HTTPSource::readRecord(std::string& record) {
  try {
    if (!connected_ || awaitingNext_) {
      try {
        if (awaitingNext_) awaitNextRequest();
        if (!connected_ && !takeConnection()) return readcode::NOTHING_NOW;
      } catch (const VendorError& e) {
        logMessage(loglevel::WARN, u"Listener error: %s", e.what());
        return readcode::NOTHING_NOW;
      }
    }
    try {
      return readRequest(record);
    } catch (const SocketError& e) {
      logMessage(loglevel::WARN, u"Connection error: %s", e.what());
      dropConnection();
      return readcode::NOTHING_NOW;
    }
  } catch (...) {
    try {
      logMessage(loglevel::ERR, u"UNEXPECTED ERROR: Shutting down.");
    } catch (...) {
    }
    dropConnection();
    return readcode::STOP;
  }
}

int32_t HTTPSource::readRequest(std::string& record) {
  // The pool's framer judged the request as it arrived: its parser holds
  // what it found, and goes on from there (to the end of the stream, say).
  auto* framer = dynamic_cast<HttpFramer*>(connection_.framer.get());
  // A pool made without makeHttpFramer: a fault of the program's own.
  if (framer == nullptr) throw std::logic_error("HTTP connection without its request framer");
  HttpRequestParser& parser = framer->parser();
  const std::string_view data = connection_.received;
  const HttpRequestParser::Outcome outcome = parser.parse(data, connection_.ended);
  if (logMayTake(loglevel::DBUG)) {
    // Logged line by line, as read again whole: only for a debug log.
    HttpRequestParser traced([](const std::string& text) { logMessage(loglevel::DBUG, u"%s", text.c_str()); });
    traced.parse(data, connection_.ended);
  }
  http10_ = parser.http10();
  closeRequested_ = parser.closeRequested();
  switch (outcome) {
    case HttpRequestParser::Outcome::Partial:
      return endUnfinishedRequest(parser);
    case HttpRequestParser::Outcome::EmptyLine:
      // An empty line where a request should begin ends the connection as its end does.
      logMessage(loglevel::DBUG, u"Client closed connection");
      dropConnection();
      return readcode::NOTHING_NOW;
    case HttpRequestParser::Outcome::NotPost:
      sendHttpResponse(buildHttpResponse("HTTP/1.1 501 Not Implemented\nAllow: POST\n", ""), true);
      logMessage(loglevel::DBUG, u"Empty string received, error response sent.\n");
      return readcode::NOTHING_NOW;
    case HttpRequestParser::Outcome::NoVersion:
      dropConnection();
      return readcode::NOTHING_NOW;
    case HttpRequestParser::Outcome::Refused:
      refuse(parser.refusalStatus(), parser.refusalReason());
      return readcode::NOTHING_NOW;
    case HttpRequestParser::Outcome::Request:
      break;
  }
  record = parser.body(data);
  connection_.consume(parser.size());
  logMessage(loglevel::DBUG, u"%s", record.c_str());
  return readcode::RECORD;
}

int32_t HTTPSource::endUnfinishedRequest(const HttpRequestParser& parser) {
  // The request is not whole and will not be: nothing of it is published.
  std::string reason;
  if (!connection_.failure.empty()) {
    reason = connection_.failure;
  } else if (!connection_.ended) {
    // Not ready after all: the rest of it arrives in the pool.
    releaseConnection();
    return readcode::NOTHING_NOW;
  } else if (parser.phase() == HttpRequestParser::Phase::RequestLine) {
    logMessage(loglevel::DBUG, u"Client closed connection");
    dropConnection();
    return readcode::NOTHING_NOW;
  } else if (parser.phase() == HttpRequestParser::Phase::Headers) {
    reason = "connection closed inside the request headers";
  } else {
    // A body shorter than announced (the client left, or stopped sending).
    reason = "request body ended after " + std::to_string(parser.bodyBytes(connection_.received)) + " of " +
             std::to_string(parser.announcedLength()) + " bytes";
  }
  logMessage(loglevel::WARN, u"Connection error: %s", reason.c_str());
  dropConnection();
  return readcode::NOTHING_NOW;
}

void HTTPSource::refuse(const char* status, const std::string& reason) {
  logMessage(loglevel::WARN, u"Request refused with %s: %s", status, reason.c_str());
  sendHttpResponse(buildHttpResponse(statusLine(http10_, status), ""), true);
}

bool HTTPSource::sendHttpResponse(std::string block, bool thenClose) {
  size_t sent = 0;
  try {
    sent = connection_.socket.sendNow(block);
  } catch (const SocketError& e) {
    // The client has gone before its answer: that costs it the answer only.
    logMessage(loglevel::WARN, u"Connection error: %s", e.what());
    dropConnection();
    return false;
  }
  if (sent == block.size() && !thenClose) return true;
  if (sent < block.size()) {
    block.erase(0, sent);
    connection_.unsent = std::move(block);
  }
  // Closed by the pool once the client has had the reply: closed here, it
  // would be reset while the client's further bytes lie unread.
  connection_.closeWhenSent = thenClose;
  releaseConnection();
  return false;
}

uint64_t HTTPSource::processCompleted() {
  for (const MessagePtr& message : pending) {
    if (!message) throw InvalidPointerError();
    // After a shutdown the bus has let go of its messages; one still out
    // is held by a send that is being abandoned, and is passed over.
    while (!message->waitCompleteFor(kCompletionStepMillis) && busRunning()) {
    }
    // Written into a pipe, it is answered once the pipe's reader has taken it.
    while (message->isComplete() &&
           message->waitForDelivery(kCompletionStepMillis) == ReaderProgress::Delivery::Unread && busRunning()) {
    }
  }
  return SourceNode::processCompleted();
}

int32_t HTTPSource::acknowledge(MessagePtr& message) {
  if (!message) throw InvalidPointerError();
  std::string reply;
  try {
    reply = buildMessageReply(*message, http10_, !busRunning());
  } catch (...) {
    reply = buildHttpResponse(statusLine(http10_, "500 Internal Server Error"), "");
  }
  // Served on when its next request comes at once, else given to the pool at the next read.
  if (sendHttpResponse(std::move(reply), http10_ || closeRequested_)) awaitingNext_ = true;
  return 1;
}

// ---- HTTPListenerSource

HTTPListenerSource::HTTPListenerSource(ZMBBus* bus, const Uri& uri) : SourceNode(bus, uri), listenerBus_(bus) {
  auto cannotListen = [&] {
    statisticsPrinted = true;
    // A port that is no number may be the start of a password: it is not shown.
    return makeException(u"7301E", u"Another application is already bound to port ({0}).", {uri.loggedPort()}, 0,
                         4);
  };
  const int32_t port = listenerPort(uri.port);
  // The socket layer would take 0 as any free port, which nobody is told of.
  if (port == 0) throw cannotListen();
  try {
    listener_ = std::make_unique<SocketListener>(toUtf8String(uri.host), port, kListenBacklog);
  } catch (const std::exception&) {
    throw cannotListen();
  }
}

HTTPListenerSource::~HTTPListenerSource() {
  for (const auto& handler : handlers_) {
    processedCount += handler->processedCount;
    infoCount += handler->infoCount;
    unhandledCount += handler->unhandledCount;
    fatalCount += handler->fatalCount;
    retryCount += handler->retryCount;
    emptyLineCount += handler->emptyLineCount;
    badXmlCount += handler->badXmlCount;
  }
  while (!handlers_.empty()) handlers_.pop_back();
  // The summed statistics are written by the SourceNode destructor.
}

void HTTPListenerSource::run() {
  pool_ = std::make_unique<ConnectionPool>(*listener_, httpPoolLimits(httpTimeoutMs(uri())), makeHttpFramer,
                                           reportClosedConnection);
  const int32_t count = httpHandlerCount(uri());
  for (int32_t i = 0; i < count; ++i) {
    handlers_.push_back(std::make_unique<HTTPSource>(pool_.get(), uri(), listenerBus_));
  }
  std::vector<std::unique_ptr<Thread>> threads;
  threads.reserve(handlers_.size());
  for (const auto& handler : handlers_) {
    HTTPSource* source = handler.get();
    threads.push_back(std::make_unique<Thread>([source] { source->run(); }));
  }
  try {
    for (const auto& thread : threads) thread->start();
  } catch (...) {
    // The handlers already started end with the bus and the pool; their
    // threads are joined when `threads` goes.
    listenerBus_->shutdown();
    pool_->stop();
    listener_->stopListening();
    throw;
  }
  while (!listenerBus_->waitForShutdown(kShutdownWatchMillis)) {
  }
  pool_->stop();
  // The run serves nobody from now on, but may take long to end (an output
  // blocked in its stop, say): a client that connects meanwhile is refused
  // at once instead of waiting unanswered in the listener's queue.
  listener_->stopListening();
  for (const auto& thread : threads) thread->join();
  for (const auto& thread : threads) thread->raise();
}

}  // namespace nlx
