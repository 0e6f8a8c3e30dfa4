#include "foundation/port/http_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "foundation/testing/loopback_http.h"

namespace nlx {
namespace {

using nlx::testing::freeLoopbackPort;
using nlx::testing::LoopbackHttpServer;
using nlx::testing::ReceivedRequest;
using nlx::testing::ScriptedReply;

HttpRequest postTo(uint16_t port, const std::string& target, const std::string& body) {
  HttpRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(port) + target;
  request.headers = {"Content-Type: text/xml; charset=UTF-8"};
  request.body = body;
  return request;
}

TEST(HttpClientTest, PostsAndKeepsTheConnection) {
  LoopbackHttpServer server([](const ReceivedRequest&, size_t index) {
    return index == 0 ? ScriptedReply::status(200, "OK", "<ACK/>") : ScriptedReply::status(404, "Not Found", "gone");
  });
  HttpClient client;
  // Larger than the size from which libcurl would otherwise ask to continue.
  const std::string big(2 * 1024 * 1024, 'b');
  const HttpReply first = client.post(postTo(server.port(), "/post", big), 5000, nullptr);
  EXPECT_EQ(first.code, 200);
  EXPECT_TRUE(first.is2XX());
  EXPECT_EQ(first.statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(first.body, "<ACK/>");

  const HttpReply second = client.post(postTo(server.port(), "/post", "x"), 5000, nullptr);
  EXPECT_EQ(second.code, 404);
  EXPECT_FALSE(second.is2XX());
  EXPECT_EQ(second.statusLine, "HTTP/1.1 404 Not Found");
  EXPECT_EQ(second.body, "gone");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(nlx::testing::isXmlPost(requests[0], "/post"));
  EXPECT_FALSE(requests[0].hasHeader("Expect"));
  EXPECT_EQ(requests[0].body, big);
  EXPECT_EQ(requests[1].body, "x");
  EXPECT_EQ(server.connectionCount(), 1);
}

TEST(HttpClientTest, ReconnectsAfterTheServerClosed) {
  LoopbackHttpServer server([](const ReceivedRequest&, size_t) { return ScriptedReply::status(200, "OK", "", true); });
  HttpClient client;
  for (int i = 0; i < 2; ++i) EXPECT_EQ(client.post(postTo(server.port(), "/", "m"), 5000, nullptr).code, 200);
  EXPECT_EQ(server.connectionCount(), 2);
}

// Bytes that no request asked for, on a kept-alive connection, are no reply
// to the next request: the connection is dropped, the next request goes out
// on a fresh one, and every answer stays with its own request.
TEST(HttpClientTest, BytesNobodyAskedForCloseTheConnection) {
  const std::string stray = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nstray";
  struct Case {
    const char* name;
    // Sent on the idle connection after the first exchange.
    std::string idle;
    // Sent right behind the first reply, in the same write.
    std::string behindFirstReply;
  };
  const Case cases[] = {
      {"a reply on the idle connection", stray, ""},
      {"junk on the idle connection", "junk\r\n", ""},
      {"a reply behind the first reply", "", stray},
      {"junk behind the first reply", "", "j"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackHttpServer server([&c](const ReceivedRequest& request, size_t index) {
      ScriptedReply reply = ScriptedReply::status(200, "OK", "re:" + request.body);
      if (index == 0) reply.bytes += c.behindFirstReply;
      return reply;
    });
    HttpClient client;
    auto answer = [&](const std::string& message) -> std::string {
      try {
        return client.post(postTo(server.port(), "/", message), 5000, nullptr).body;
      } catch (const VendorError& e) {
        return std::string("failed: ") + e.what();
      }
    };
    EXPECT_EQ(answer("m0"), "re:m0");
    if (!c.idle.empty()) {
      ASSERT_TRUE(server.sendUnasked(c.idle));
    }
    for (const std::string message : {"m1", "m2", "m3"}) EXPECT_EQ(answer(message), "re:" + message);
    ASSERT_EQ(server.requests().size(), 4u);
    // The stray bytes cost one connection; the fresh one is kept.
    EXPECT_EQ(server.connectionCount(), 2);
  }
}

TEST(HttpClientTest, Http10) {
  LoopbackHttpServer server([](const ReceivedRequest&, size_t) {
    ScriptedReply reply;
    reply.bytes = "HTTP/1.0 201 Created\r\nContent-Length: 2\r\n\r\nok";
    reply.close = true;
    return reply;
  });
  HttpClient client;
  HttpRequest request = postTo(server.port(), "/a", "m");
  request.versionMinor = 0;
  const HttpReply reply = client.post(request, 5000, nullptr);
  EXPECT_EQ(reply.statusLine, "HTTP/1.0 201 Created");
  EXPECT_TRUE(reply.is2XX());
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].version, "HTTP/1.0");
}

TEST(HttpClientTest, FailuresByPhase) {
  HttpClient client;
  // Nobody listens: nothing was sent.
  EXPECT_THROW(client.post(postTo(freeLoopbackPort(), "/", "m"), 2000, nullptr), HttpConnectError);

  // The server takes the request and closes without an answer.
  LoopbackHttpServer closing([](const ReceivedRequest&, size_t) {
    ScriptedReply reply;
    reply.close = true;
    return reply;
  });
  EXPECT_THROW(client.post(postTo(closing.port(), "/", "m"), 2000, nullptr), HttpExchangeError);

  // The server takes the request and never answers.
  LoopbackHttpServer silent([](const ReceivedRequest&, size_t) {
    ScriptedReply reply;
    reply.hang = true;
    return reply;
  });
  EXPECT_THROW(client.post(postTo(silent.port(), "/", "m"), 300, nullptr), HttpExchangeError);
}

// A reply whose length cannot be believed is no reply: a Content-Length too
// large to count, or beyond the body limit, with the connection closed after
// a few bytes.
TEST(HttpClientTest, AnUnbelievableContentLengthFailsTheExchange) {
  for (const char* length : {"99999999999999999999999", "4096"}) {
    SCOPED_TRACE(length);
    LoopbackHttpServer server([length](const ReceivedRequest&, size_t) {
      ScriptedReply reply;
      reply.bytes = std::string("HTTP/1.1 200 OK\r\nContent-Length: ") + length + "\r\n\r\nabc";
      reply.close = true;
      return reply;
    });
    HttpClient client;
    HttpRequest request = postTo(server.port(), "/", "m");
    request.maxReplyBodyBytes = 1024;
    try {
      client.post(request, 5000, nullptr);
      ADD_FAILURE() << "the cut reply was taken";
    } catch (const HttpExchangeError& e) {
      EXPECT_STREQ(e.what(), "reply body longer than 1024 bytes");
    }
  }
}

TEST(HttpClientTest, StopConditionEndsAWaitWithoutLimit) {
  LoopbackHttpServer silent([](const ReceivedRequest&, size_t) {
    ScriptedReply reply;
    reply.hang = true;
    return reply;
  });
  HttpClient client;
  int asked = 0;
  EXPECT_THROW(client.post(postTo(silent.port(), "/", "m"), 0, [&] { return ++asked > 5; }), OperationAbortedError);
  EXPECT_TRUE(silent.waitForRequests(1, 1));
}

TEST(HttpClientTest, IgnoresProxySettings) {
  LoopbackHttpServer server([](const ReceivedRequest&, size_t) { return ScriptedReply::status(200, "OK"); });
  // A proxy that does not exist: the request must go straight to the server.
  setenv("http_proxy", "http://127.0.0.1:1", 1);
  setenv("HTTP_PROXY", "http://127.0.0.1:1", 1);
  HttpClient client;
  const HttpReply reply = client.post(postTo(server.port(), "/", "m"), 5000, nullptr);
  unsetenv("http_proxy");
  unsetenv("HTTP_PROXY");
  EXPECT_EQ(reply.code, 200);
}

}  // namespace
}  // namespace nlx
