#pragma once
// The HTTP listener source: clients hand UMF messages to the sender as POST
// requests and get each message's processing result back as the reply. One
// listening socket is shared by a fixed number of connection handlers, each
// a source node of its own on a thread of its own that reads one request,
// publishes its body, waits until the message is finished and answers it.
// Between requests a connection waits in a pool shared by the handlers, so
// that any number of open connections costs no thread: a handler takes a
// connection only when it has sent something, a request must then arrive
// whole within the time limit (and its reply be taken within it), and a
// connection idle for longer than the idle limit is closed.
//
// Requests come from outside and are not trusted: lines, header count and
// body length are bounded, a body is read only as its bytes arrive, and a
// request cut short by its client is never published. A body is framed by
// its Content-Length (or is one line without one): a request with a
// Transfer-Encoding is refused with 501, one with lengths that disagree
// with 400.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/uri.h"
#include "foundation/port/connection_pool.h"
#include "foundation/port/socket.h"
#include "sender/drivers.h"
#include "sender/record_limit.h"
#include "sender/source_node.h"

namespace nlx {

// What a client may send; a request beyond these is refused.
namespace httplimit {
// A request line or header line, carriage returns included.
inline constexpr size_t MAX_LINE_BYTES = 8 * 1024;
inline constexpr size_t MAX_HEADER_LINES = 100;
inline constexpr size_t MAX_BODY_BYTES = recordlimit::MAX_RECORD_BYTES;
// The part of a record that a reply echoes, in UTF-8; the rest is cut off
// and "...[truncated]" put in its place.
inline constexpr size_t MAX_ECHOED_RECORD_BYTES = 64 * 1024;
// The longest a connection may stay idle between requests (or before its
// first); shorter when the time limit for a request is shorter.
inline constexpr uint32_t MAX_IDLE_MS = 5000;
}  // namespace httplimit

// The connection a handler holds, read through a buffer that is kept while
// the handler holds it (a handler keeps a connection whose next request has
// begun to arrive), so that the bytes of a request sent ahead of its turn
// (pipelining) wait for it instead of being lost.
class HttpConnectionStream {
 public:
  // Reads from `connection` (whichever connection it holds at the time),
  // which must outlive the stream, giving a
  // request `timeoutMs` (0: no limit) from startRequest() to arrive whole,
  // and giving up when `keepWaiting` answers false.
  HttpConnectionStream(SocketConnection& connection, uint32_t timeoutMs, KeepWaiting keepWaiting);
  HttpConnectionStream(const HttpConnectionStream&) = delete;
  HttpConnectionStream& operator=(const HttpConnectionStream&) = delete;

  // The bytes received and not yet taken.
  std::string_view pending() const { return std::string_view(buffer_).substr(start_); }
  // Takes `count` (at most pending().size()) bytes off the front.
  void consume(size_t count) { start_ += count; }
  // Forgets the bytes pending, for the next connection.
  void clear();
  // Starts the time limit of the next request: every wait after this ends
  // once `timeoutMs` have passed since.
  void startRequest();
  // Receives more bytes: false at the end of the stream. Throws
  // SocketTimeoutError ("recv: timed out after <timeoutMs> ms") when the
  // request's time is up, OperationAbortedError or SocketError as the
  // connection does.
  bool fill();
  // With nothing pending, receives at most `size` bytes straight into
  // `data`, without a copy through the buffer: the count, 0 at the end of
  // the stream. Throws as fill() does.
  size_t receiveInto(char* data, size_t size);

 private:
  // The wait left before the request's time is up (0: no limit). Throws
  // SocketTimeoutError when it is up.
  uint32_t waitLeft() const;

  SocketConnection& connection_;
  uint32_t timeoutMs_;
  KeepWaiting keepWaiting_;
  std::chrono::steady_clock::time_point requestDeadline_;
  std::string buffer_;
  size_t start_ = 0;
};

enum class HttpLine {
  Complete,     // a line feed ended the line
  EndOfStream,  // the stream ended before any byte of the line
  Cut,          // the stream ended inside the line; it holds what came
  TooLong,      // more than the limit came before a line feed
};

// Reads up to the next line feed, which is not kept; every carriage return
// is dropped. At most `maxBytes` bytes are looked at before a line feed.
HttpLine readHttpLine(HttpConnectionStream& stream, std::string& line, size_t maxBytes);
// Reads exactly `count` bytes into `body`, taking them as they arrive and,
// past what is buffered, straight from the connection; false when the
// stream ended first (`body` then holds what came).
bool readHttpBody(HttpConnectionStream& stream, size_t count, std::string& body);
// The reply block: `statusLines` (each ending with a line feed), the
// content type, the content length of `body`, an empty line and `body`.
std::string buildHttpResponse(std::string_view statusLines, std::string_view body);
// Builds the reply block and sends it over `connection`.
void sendHttpResponse(SocketConnection& connection, std::string_view statusLines, std::string_view body,
                      uint32_t timeoutMs, const KeepWaiting& keepWaiting);
// The reply to a finished message by its result, with the status line of
// HTTP/1.0 when `http10`, else of HTTP/1.1. An unhandled message is 400,
// or 503 when `runStopping` (the run ended before handling it, so a later
// try may succeed). A record echoed in the reply has each character that
// XML cannot hold replaced by U+FFFD and is cut at MAX_ECHOED_RECORD_BYTES.
// Throws what building the body throws (NLX_Exception for a reply document
// that cannot be serialised).
std::string buildMessageReply(const MessageImp& message, bool http10, bool runStopping = false);
// The listening port named by `text`: 1 to 65535 in ASCII digits; 0 for
// anything else.
int32_t listenerPort(const UnicodeString& text);
// The "timeout" of the URI in milliseconds (digits only; 30000 when absent
// or not digits): how long a request may take to arrive whole.
uint32_t httpTimeoutMs(const Uri& uri);
// How long a connection may stay idle: MAX_IDLE_MS, or `timeoutMs` when it
// is shorter and not 0.
uint32_t httpIdleLimitMs(uint32_t timeoutMs);
// The number of connection handlers the URI asks for with "concurrency":
// 1 when absent, 5 when not within 1 to 4095.
int32_t httpHandlerCount(const Uri& uri);

// One connection handler: a source node that serves one client connection
// at a time, one request at a time.
class HTTPSource : public SourceNode {
 public:
  // Serves connections taken from `pool` (not owned), with the URI's
  // httpTimeoutMs as the time limit of a request.
  HTTPSource(ConnectionPool* pool, const Uri& uri, ZMBBus* bus);
  ~HTTPSource() override;

