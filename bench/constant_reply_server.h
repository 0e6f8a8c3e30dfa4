#pragma once
// A scoring service for the benchmark: an HTTP/1.1 server on 127.0.0.1 that
// answers every POST with the same 200 reply and keeps the connection open,
// so that what is timed is the caller's side of a keep-alive exchange. It
// serves one connection at a time from a thread of its own and keeps
// nothing of the requests.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "foundation/port/socket.h"

namespace nlx::bench {

class ConstantReplyServer {
 public:
  // Listens on a free port of 127.0.0.1 and answers each request with `body`.
  explicit ConstantReplyServer(const std::string& body);
  // Stops serving within a wait step and closes the connections.
  ~ConstantReplyServer();
  ConstantReplyServer(const ConstantReplyServer&) = delete;
  ConstantReplyServer& operator=(const ConstantReplyServer&) = delete;

  uint16_t port() const { return listener_.port(); }
  // Requests answered so far.
  long answered() const { return answered_.load(); }

 private:
  void serve();
  // Answers the requests of one connection until the client closes it.
  void serveConnection(SocketConnection& connection);

  SocketListener listener_;
  std::string reply_;
  std::atomic<bool> stop_{false};
  std::atomic<long> answered_{0};
  std::thread thread_;
};

}  // namespace nlx::bench
