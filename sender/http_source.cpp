#include "sender/http_source.h"

#include <algorithm>
#include <exception>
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
constexpr int kLingerSeconds = 5;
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
constexpr size_t kReceiveBlock = 16 * 1024;
// A buffer grown beyond this by a long line is given back once drained.
constexpr size_t kKeptBufferBytes = 4 * kReceiveBlock;

const char16_t kTruncatedMarker[] = u"...[truncated]";
const char kContentLengthHeader[] = "CONTENT-LENGTH:";
const char kConnectionCloseHeader[] = "CONNECTION: CLOSE";
const char kTransferEncodingHeader[] = "TRANSFER-ENCODING:";

std::string statusLine(bool http10, const char* status) {
  return std::string(http10 ? "HTTP/1.0 " : "HTTP/1.1 ") + status + "\n";
}

// True when the first bytes of `line`, upper-cased, are `prefix`.
bool startsWithUpper(const std::string& line, const char* prefix) {
  const size_t length = std::char_traits<char>::length(prefix);
  if (line.size() < length) return false;
  std::string head = line.substr(0, length);
  toUpper(head);
  return head == prefix;
}

enum class LengthCheck { Valid, Malformed, TooLarge };

// A Content-Length value: decimal digits only, not above the body limit.
LengthCheck parseContentLength(std::string text, size_t& length) {
  trimString(text);
  if (text.empty()) return LengthCheck::Malformed;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return LengthCheck::Malformed;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Stop before the value can overflow.
    if (value > httplimit::MAX_BODY_BYTES) return LengthCheck::TooLarge;
  }
  length = static_cast<size_t>(value);
  return LengthCheck::Valid;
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

}  // namespace

// ---- Stream routines

HttpConnectionStream::HttpConnectionStream(SocketConnection& connection, uint32_t timeoutMs, KeepWaiting keepWaiting)
    : connection_(connection), timeoutMs_(timeoutMs), keepWaiting_(std::move(keepWaiting)) {}

void HttpConnectionStream::clear() {
  start_ = 0;
  if (buffer_.capacity() > kKeptBufferBytes) {
    std::string().swap(buffer_);
  } else {
    buffer_.clear();
  }
}

void HttpConnectionStream::startRequest() {
  requestDeadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs_);
}

uint32_t HttpConnectionStream::waitLeft() const {
  if (timeoutMs_ == 0) return 0;
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(requestDeadline_ - std::chrono::steady_clock::now()).count();
  if (left <= 0) throw SocketTimeoutError("recv: timed out after " + std::to_string(timeoutMs_) + " ms");
  return static_cast<uint32_t>(left);
}

size_t HttpConnectionStream::receiveInto(char* data, size_t size) {
  try {
    return connection_.receive(data, size, waitLeft(), keepWaiting_);
  } catch (const SocketTimeoutError&) {
    // The limit is the request's, not the last wait's.
    throw SocketTimeoutError("recv: timed out after " + std::to_string(timeoutMs_) + " ms");
  }
}

bool HttpConnectionStream::fill() {
  if (start_ > 0) {
    buffer_.erase(0, start_);
    start_ = 0;
    if (buffer_.empty() && buffer_.capacity() > kKeptBufferBytes) std::string().swap(buffer_);
  }
  const size_t used = buffer_.size();
  buffer_.resize(used + kReceiveBlock);
  size_t received = 0;
  try {
    received = receiveInto(buffer_.data() + used, kReceiveBlock);
  } catch (...) {
    buffer_.resize(used);
    throw;
  }
  buffer_.resize(used + received);
  return received > 0;
}

