#pragma once
// The HTTP listener source: clients hand UMF messages to the sender as POST
// requests and get each message's processing result back as the reply. One
// listening socket is shared by a fixed number of connection handlers, each
// a source node of its own on a thread of its own that reads one request,
// publishes its body, waits until the message is finished and answers it.
// Connections wait in a pool shared by the handlers, so that any number of
// open connections costs no thread: the pool reads what each sends as it
// arrives, and a handler takes a connection only once a whole request (or
// one to refuse) is in, so that a client sending slowly holds no handler.
// A handler writes a reply as far as the client takes it at once and leaves
// the rest to the pool, so that a client that does not read holds no
// handler either; the pool also closes a connection whose reply was its
// last, once the client has had the reply. A request must arrive whole
// within the time limit counted from its first byte (and its reply be taken
// within it), and a connection idle for longer than the idle limit is
// closed, by the pool's clock, whatever the handlers are doing.
// Requests are read by HttpRequestParser (lines, header count and body
// length are bounded, and a request cut short by its client is never
// published).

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
#include "sender/http_request.h"
#include "sender/source_node.h"

namespace nlx {

// The reply block: `statusLines` (each ending with a line feed), the
// content type, the content length of `body`, an empty line and `body`.
std::string buildHttpResponse(std::string_view statusLines, std::string_view body);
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
// The limits of the connection pool of a listener whose requests may take
// `timeoutMs` to arrive: that, the idle limit, and the httplimit bounds of
// what requests still arriving may hold.
ConnectionPool::Limits httpPoolLimits(uint32_t timeoutMs);
// A framer that judges requests as HTTPSource reads them.
std::unique_ptr<RequestFramer> makeHttpFramer();
// Logs at WARN why the pool closed a connection in the middle of a request
// or a reply: "Connection error: recv: timed out after 30000 ms".
void reportClosedConnection(const std::string& why);
// The number of connection handlers the URI asks for with "concurrency":
// 1 when absent, 5 when not within 1 to 4095.
int32_t httpHandlerCount(const Uri& uri);

// One connection handler: a source node that serves one client connection
// at a time, one request at a time.
class HTTPSource : public SourceNode {
 public:
  // Serves connections taken from `pool` (not owned; made with
  // makeHttpFramer, whose judgement of each request it reads, and with the
  // limits of the URI's httpTimeoutMs).
  HTTPSource(ConnectionPool* pool, const Uri& uri, ZMBBus* bus);
  ~HTTPSource() override;

  // The listener writes the statistics for all its handlers.
  void printStatistics(bool) override {}
  // 0: a request body was read into `record`; 1: nothing now (the pool
  // stopped, the client left, a request refused or not whole in time); 2:
  // stop the bus. Without a connection, blocks until the pool hands over
  // one whose request is in; never waits for the bytes of a request.
  int32_t readRecord(std::string& record) override;
  // Waits until the message in flight is finished and, written into a pipe
  // or a socket, taken by its reader (or the bus is shut down), then
  // settles it.
  uint64_t processCompleted() override;
  // Answers the request with the reply of the message's result; a reply
  // that cannot be built is a 500, a client that has gone is only logged.
  // What the client does not take at once goes out from the pool. A
  // connection kept open goes back to the pool at the next read, unless its
  // next request came with this one or arrives whole within a moment while
  // no other connection waits. Always settles.
  int32_t acknowledge(MessagePtr& message) override;
  int32_t open() override { return 0; }
  uint64_t maxConcurrency() override { return 1; }
  uint64_t defaultConcurrency() override { return 1; }
  bool isTolerant() override { return true; }

  // Whether the handler holds a connection (between requests it does not).
  bool isConnected() const { return connected_; }

 private:
  // Takes a connection from the pool, blocking: false when the pool stopped.
  bool takeConnection();
  // Makes `taken` the connection served: false when it cannot be set up.
  bool adoptConnection(ClientConnection taken);
  // Reads the request the connection holds, which is ready.
  int32_t readRequest(std::string& record);
  // Ends a request that will not arrive whole, as `parser` left it.
  int32_t endUnfinishedRequest(const HttpRequestParser& parser);
  // Answers `status` with an empty body, logs `reason` and drops the connection.
  void refuse(const char* status, const std::string& reason);
  // Sends the reply `block` as far as the client takes it now and hands the
  // rest, with the connection, to the pool; when `thenClose`, the connection
  // goes to the pool in any case, which closes it after the reply. True when
  // the handler still holds the connection: all of it was sent and it stays
  // open.
  bool sendHttpResponse(std::string block, bool thenClose);
  // Closes the connection without waiting for the client to take what the
  // system has not delivered yet (which it may never do): the system
  // delivers it on its own.
  void dropConnection();
  // Hands the connection back to the pool to wait for its next request.
  void releaseConnection();
  // For the connection just answered: keeps it when its next request came
  // with the last or arrives whole within a moment, else hands it to the
  // pool. While no other handler waits on the pool, a connection ready
  // there (already or within that moment) is served first instead.
  void awaitNextRequest();
  // Takes a connection that is ready in the pool now, if any, and hands the
  // one held to the pool: whether it did.
  bool switchToWaitingConnection();
  bool busRunning() const;

  ConnectionPool* pool_;
  ClientConnection connection_;
  bool connected_ = false;
  bool http10_ = false;
  bool closeRequested_ = false;
  // The connection was answered and kept open; its next request may not be
  // in yet.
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
