/*
 * Tests the HTTP output against a loopback HTTP server whose reply is scripted from each request
 * and its index in arrival order. The cases cover how URI options and the path become the timeout,
 * retries and request target, and refusal of bad ports before any request is made. They also cover
 * posting and reading replies, and which failures keep the client or drop it, counted through the
 * server's connection count. The reply size limit, the stop condition and the driver's defaults
 * are checked last.
 */
#include "sender/http_output.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "foundation/exception.h"
#include "foundation/testing/loopback_http.h"
#include "foundation/ucstring.h"

namespace nlx {
namespace {

using nlx::testing::freeLoopbackPort;
using nlx::testing::LoopbackHttpServer;
using nlx::testing::ReceivedRequest;
using nlx::testing::ScriptedReply;

// The address is always loopback; `rest` carries the path and the query, where the options are
// read from.
Uri uriFor(uint16_t port, const std::string& rest) {
  return Uri(UCString("http://127.0.0.1:" + std::to_string(port) + rest));
}

// A reply with hang set, used where the server must not answer, so that only the stop condition
// can end the send.
ScriptedReply hang() {
  ScriptedReply reply;
  reply.hang = true;
  return reply;
}

TEST(OHTTPTest, Options) {
  struct Case {
    std::string rest;
    uint32_t timeoutMs;
    int32_t retries;
    std::string target;
  };
  // Only all-digit values replace the given 10 and 3: "word", "abc" and "-1" keep them, and an
  // empty value gives 0. The path is decoded first and then encoded again, so "%20" comes back as
  // is and the two UTF-8 bytes of "é" become "%C3%A9".
  const Case cases[] = {
      {"/post?timeout=5000", 5000, 3, "/post"},
      {"/post?retries=word&timeout=abc", 10, 3, "/post"},
      {"/post?retries=&timeout=", 0, 0, "/post"},
      {"/post?retries=7&timeout=-1", 10, 7, "/post"},
      {"/a%20b/\xc3\xa9?x=1", 10, 3, "/a%20b/%C3%A9"},
      {"/q%3Fr%23s%25", 10, 3, "/q%3Fr%23s%25"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rest);
    // Port 1 is enough because the constructor only builds the address and never connects.
    const OHTTP output(uriFor(1, c.rest), 10, 3, 1);
    EXPECT_EQ(output.timeoutMs(), c.timeoutMs);
    EXPECT_EQ(output.retries(), c.retries);
    EXPECT_EQ(output.requestTarget(), c.target);
  }
}

// A port text that names no port 0 to 65535 cannot make an address: it must
// not wrap around into the port it names modulo 2^16 or 2^32, where a server
// may well listen.
TEST(OHTTPTest, APortThatIsNoPortIsRefused) {
  LoopbackHttpServer server([](const ReceivedRequest&, size_t) { return ScriptedReply::status(200, "OK"); });
  const uint64_t port = server.port();
  // The first two texts would wrap onto the listening server's own port if reduced modulo 2^16 or
  // 2^32; the rest are signed, not digits, too long, or hold an encoded line feed.
  for (const std::string& text : {std::to_string(port + 65536), std::to_string(port + (uint64_t{1} << 32)),
                                  std::string("-1"), std::string("+80"), std::string("8o"),
                                  std::string(40, '9'), std::string("%0A80")}) {
    SCOPED_TRACE(text);
    try {
      OHTTP output(Uri(UCString("http://127.0.0.1:" + text + "/x")), 2000, 3, 1);
      ADD_FAILURE() << "built";
      UnicodeString status, reply;
      // Only reached when the constructor wrongly succeeded; the request count checked below then
      // shows whether anything got through.
      output.send(2, UnicodeString(u"<A/>"), status, &reply);
    } catch (const VendorError& e) {
      // Not the port as written: it may begin a password.
      EXPECT_EQ(std::string(e.what()), "Invalid port number [****]");
    }
  }
  EXPECT_EQ(server.requests().size(), 0u);
  // Port 0 and a URI without a port make an address, which nothing answers.
  for (const char* uri : {"http://127.0.0.1:0/x", "http://127.0.0.1/x"}) {
    SCOPED_TRACE(uri);
    OHTTP output(Uri(UCString(uri)), 2000, 3, 1);
    UnicodeString status, reply;
    // Nothing listens on port 0, so the connect fails and send throws NLX_Exception.
    EXPECT_THROW(output.send(2, UnicodeString(u"<A/>"), status, &reply), NLX_Exception);
  }
}

TEST(OHTTPTest, PostsTheMessageAndReturnsTheReply) {
  LoopbackHttpServer server([](const ReceivedRequest&, size_t index) {
    return index == 0 ? ScriptedReply::status(200, "OK", "<ACK>\xc3\xa9</ACK>\n")
                      : ScriptedReply::status(404, "Not Found", "gone");
  });
  // The URI's timeout and retries replace the 0 and 3 given to the constructor.
  OHTTP output(uriFor(server.port(), "/post?timeout=5000&retries=1"), 0, 3, 1);
  // The reply starts as "old" to show that send replaces it.
  UnicodeString status, reply(u"old");
  EXPECT_EQ(output.send(2, UnicodeString(u"<A>\u00e9</A>"), status, &reply), 0);
  EXPECT_EQ(status, UnicodeString(u"HTTP/1.1 200 OK"));
  EXPECT_EQ(reply, UnicodeString(u"<ACK>\u00e9</ACK>\n"));

  // A text that ends with a line feed gets a second one.
  EXPECT_EQ(output.send(2, UnicodeString(u"<B/>\n"), status, &reply), -1);
  EXPECT_EQ(status, UnicodeString(u"HTTP/1.1 404 Not Found"));
  EXPECT_EQ(reply, UnicodeString(u"gone"));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(nlx::testing::isXmlPost(requests[0], "/post"));
  EXPECT_EQ(requests[0].body, "<A>\xc3\xa9</A>\n");
  EXPECT_EQ(requests[1].body, "<B/>\n\n");
  // The server kept the connection open after the 404: it served the next message too.
  EXPECT_EQ(server.connectionCount(), 1);
}

// The status line in the message comes from the server as written, while the request itself went
// out as HTTP/1.0 because versionMode is 0.
TEST(OHTTPTest, ThroughSendOrThrowAFailedReplyIs7302E) {
  LoopbackHttpServer server([](const ReceivedRequest&, size_t) { return ScriptedReply::status(503, "Busy"); });
  OHTTP output(uriFor(server.port(), "/"), 5000, 3, 0);
  try {
    output.sendOrThrow(2, UnicodeString(u"<A/>"), nullptr);
    FAIL() << "no exception";
  } catch (const NLX_Exception& e) {
    EXPECT_STREQ(e.what(), "Failed to send HTTP/1.1 503 Busy.");
  }
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].version, "HTTP/1.0");
}