HttpLine readHttpLine(HttpConnectionStream& stream, std::string& line, size_t maxBytes) {
  auto takeWithoutCarriageReturns = [&](size_t count) {
    const std::string_view data = stream.pending().substr(0, count);
    line.clear();
    line.reserve(count);
    for (const char c : data) {
      if (c != '\r') line.push_back(c);
    }
  };
  size_t searched = 0;
  for (;;) {
    const std::string_view data = stream.pending();
    const size_t end = data.find('\n', searched);
    if (end != std::string_view::npos) {
      if (end > maxBytes) return HttpLine::TooLong;
      takeWithoutCarriageReturns(end);
      stream.consume(end + 1);
      return HttpLine::Complete;
    }
    if (data.size() > maxBytes) return HttpLine::TooLong;
    searched = data.size();
    if (!stream.fill()) {
      const size_t left = stream.pending().size();
      if (left == 0) {
        line.clear();
        return HttpLine::EndOfStream;
      }
      takeWithoutCarriageReturns(left);
      stream.consume(left);
      return HttpLine::Cut;
    }
  }
}

bool readHttpBody(HttpConnectionStream& stream, size_t count, std::string& body) {
  // The bytes beyond those already buffered go straight into the body: a
  // large body is held once, not once more in the stream's buffer.
  const size_t buffered = std::min(count, stream.pending().size());
  body.assign(stream.pending().substr(0, buffered));
  stream.consume(buffered);
  body.resize(count);
  size_t filled = buffered;
  while (filled < count) {
    size_t received = 0;
    try {
      received = stream.receiveInto(body.data() + filled, count - filled);
    } catch (...) {
      body.resize(filled);
      throw;
    }
    if (received == 0) {
      body.resize(filled);
      return false;
    }
    filled += received;
  }
  return true;
}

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

