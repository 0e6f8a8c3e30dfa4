/*
 * Implements the benchmark's keep-alive server. The constructor builds the fixed reply and starts
 * a thread in serve, which polls the listener one wait step at a time and hands each accepted
 * connection to serveConnection. That method gathers bytes until a header block and its
 * Content-Length body are in, sends the reply and counts it. The destructor sets stop_, which
 * serve checks between waits and which the receive and send waits see through keepWaiting, so the
 * thread ends and can be joined.
 */
#include "bench/constant_reply_server.h"

#include <cctype>
#include <cstdlib>
#include <string_view>

namespace nlx::bench {

namespace {

// Bounds each wait for a connection, so a set stop_ is seen within about this long.
constexpr uint32_t kWaitMillis = 100;
// A request larger than this is not a benchmark's: the connection is dropped.
constexpr std::size_t kMaxRequestBytes = 1 << 20;

// The value of Content-Length in the header block `head`; 0 when there is none.
std::size_t contentLength(std::string_view head) {
  // The leading CRLF matches the name only at the start of a header line. The caller's head keeps
  // the CRLF that ends its last header line.
  constexpr std::string_view kName = "\r\ncontent-length:";
  for (std::size_t at = 0; at + kName.size() <= head.size(); ++at) {
    std::size_t i = 0;
    while (i < kName.size() && std::tolower(static_cast<unsigned char>(head[at + i])) == kName[i]) ++i;
    // For "Content-Length: 42\r\n", strtoul skips the space and stops at the CR, giving 42.
    if (i == kName.size()) return std::strtoul(std::string(head.substr(at + i, 20)).c_str(), nullptr, 10);
  }
  return 0;
}

}  // namespace

// Port 0 lets the system choose a free port. thread_ is the last member, so the listener and reply
// exist before serve runs.
ConstantReplyServer::ConstantReplyServer(const std::string& body)
    : listener_("127.0.0.1", 0, 16),
      reply_("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) +
             "\r\n\r\n" + body),
      thread_([this] { serve(); }) {}

ConstantReplyServer::~ConstantReplyServer() {
  stop_ = true;
  thread_.join();
}

void ConstantReplyServer::serve() {
  while (!stop_) {
    if (!listener_.waitForConnection(kWaitMillis)) continue;
    SocketConnection connection = listener_.accept();
    if (!connection.isValid()) continue;
    try {
      serveConnection(connection);
    } catch (const SocketError&) {
      // The client went away; wait for the next one.
    } catch (const OperationAbortedError&) {
      // Stopping.
    }
  }
}

void ConstantReplyServer::serveConnection(SocketConnection& connection) {
  const KeepWaiting keepWaiting = [this] { return !stop_; };
  std::string buffer;
  char chunk[16384];
  for (;;) {
    const std::size_t headEnd = buffer.find("\r\n\r\n");
    if (headEnd != std::string::npos) {
      // For "...\r\nContent-Length: 5\r\n\r\nhello", requestEnd is headEnd + 4 + 5. Bytes after it
      // stay in the buffer, and the loop answers any further whole requests before receiving
      // again.
      const std::size_t requestEnd = headEnd + 4 + contentLength(std::string_view(buffer).substr(0, headEnd + 2));
      if (buffer.size() >= requestEnd) {
        buffer.erase(0, requestEnd);
        connection.sendAll(reply_, 0, keepWaiting);
        ++answered_;
        continue;
      }
    }
    // Reached only while no whole request is buffered. A partial request over 1 MiB drops the
    // connection.
    if (buffer.size() > kMaxRequestBytes) return;
    const std::size_t n = connection.receive(chunk, sizeof chunk, 0, keepWaiting);
    if (n == 0) return;
    buffer.append(chunk, n);
  }
}

}  // namespace nlx::bench