TEST(OHTTPTest, ConnectFailureKeepsTheClient) {
  // A free port has no listener, so the first send fails to connect; the server started on the
  // same port below is then reached by the kept client.
  const uint16_t port = freeLoopbackPort();
  OHTTP output(uriFor(port, "/x"), 2000, 3, 1);
  UnicodeString status, reply;
  try {
    output.send(2, UnicodeString(u"<A/>"), status, &reply);
    FAIL() << "no exception";
  } catch (const NLX_Exception& e) {
    ASSERT_EQ(e.entryCount(), 1);
    EXPECT_EQ(e.entries().front().message().id, UnicodeString(u"0000E"));
    EXPECT_NE(std::string(e.what()), "");
  }
  LoopbackHttpServer server([](const ReceivedRequest&, size_t) { return ScriptedReply::status(200, "OK"); }, port);
  EXPECT_EQ(output.send(2, UnicodeString(u"<A/>"), status, &reply), 0);
}

TEST(OHTTPTest, AfterAFailedExchangeTheNextSendStartsAfresh) {
  LoopbackHttpServer server([](const ReceivedRequest&, size_t index) {
    ScriptedReply reply = ScriptedReply::status(200, "OK");
    if (index == 0) reply = ScriptedReply{"", true, false};  // closed without an answer
    if (index == 2) reply.close = true;
    return reply;
  });
  OHTTP output(uriFor(server.port(), "/"), 2000, 3, 1);
  UnicodeString status, reply;
  EXPECT_THROW(output.send(2, UnicodeString(u"<A/>"), status, &reply), VendorError);
  // A new client, then the server closes after the third message: reconnect.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(output.send(2, UnicodeString(u"<B/>"), status, &reply), 0) << i;
  // Four requests reached the server: the failed one and three more. The first connection is
  // dropped after the failure, the second is closed by the server after index 2, and a third
  // serves the last send.
  EXPECT_EQ(server.requests().size(), 4u);
  EXPECT_EQ(server.connectionCount(), 3);
}

// A server that answers without end must not fill the memory: a reply body
// beyond 16 MiB fails the exchange, and the next send starts afresh.
TEST(OHTTPTest, ReplyBodyIsLimitedTo16MiB) {
  constexpr size_t kLimit = 16 * 1024 * 1024;
  LoopbackHttpServer server([&](const ReceivedRequest& request, size_t) {
    // The body compared is "over\n" because send appends a line feed to the text.
    return ScriptedReply::status(200, "OK", std::string(request.body == "over\n" ? kLimit + 1 : kLimit, 'r'));
  });
  OHTTP output(uriFor(server.port(), "/"), 20000, 3, 1);
  UnicodeString status, reply;
  EXPECT_EQ(output.send(2, UnicodeString(u"at"), status, &reply), 0);
  EXPECT_EQ(reply.length(), static_cast<int32_t>(kLimit));
  EXPECT_THROW(output.send(2, UnicodeString(u"over"), status, &reply), HttpExchangeError);
  EXPECT_EQ(output.send(2, UnicodeString(u"at"), status, &reply), 0);
  // Two connections: the over-limit exchange drops the client, so the third send connects again.
  EXPECT_EQ(server.connectionCount(), 2);
}

TEST(OHTTPTest, StopConditionEndsASendWithoutTimeLimit) {
  LoopbackHttpServer silent([](const ReceivedRequest&, size_t) { return hang(); });
  // A timeout of 0 sets no time limit, so only the stop condition can end this send.
  OHTTP output(uriFor(silent.port(), "/"), 0, 3, 1);
  std::atomic<bool> stopping = false;
  output.setStopCondition([&] { return stopping.load(); });
  UnicodeString status, reply;
  std::thread stopper([&] {
    silent.waitForRequests(1, 5);
    stopping = true;
  });
  EXPECT_THROW(output.send(2, UnicodeString(u"<A/>"), status, &reply), OperationAbortedError);
  stopper.join();
}

TEST(OHTTPTest, DriverDefaults) {
  // The driver builds with a timeout of 0 and 3 retries, whatever the URI lacks.
  const std::unique_ptr<OInterface> output(createOutputInterface(UnicodeString(u"http://127.0.0.1:1/x")));
  const auto* http = dynamic_cast<const OHTTP*>(output.get());
  ASSERT_NE(http, nullptr);
  EXPECT_EQ(http->timeoutMs(), 0u);
  EXPECT_EQ(http->retries(), 3);
}

}  // namespace
}  // namespace nlx