  // The listener writes the statistics for all its handlers.
  void printStatistics(bool) override {}
  // 0: a request body was read into `record`; 1: nothing now (the pool
  // stopped, the client left, a request refused); 2: stop the bus. Without
  // a connection, blocks until the pool hands one over.
  int32_t readRecord(std::string& record) override;
  // Waits until the message in flight is finished (or the bus is shut
  // down), then settles it.
  uint64_t processCompleted() override;
  // Answers the request with the reply of the message's result; a reply
  // that cannot be built is a 500, a client that has gone is only logged.
  // A connection kept open goes back to the pool at the next read, unless
  // its next request has begun to arrive or arrives within a moment while
  // no other connection waits. Always settles.
  int32_t acknowledge(MessagePtr& message) override;
  int32_t open() override { return 0; }
  uint64_t maxConcurrency() override { return 1; }
  uint64_t defaultConcurrency() override { return 1; }
  bool isTolerant() override { return true; }

  uint32_t timeoutMs() const { return timeoutMs_; }
  // Whether the handler holds a connection (between requests it does not).
  bool isConnected() const { return connected_; }

 private:
  // Takes a connection from the pool, blocking: false when the pool stopped.
  bool takeConnection();
  // Makes `taken` the connection served: false when it cannot be set up.
  bool adoptConnection(SocketConnection taken, bool isNew);
  int32_t readRequest(std::string& record);
  // Answers `status` with an empty body, logs `reason` and drops the connection.
  void refuse(const char* status, const std::string& reason);
  // Closes the connection; once the bus is down without waiting for the
  // client to take what is unsent (which it may never do).
  void dropConnection();
  // Hands the connection back to the pool to wait for its next request.
  void releaseConnection();
  // For the connection just answered: keeps it when its next request
  // arrives within a moment, else hands it to the pool. While no other
  // handler waits on the pool, a connection waiting there (already or
  // within that moment) is served first instead.
  void awaitNextRequest();
  // Takes a connection that waits in the pool now, if any, and hands the
  // one held to the pool: whether it did.
  bool switchToWaitingConnection();
  bool busRunning() const;

  ConnectionPool* pool_;
  SocketConnection connection_;
  std::unique_ptr<HttpConnectionStream> stream_;
  KeepWaiting keepWaiting_;
  uint32_t timeoutMs_ = 30000;
  bool connected_ = false;
  bool http10_ = false;
  bool closeRequested_ = false;
  // The connection was answered and kept open with nothing of its next
  // request read yet.
  bool awaitingNext_ = false;
};

// The source of "http" URIs: owns the listening socket and the pool of its
// connections, and runs the connection handlers on threads of its own.
class HTTPListenerSource : public SourceNode {
 public:
  // Binds to the URI's host and port. Throws NLX_Exception 7301E when that
  // fails for any reason, and for a port that listenerPort refuses; the
  // error names the port as Uri::loggedPort shows it.
  HTTPListenerSource(ZMBBus* bus, const Uri& uri);
  // Sums the handlers' counters and writes the statistics once.
  ~HTTPListenerSource() override;

  // Runs the handlers until every one has ended (the bus shut down stops
  // the pool they wait on, and the listening: new connections are refused
  // from then on); raises again the first exception a handler ended with.
  void run() override;
  // Never reached: run() replaces the source loop.
  int32_t readRecord(std::string&) override { return 0; }
  int32_t acknowledge(MessagePtr&) override { return 0; }
  int32_t open() override { return 0; }
  uint64_t defaultConcurrency() override { return 5; }

  // The port the listening socket is bound to.
  uint16_t port() const { return listener_->port(); }

 private:
  ZMBBus* listenerBus_;
  std::unique_ptr<SocketListener> listener_;
  std::unique_ptr<ConnectionPool> pool_;
  std::vector<std::unique_ptr<HTTPSource>> handlers_;
};

using HTTPDriver = SourceDriverOf<HTTPListenerSource>;

}  // namespace nlx