void sendHttpResponse(SocketConnection& connection, std::string_view statusLines, std::string_view body,
                      uint32_t timeoutMs, const KeepWaiting& keepWaiting) {
  connection.sendAll(buildHttpResponse(statusLines, body), timeoutMs, keepWaiting);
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

int32_t httpHandlerCount(const Uri& uri) {
  const UnicodeString option(u"concurrency");
  if (!uri.hasParameter(option)) return 1;
  const int32_t count = parseInt(uri.parameter(option));
  return (count <= 0 || count > kMaxHandlers) ? kFallbackHandlers : count;
}

// ---- HTTPSource

HTTPSource::HTTPSource(ConnectionPool* pool, const Uri& uri, ZMBBus* bus)
    : SourceNode(bus, uri), pool_(pool), keepWaiting_([this] { return busRunning(); }), timeoutMs_(httpTimeoutMs(uri)) {
  idleInterval = 0;
  statisticsPrinted = true;
  writesMessageText = true;
  sendsWhenOutputIdle = true;
  stream_ = std::make_unique<HttpConnectionStream>(connection_, timeoutMs_, keepWaiting_);
}

HTTPSource::~HTTPSource() {
  // The run is over: a client that does not read what it was sent must not hold up the end.
  connection_.closeWithoutWaiting();
}

bool HTTPSource::busRunning() const { return bus()->isRunning(); }

void HTTPSource::dropConnection() {
  connected_ = false;
  awaitingNext_ = false;
  stream_->clear();
  // A stopping run must not wait out the linger for a client that does not read.
  if (busRunning()) {
    connection_.close();
  } else {
    connection_.closeWithoutWaiting();
  }
}

void HTTPSource::releaseConnection() {
  connected_ = false;
  awaitingNext_ = false;
  pool_->giveBack(std::move(connection_));
}

void HTTPSource::awaitNextRequest() {
  awaitingNext_ = false;
  // While another handler waits on the pool, what comes to the pool is that
  // one's to serve.
  if (pool_->hasWaitingTaker()) {
    if (!connection_.waitForInput(kNextRequestWaitMs)) releaseConnection();
    return;
  }
  // Else this handler watches the pool too: a connection waiting there
  // comes first, so that a busy client cannot keep the handler from the
  // others.
  if (switchToWaitingConnection()) return;
  switch (pool_->waitWith(connection_, kNextRequestWaitMs)) {
    case ConnectionPool::Waited::Held:
      return;
    case ConnectionPool::Waited::Pool:
      if (switchToWaitingConnection()) return;
      // Another thread was quicker: this connection's next request has had its moment.
      if (!connection_.waitForInput(0)) releaseConnection();
      return;
    case ConnectionPool::Waited::Neither:
      releaseConnection();
      return;
  }
}

bool HTTPSource::switchToWaitingConnection() {
  SocketConnection other;
  bool isNew = false;
  bool found = false;
  try {
    found = pool_->tryTake(other, isNew);
  } catch (...) {
    releaseConnection();
    throw;
  }
  if (!found) return false;
  releaseConnection();
  adoptConnection(std::move(other), isNew);
  return true;
}

bool HTTPSource::takeConnection() {
  SocketConnection taken;
  bool isNew = false;
  return pool_->take(taken, isNew) && adoptConnection(std::move(taken), isNew);
}

bool HTTPSource::adoptConnection(SocketConnection taken, bool isNew) {
  if (isNew) {
    try {
      taken.setLinger(kLingerSeconds);
    } catch (const SocketError&) {
      return false;
    }
    logMessage(loglevel::DBUG, u"Connection received from %s:%d", taken.peerAddress().c_str(),
               static_cast<int32_t>(taken.peerPort()));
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
    } catch (const OperationAbortedError&) {
      // The bus is shutting down: the loop ends at its next look at it.
      dropConnection();
      return readcode::NOTHING_NOW;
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
  http10_ = false;
  closeRequested_ = false;
  stream_->startRequest();

  std::string line;
  const HttpLine requestLine = readHttpLine(*stream_, line, httplimit::MAX_LINE_BYTES);
  if (requestLine == HttpLine::TooLong) {
    refuse("400 Bad Request", "request line longer than " + std::to_string(httplimit::MAX_LINE_BYTES) + " bytes");
    return readcode::NOTHING_NOW;
  }
  // An empty line where a request should begin ends the connection as its end does.
  if (requestLine != HttpLine::Complete || line.empty()) {
    logMessage(loglevel::DBUG, u"Client closed connection");
    dropConnection();
    return readcode::NOTHING_NOW;
  }
  logMessage(loglevel::DBUG, u"%s", line.c_str());

  if (line.compare(0, 4, "POST") != 0) {
    sendHttpResponse(connection_, "HTTP/1.1 501 Not Implemented\nAllow: POST\n", "", timeoutMs_, keepWaiting_);
    logMessage(loglevel::DBUG, u"Empty string received, error response sent.\n");
    dropConnection();
    return readcode::NOTHING_NOW;
  }
  if (line.find("HTTP/1.0") != std::string::npos) {
    http10_ = true;
    logMessage(loglevel::DBUG, u"Using HTTP 1.0 Protocol\n");
  } else if (line.find("HTTP/1.1") != std::string::npos) {
    logMessage(loglevel::DBUG, u"Using HTTP 1.1 Protocol\n");
  } else {
    dropConnection();
    return readcode::NOTHING_NOW;
  }

  bool hasLength = false;
  size_t length = 0;
  for (size_t count = 0;; ++count) {
    if (count > httplimit::MAX_HEADER_LINES) {
      refuse("400 Bad Request", "more than " + std::to_string(httplimit::MAX_HEADER_LINES) + " header lines");
      return readcode::NOTHING_NOW;
    }
    switch (readHttpLine(*stream_, line, httplimit::MAX_LINE_BYTES)) {
      case HttpLine::EndOfStream:
      case HttpLine::Cut:
        // The client went away inside the request: nothing of it is published.
        logMessage(loglevel::WARN, u"Connection error: %s", "connection closed inside the request headers");
        dropConnection();
        return readcode::NOTHING_NOW;
      case HttpLine::TooLong:
        refuse("400 Bad Request", "header line longer than " + std::to_string(httplimit::MAX_LINE_BYTES) + " bytes");
        return readcode::NOTHING_NOW;
      case HttpLine::Complete:
        break;
    }
    logMessage(loglevel::DBUG, u"%s", line.c_str());
    if (line.empty()) break;
    if (startsWithUpper(line, kContentLengthHeader)) {
      const std::string value = line.substr(std::char_traits<char>::length(kContentLengthHeader));
      const size_t earlier = length;
      switch (parseContentLength(value, length)) {
        case LengthCheck::Valid:
          // Two lengths that disagree leave the end of the body unknown.
          if (hasLength && length != earlier) {
            refuse("400 Bad Request", "Content-Length [" + value + "] after [" + std::to_string(earlier) + "]");
            return readcode::NOTHING_NOW;
          }
          hasLength = true;
          break;
        case LengthCheck::Malformed:
          refuse("400 Bad Request", "Content-Length [" + value + "]");
          return readcode::NOTHING_NOW;
        case LengthCheck::TooLarge:
          refuse("413 Payload Too Large", "Content-Length [" + value + "]");
          return readcode::NOTHING_NOW;
      }
    } else if (startsWithUpper(line, kTransferEncodingHeader)) {
      // No transfer coding is understood, so the end of such a body cannot be found.
      refuse("501 Not Implemented",
             "Transfer-Encoding [" + line.substr(std::char_traits<char>::length(kTransferEncodingHeader)) + "]");
      return readcode::NOTHING_NOW;
    } else if (!http10_ && startsWithUpper(line, kConnectionCloseHeader)) {
      closeRequested_ = true;
      logMessage(loglevel::DBUG, u"HTTP client has requested socket closure at end of current message.\n");
    }
  }

  std::string body;
  if (hasLength && length > 0) {
    if (!readHttpBody(*stream_, length, body)) {
      // A body shorter than announced (the client left, or stopped sending) is not published.
      const std::string reason =
          "request body ended after " + std::to_string(body.size()) + " of " + std::to_string(length) + " bytes";
      logMessage(loglevel::WARN, u"Connection error: %s", reason.c_str());
      dropConnection();
      return readcode::NOTHING_NOW;
    }
  } else if (!hasLength) {
    // Without a length the body is one line; the end of the stream ends it too.
    if (readHttpLine(*stream_, body, httplimit::MAX_BODY_BYTES) == HttpLine::TooLong) {
      refuse("413 Payload Too Large", "body line longer than " + std::to_string(httplimit::MAX_BODY_BYTES) + " bytes");
      return readcode::NOTHING_NOW;
    }
  }
  // A Content-Length of 0 is an empty body.
  logMessage(loglevel::DBUG, u"%s", body.c_str());
  record = std::move(body);
  return readcode::RECORD;
}

void HTTPSource::refuse(const char* status, const std::string& reason) {
  logMessage(loglevel::WARN, u"Request refused with %s: %s", status, reason.c_str());
  try {
    sendHttpResponse(connection_, statusLine(http10_, status), "", timeoutMs_, keepWaiting_);
  } catch (const VendorError&) {
    // The connection is dropped either way.
  }
  dropConnection();
}

uint64_t HTTPSource::processCompleted() {
  for (const MessagePtr& message : pending) {
    if (!message) throw InvalidPointerError();
    // After a shutdown the bus has let go of its messages; one still out
    // is held by a send that is being abandoned, and is passed over.
    while (!message->waitCompleteFor(kCompletionStepMillis) && busRunning()) {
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
  try {
    connection_.sendAll(reply, timeoutMs_, keepWaiting_);
  } catch (const OperationAbortedError&) {
    dropConnection();
    return 1;
  } catch (const std::exception& e) {
    // The client has gone before its answer: that costs it the answer only.
    logMessage(loglevel::WARN, u"Connection error: %s", e.what());
    dropConnection();
    return 1;
  }
  if (http10_ || closeRequested_) {
    dropConnection();
  } else if (stream_->pending().empty()) {
    // Given to the pool at the next read unless the next request comes at once.
    awaitingNext_ = true;
  }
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
  pool_ = std::make_unique<ConnectionPool>(*listener_, httpIdleLimitMs(httpTimeoutMs(uri())));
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
