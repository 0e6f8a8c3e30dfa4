#include "sender/http_source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/exception.h"
#include "foundation/testing/capture_logger.h"
#include "foundation/testing/loopback_http.h"
#include "foundation/testing/wait_until.h"
#include "foundation/ucstring.h"
#include "sender/xml_message.h"

namespace nlx {
namespace {

using nlx::testing::CaptureLogger;
using nlx::testing::RawHttpClient;
using nlx::testing::waitUntil;

const std::string kContentLines = "Content-type: text/xml; charset=utf-8\nContent-length: ";

std::string reply(const std::string& status, const std::string& body = "") {
  return status + "\n" + kContentLines + std::to_string(body.size()) + "\n\n" + body;
}

MessagePtr messageWith(int32_t result, const UnicodeString& text = UnicodeString()) {
  MessagePtr message(new MessageImp(std::make_unique<CXMLMessage>()));
  message->setResult(result, text);
  return message;
}

// The lines logged about connections that ended in error.
std::vector<std::string> connectionErrors(const CaptureLogger& logger) {
  std::vector<std::string> errors;
  for (const std::string& line : logger.lines()) {
    if (line.rfind("Connection error: ", 0) == 0) errors.push_back(line);
  }
  return errors;
}

// One connection handler on a listener and pool of its own, with a client
// connected to it.
struct HandlerFixture {
  // With the pool limits of the URI's time-out, less `budgetBytes` when given.
  explicit HandlerFixture(const std::string& options = "?timeout=2000", size_t budgetBytes = 0)
      : listener("127.0.0.1", 0, 5),
        uri(UCString("http://127.0.0.1:" + std::to_string(listener.port()) + "/" + options)),
        pool(listener, limits(httpTimeoutMs(uri), budgetBytes), makeHttpFramer, reportClosedConnection),
        source(&pool, uri, &bus),
        client(listener.port()) {}

  static ConnectionPool::Limits limits(uint32_t timeoutMs, size_t budgetBytes) {
    ConnectionPool::Limits limits = httpPoolLimits(timeoutMs);
    if (budgetBytes != 0) limits.budgetBytes = budgetBytes;
    return limits;
  }

  int32_t read() {
    record = "unread";
    return source.readRecord(record);
  }
  // Ends a read() that waits on another thread.
  void stop() {
    bus.shutdown();
    pool.stop();
  }

  ZMBBus bus;
  SocketListener listener;
  Uri uri;
  ConnectionPool pool;
  HTTPSource source;
  RawHttpClient client;
  std::string record;
};

TEST(HttpReplyTest, BytesOfEachResult) {
  const std::string inbound = "not <XML & \xc3\xa9";
  const std::string escaped = "not &lt;XML &amp; \xc3\xa9";
  const std::string unhandledBody =
      "<SYSTEM_MESSAGES><SYSTEM_MESSAGE type=\"ERROR\"><ID>VKRZO0003E</ID></SYSTEM_MESSAGE></SYSTEM_MESSAGES>";
  struct Case {
    int32_t result;
    std::string text;
    bool http10;
    std::string expected;
    bool runStopping = false;
  };
  const Case cases[] = {
      {result::PROCESSED, "", false, reply("HTTP/1.1 200 OK")},
      {result::PROCESSED, "", true, reply("HTTP/1.0 200 OK")},
      {result::PROCESSED_WITH_INFO, "", false, reply("HTTP/1.1 202 Accepted")},
      {result::PROCESSED_WITH_INFO, "", true, reply("HTTP/1.0 202 Accepted")},
      {result::UNHANDLED, "", false, reply("HTTP/1.1 400 Bad Request", unhandledBody)},
      {result::FAILED, "", false, reply("HTTP/1.1 500 Internal Server Error")},
      {result::FAILED, "", true, reply("HTTP/1.0 500 Internal Server Error")},
      {result::EMPTY_LINE, "", true,
       reply("HTTP/1.0 400 Bad Request",
             "<SYSTEM_MESSAGES><SYSTEM_MESSAGE type=\"ERROR\"><ID>VKRZO0002E</ID></SYSTEM_MESSAGE></SYSTEM_MESSAGES>")},
      {result::BAD_XML, inbound, false,
       reply("HTTP/1.1 400 Bad Request", "<SYSTEM_MESSAGES><INBOUND_UMF>" + escaped +
                                             "</INBOUND_UMF><SYSTEM_MESSAGE type=\"ERROR\"><ID>VKRZO0001E</ID>"
                                             "</SYSTEM_MESSAGE></SYSTEM_MESSAGES>")},
      // Left unhandled by a run that is stopping: the client may try again.
      {result::UNHANDLED, "", false, reply("HTTP/1.1 503 Service Unavailable", unhandledBody), true},
      {result::UNHANDLED, "", true, reply("HTTP/1.0 503 Service Unavailable", unhandledBody), true},
      {result::PROCESSED, "", false, reply("HTTP/1.1 200 OK"), true},
      {result::BAD_XML, "x", false,
       reply("HTTP/1.1 400 Bad Request", "<SYSTEM_MESSAGES><INBOUND_UMF>x</INBOUND_UMF><SYSTEM_MESSAGE "
                                         "type=\"ERROR\"><ID>VKRZO0001E</ID></SYSTEM_MESSAGE></SYSTEM_MESSAGES>"),
       true},
  };
  for (const Case& c : cases) {
    const MessagePtr message = messageWith(c.result, UnicodeString::fromUTF8(c.text));
    EXPECT_EQ(buildMessageReply(*message, c.http10, c.runStopping), c.expected)
        << c.result << " " << c.http10 << " " << c.runStopping;
  }
}

// The record echoed in a bad-XML reply is text that XML can carry, and at
// most 64 KiB of it, so that the reply stays well-formed and small.
TEST(HttpReplyTest, EchoedRecordIsWellFormedAndCut) {
  auto badXml = [](const std::string& echoed) {
    return reply("HTTP/1.1 400 Bad Request", "<SYSTEM_MESSAGES><INBOUND_UMF>" + echoed +
                                                 "</INBOUND_UMF><SYSTEM_MESSAGE type=\"ERROR\"><ID>VKRZO0001E</ID>"
                                                 "</SYSTEM_MESSAGE></SYSTEM_MESSAGES>");
  };
  const std::string replacement = "\xef\xbf\xbd";
  const std::string marker = "...[truncated]";
  std::string escapedLimit;
  for (int i = 0; i < 64 * 1024; ++i) escapedLimit += "&lt;";
  const std::pair<UnicodeString, std::string> cases[] = {
      {UnicodeString(u"a\u0001b"), badXml("a" + replacement + "b")},
      {UnicodeString(u"\u0008\u000b\u000c\u001f\ufffe\uffff\t\n"),
       badXml(replacement + replacement + replacement + replacement + replacement + replacement + "\t\n")},
      {UnicodeString(u"a\u0000b", 3), badXml("a" + replacement + "b")},
      // A lone half of a surrogate pair is not a character either.
      {UnicodeString(u"x\xd800y"), badXml("x" + replacement + "y")},
      {UnicodeString(u"\U0001F600"), badXml("\xf0\x9f\x98\x80")},
      // 64 KiB counted in UTF-8, never cutting a character.
      {UnicodeString::fromUTF8(std::string(64 * 1024, '<')), badXml(escapedLimit)},
      {UnicodeString::fromUTF8(std::string(64 * 1024 + 1, '<')), badXml(escapedLimit + marker)},
  };
  for (const auto& [text, expected] : cases) {
    const MessagePtr message = messageWith(result::BAD_XML, text);
    const std::string built = buildMessageReply(*message, false);
    EXPECT_EQ(built.size(), expected.size());
    EXPECT_TRUE(built == expected) << built.substr(0, 300);
  }
  // Two-byte characters: 32768 of them fill 64 KiB exactly; one more is cut.
  std::string twoByte;
  for (int i = 0; i < 32768; ++i) twoByte += "\xc3\xa9";
  const MessagePtr exact = messageWith(result::BAD_XML, UnicodeString::fromUTF8(twoByte));
  EXPECT_TRUE(buildMessageReply(*exact, false) == badXml(twoByte));
  const MessagePtr over = messageWith(result::BAD_XML, UnicodeString::fromUTF8(twoByte + "\xc3\xa9"));
  EXPECT_TRUE(buildMessageReply(*over, false) == badXml(twoByte + marker));
}

TEST(HttpReplyTest, ReplyBodyOfAProcessedMessage) {
  const MessagePtr message = messageWith(result::PROCESSED);
  std::string document = "<ack id='1'>\xc3\xa9</ack>";
  UntrustedXmlParser parser;
  message->setReplyBody(std::make_unique<CXMLMessage>(document, UnicodeString(), parser));
  EXPECT_EQ(buildMessageReply(*message, false), reply("HTTP/1.1 200 OK", "<ACK ID=\"1\">\xc3\xa9</ACK>"));
}

TEST(HttpReplyTest, HandlerCount) {
  const std::pair<const char16_t*, int32_t> cases[] = {
      {u"http://h:1/", 1},           {u"http://h:1/?concurrency=0", 5},    {u"http://h:1/?concurrency=-3", 5},
      {u"http://h:1/?concurrency=4096", 5}, {u"http://h:1/?concurrency=word", 5}, {u"http://h:1/?concurrency=4095", 4095},
      {u"http://h:1/?concurrency=8", 8},
  };
  for (const auto& [uri, count] : cases) EXPECT_EQ(httpHandlerCount(Uri(UnicodeString(uri))), count);
}

TEST(HTTPSourceTest, ReadsBodies) {
  struct Case {
    std::string request;
    std::string record;
    bool http10;
  };
  const Case cases[] = {
      {"POST /x HTTP/1.1\r\nContent-Length: 12\r\n\r\n<A>\nab\n</A>\n", "<A>\nab\n</A>\n", false},
      {"POST / HTTP/1.1\r\nHost: h\r\n\r\n<A>x</A>\r\nrest", "<A>x</A>", false},
      {"POST / HTTP/1.1\r\ncontent-length:4\r\n\r\n<B/>", "<B/>", false},
      {"POST / HTTP/1.1\r\nCONTENT-LENGTH: 4\r\n\r\n<B/>", "<B/>", false},
      {"POST / HTTP/1.1\r\nContent-Length:\t 4 \t\r\n\r\n<B/>", "<B/>", false},
      // A blank before the colon: no length, so the body is one line.
      {"POST / HTTP/1.1\r\nContent-Length : 4\r\n\r\n<B/>more\n", "<B/>more", false},
      // Carriage returns anywhere in a header line are dropped.
      {"POST / HTTP/1.1\r\nContent-Le\rngth: 4\r\n\r\n<B/>", "<B/>", false},
      // The same length twice is one length.
      {"POST / HTTP/1.1\r\nContent-Length: 4\r\nContent-Length: 004\r\n\r\n<B/>", "<B/>", false},
      // An announced empty body is empty; nothing more is waited for.
      {"POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "", false},
      {"POST / HTTP/1.0\r\nContent-Length: 4\r\n\r\n<B/>", "<B/>", true},
      {"POST /HTTP/1.1 HTTP/1.0\r\n\r\n<B/>\n", "<B/>", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    HandlerFixture fixture;
    ASSERT_TRUE(fixture.client.send(c.request));
    EXPECT_EQ(fixture.read(), readcode::RECORD);
    EXPECT_EQ(fixture.record, c.record);
    MessagePtr done = messageWith(result::PROCESSED);
    EXPECT_EQ(fixture.source.acknowledge(done), 1);
    EXPECT_EQ(fixture.client.readReply(5), reply(c.http10 ? "HTTP/1.0 200 OK" : "HTTP/1.1 200 OK"));
  }
}

TEST(HTTPSourceTest, RefusesHostileRequests) {
  const std::string bad = reply("HTTP/1.1 400 Bad Request");
  const std::string tooLarge = reply("HTTP/1.1 413 Payload Too Large");
  const std::string notImplemented = reply("HTTP/1.1 501 Not Implemented");
  std::string manyHeaders = "POST / HTTP/1.1\r\n";
  for (int i = 0; i < 101; ++i) manyHeaders += "X-" + std::to_string(i) + ": y\r\n";
  struct Case {
    std::string request;
    std::string expected;
  };
  const Case cases[] = {
      {"POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\nabc", bad},
      {"POST / HTTP/1.1\r\nContent-Length: 12abc\r\n\r\n", bad},
      {"POST / HTTP/1.1\r\nContent-Length: +5\r\n\r\n", bad},
      {"POST / HTTP/1.1\r\nContent-Length: 1 2\r\n\r\n", bad},
      {"POST / HTTP/1.1\r\nContent-Length:\r\n\r\n", bad},
      {"POST / HTTP/1.0\r\nContent-Length: -1\r\n\r\n", reply("HTTP/1.0 400 Bad Request")},
      {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", tooLarge},
      {"POST / HTTP/1.1\r\nContent-Length: 16777217\r\n\r\n", tooLarge},
      {"POST / HTTP/1.0\r\nContent-Length: 4294967300\r\n\r\n", reply("HTTP/1.0 413 Payload Too Large")},
      {"POST /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n", bad},
      {"POST / HTTP/1.1\r\nX: " + std::string(9000, 'a') + "\r\n\r\n", bad},
      {manyHeaders + "\r\n<A/>\n", bad},
      {"GET / HTTP/1.1\r\n\r\n",
       "HTTP/1.1 501 Not Implemented\nAllow: POST\n" + kContentLines + "0\n\n"},
      {"post / HTTP/1.0\r\nContent-Length: 4\r\n\r\n<A/>",
       "HTTP/1.1 501 Not Implemented\nAllow: POST\n" + kContentLines + "0\n\n"},
      // No version: dropped without a word.
      {"POST /\r\nContent-Length: 4\r\n\r\n<A/>", ""},
      // Two lengths that disagree leave the body's end unknown.
      {"POST / HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 4\r\n\r\n<B/>", bad},
      {"POST / HTTP/1.0\r\nContent-Length: 4\r\ncontent-length:5\r\n\r\n<B/>", reply("HTTP/1.0 400 Bad Request")},
      // No transfer coding is understood, so no such body can be read.
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n<A/>\r\n0\r\n\r\n", notImplemented},
      {"POST / HTTP/1.1\r\nContent-Length: 4\r\ntransfer-encoding:identity\r\n\r\n<A/>", notImplemented},
      {"POST / HTTP/1.0\r\nTRANSFER-ENCODING: gzip, chunked\r\n\r\n", reply("HTTP/1.0 501 Not Implemented")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 60));
    HandlerFixture fixture;
    ASSERT_TRUE(fixture.client.send(c.request));
    EXPECT_EQ(fixture.read(), readcode::NOTHING_NOW);
    EXPECT_EQ(fixture.record, "unread");
    EXPECT_FALSE(fixture.source.isConnected());
    EXPECT_EQ(fixture.client.readReply(5), c.expected);
    EXPECT_TRUE(fixture.client.closedByServer(5));
  }
}

// A debug log shows each request line by line, as it was read: the request
// line, the protocol, every header line and the empty one, then the body.
TEST(HTTPSourceTest, DebugLogShowsTheRequestLineByLine) {
  CaptureLogger logger;
  HandlerFixture fixture;
  ASSERT_TRUE(fixture.client.send("POST /in HTTP/1.1\r\nContent-Length: 4\r\nConnection: close\r\n\r\n<A/>"));
  ASSERT_EQ(fixture.read(), readcode::RECORD);
  EXPECT_EQ(fixture.record, "<A/>");
  std::vector<std::string> lines = logger.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front().rfind("Connection received from 127.0.0.1:", 0), 0u) << lines.front();
  lines.erase(lines.begin());
  EXPECT_EQ(lines, (std::vector<std::string>{"POST /in HTTP/1.1", "Using HTTP 1.1 Protocol\n", "Content-Length: 4",
                                             "Connection: close",
                                             "HTTP client has requested socket closure at end of current message.\n",
                                             "", "<A/>"}));
}

TEST(HTTPSourceTest, RequestsCutShortAreNotPublished) {
  CaptureLogger logger;
  struct Case {
    std::string sent;
    std::string warning;
  };
  const Case cases[] = {
      {"POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", "Connection error: request body ended after 3 of 10 bytes"},
      {"POST / HTTP/1.1\r\nContent-Le", "Connection error: connection closed inside the request headers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    logger.records.clear();
    HandlerFixture fixture("?timeout=300");
    ASSERT_TRUE(fixture.client.send(c.sent));
    fixture.client.shutdownSending();
    EXPECT_EQ(fixture.read(), readcode::NOTHING_NOW);
    EXPECT_EQ(fixture.record, "unread");
    EXPECT_FALSE(fixture.source.isConnected());
    ASSERT_FALSE(logger.records.empty());
    EXPECT_EQ(logger.records.back().level, loglevel::WARN);
    EXPECT_EQ(logger.lines().back(), c.warning);
  }
}

// An empty line where a request should begin ends the connection as if the
// client had closed it, without an answer.
TEST(HTTPSourceTest, EmptyRequestLineEndsTheConnection) {
  CaptureLogger logger;
  const std::string strays[] = {"\r\n", "\n", "\r\nPOST / HTTP/1.1\r\nContent-Length: 4\r\n\r\n<B/>"};
  for (const std::string& stray : strays) {
    SCOPED_TRACE(stray);
    HandlerFixture fixture;
    ASSERT_TRUE(fixture.client.send("POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\n<A/>"));
    ASSERT_EQ(fixture.read(), readcode::RECORD);
    MessagePtr done = messageWith(result::PROCESSED);
    fixture.source.acknowledge(done);
    EXPECT_EQ(fixture.client.readReply(5), reply("HTTP/1.1 200 OK"));

    logger.records.clear();
    ASSERT_TRUE(fixture.client.send(stray));
    EXPECT_EQ(fixture.read(), readcode::NOTHING_NOW);
    EXPECT_EQ(fixture.record, "unread");
    EXPECT_FALSE(fixture.source.isConnected());
    EXPECT_TRUE(fixture.client.closedByServer(5));
    ASSERT_FALSE(logger.records.empty());
    EXPECT_EQ(logger.lines().back(), "Client closed connection");
  }
}

// Silent connections wait in the pool: the handler serves the one that sends.
TEST(HTTPSourceTest, SilentConnectionsDoNotHoldTheHandler) {
  HandlerFixture fixture;
  RawHttpClient alsoSilent(fixture.listener.port());
  RawHttpClient talking(fixture.listener.port());
  ASSERT_TRUE(talking.send("POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\n<T/>"));
  ASSERT_EQ(fixture.read(), readcode::RECORD);
  EXPECT_EQ(fixture.record, "<T/>");
}

// A client that sends its next request at once is served on, but not before
// a connection that was waiting already.
TEST(HTTPSourceTest, WaitingConnectionGoesBeforeTheNextRequestOfTheLast) {
  HandlerFixture fixture;
  ASSERT_TRUE(fixture.client.send("POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\n<A/>"));
  ASSERT_EQ(fixture.read(), readcode::RECORD);
  RawHttpClient waiting(fixture.listener.port());
  ASSERT_TRUE(waiting.send("POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\n<W/>"));
  MessagePtr first = messageWith(result::PROCESSED);
  fixture.source.acknowledge(first);
  ASSERT_EQ(fixture.client.readReply(5), reply("HTTP/1.1 200 OK"));
  ASSERT_TRUE(fixture.client.send("POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\n<B/>"));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));

  ASSERT_EQ(fixture.read(), readcode::RECORD);
  EXPECT_EQ(fixture.record, "<W/>");
  MessagePtr second = messageWith(result::PROCESSED);
  fixture.source.acknowledge(second);
  ASSERT_EQ(fixture.read(), readcode::RECORD);
  EXPECT_EQ(fixture.record, "<B/>");
}

// A request must arrive whole within the time limit counted from its first
// byte, however steadily its bytes trickle in: the pool closes one that does
// not, unpublished, while the handler waits on for others.
TEST(HTTPSourceTest, RequestMustArriveWholeWithinTheTimeLimit) {
  CaptureLogger logger;
  HandlerFixture fixture("?timeout=1000");
  RawHttpClient partBody(fixture.listener.port());
  RawHttpClient partLine(fixture.listener.port());
  ASSERT_TRUE(partBody.send("POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"));
  ASSERT_TRUE(partLine.send("P"));
  const std::string request = "POST / HTTP/1.1\r\nContent-Length: 40\r\n\r\n" + std::string(40, 'x');
  std::thread sender([&] {
    // A byte every 100 ms: the whole request would take 8 s.
    for (const char c : request) {
      if (!fixture.client.send(std::string(1, c))) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  int32_t code = -1;
  std::thread reader([&] { code = fixture.read(); });
  EXPECT_TRUE(partBody.closedByServer(10));
  EXPECT_TRUE(partLine.closedByServer(10));
  EXPECT_TRUE(fixture.client.closedByServer(10));
  sender.join();
  const std::vector<std::string> warnings(3, "Connection error: recv: timed out after 1000 ms");
  EXPECT_TRUE(waitUntil([&] { return connectionErrors(logger) == warnings; })) << logger.lines().size();

  RawHttpClient next(fixture.listener.port());
  ASSERT_TRUE(next.send("POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\n<N/>"));
  reader.join();
  EXPECT_EQ(code, readcode::RECORD);
  EXPECT_EQ(fixture.record, "<N/>");
}

// A client that pipelines requests and never reads the replies holds the
// handler only until the system's buffers are full: the rest of its reply
// waits in the pool, and the handler serves another client at once.
TEST(HTTPSourceTest, AClientThatDoesNotReadHoldsNoHandler) {
  CaptureLogger logger;
  HandlerFixture fixture("?timeout=600000");
  // Each answered 400 with its body echoed: 60 KiB a reply.
  const std::string body(60 * 1024, 'x');
  const std::string request = "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  std::thread pipeliner([&] {
    // Ends when the connection is closed at the end.
    while (fixture.client.send(request)) {
    }
  });
  std::atomic<int> echoed = 0;
  std::atomic<bool> served = false;
  std::thread handler([&] {
    while (fixture.read() == readcode::RECORD) {
      if (fixture.record == "<O/>") {
        MessagePtr done = messageWith(result::PROCESSED);
        fixture.source.acknowledge(done);
        served = true;
        return;
      }
      MessagePtr bad = messageWith(result::BAD_XML, UCString(fixture.record));
      fixture.source.acknowledge(bad);
      ++echoed;
    }
  });
  // The ordinary client comes once the handler is busy with the other.
  EXPECT_TRUE(waitUntil([&] { return echoed > 0; }));
  RawHttpClient ordinary(fixture.listener.port());
  EXPECT_TRUE(ordinary.send("POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\n<O/>"));
  EXPECT_TRUE(waitUntil([&] { return served.load(); }, 60)) << echoed;
  EXPECT_EQ(ordinary.readReply(10), reply("HTTP/1.1 200 OK"));
  fixture.stop();
  handler.join();
  fixture.client.reset();
  pipeliner.join();
}

// A client may send its requests a byte at a time, one after the other
// without waiting for the answers: each is served whole, in order.
TEST(HTTPSourceTest, RequestsSplitAtEveryByte) {
  HandlerFixture fixture;
  const std::string requests = "POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\n<A/>"
                               "POST / HTTP/1.0\r\n\r\n<B/>\r\n";
  std::thread sender([&] {
    for (const char c : requests) {
      if (!fixture.client.send(std::string(1, c))) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  ASSERT_EQ(fixture.read(), readcode::RECORD);
  EXPECT_EQ(fixture.record, "<A/>");
  MessagePtr first = messageWith(result::PROCESSED);
  fixture.source.acknowledge(first);
  ASSERT_EQ(fixture.read(), readcode::RECORD);
  EXPECT_EQ(fixture.record, "<B/>");
  MessagePtr second = messageWith(result::PROCESSED);
  fixture.source.acknowledge(second);
  sender.join();
  EXPECT_EQ(fixture.client.readReply(5), reply("HTTP/1.1 200 OK"));
  EXPECT_EQ(fixture.client.readReply(5), reply("HTTP/1.0 200 OK"));
  EXPECT_TRUE(fixture.client.closedByServer(5));
}

TEST(HTTPSourceTest, PipelinedRequestsAreServedInOrder) {
  HandlerFixture fixture;
  ASSERT_TRUE(fixture.client.send("POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nonePOST / HTTP/1.1\r\n\r\n<B/>\r\n"));
  ASSERT_EQ(fixture.read(), readcode::RECORD);
  EXPECT_EQ(fixture.record, "one");
  MessagePtr first = messageWith(result::BAD_XML, UnicodeString(u"one"));
  fixture.source.acknowledge(first);
  ASSERT_EQ(fixture.read(), readcode::RECORD);
  EXPECT_EQ(fixture.record, "<B/>");
  MessagePtr second = messageWith(result::PROCESSED);
  fixture.source.acknowledge(second);

  EXPECT_EQ(fixture.client.readReply(5),
            reply("HTTP/1.1 400 Bad Request", "<SYSTEM_MESSAGES><INBOUND_UMF>one</INBOUND_UMF><SYSTEM_MESSAGE "
                                              "type=\"ERROR\"><ID>VKRZO0001E</ID></SYSTEM_MESSAGE></SYSTEM_MESSAGES>"));
  EXPECT_EQ(fixture.client.readReply(5), reply("HTTP/1.1 200 OK"));
}

TEST(HTTPSourceTest, ConnectionEndsAsAsked) {
  struct Case {
    std::string head;
    bool closed;
  };
  const Case cases[] = {
      {"POST / HTTP/1.1\r\n", false},
      {"POST / HTTP/1.1\r\nConnection: close\r\n", true},
      {"POST / HTTP/1.1\r\nconnection: CLOSE\r\n", true},
      {"POST / HTTP/1.1\r\nConnection:close\r\n", false},
      {"POST / HTTP/1.1\r\nConnection:  close\r\n", false},
      {"POST / HTTP/1.0\r\n", true},
      {"POST / HTTP/1.0\r\nConnection: keep-alive\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    HandlerFixture fixture;
    ASSERT_TRUE(fixture.client.send(c.head + "Content-Length: 4\r\n\r\n<A/>"));
    ASSERT_EQ(fixture.read(), readcode::RECORD);
    MessagePtr done = messageWith(result::PROCESSED);
    fixture.source.acknowledge(done);
    EXPECT_NE(fixture.client.readReply(5), "");
    EXPECT_EQ(fixture.source.isConnected(), !c.closed);
    EXPECT_EQ(fixture.client.closedByServer(c.closed ? 5 : 0.2), c.closed);
  }
}

TEST(HTTPSourceTest, ClientGoneBeforeItsReplyCostsAWarning) {
  CaptureLogger logger;
  HandlerFixture fixture;
  ASSERT_TRUE(fixture.client.send("POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\n<A/>"));
  ASSERT_EQ(fixture.read(), readcode::RECORD);
  fixture.client.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  MessagePtr done = messageWith(result::PROCESSED);
  EXPECT_EQ(fixture.source.acknowledge(done), 1);
  EXPECT_FALSE(fixture.source.isConnected());
  ASSERT_FALSE(logger.records.empty());
  EXPECT_EQ(logger.records.back().level, loglevel::WARN);
  EXPECT_EQ(logger.lines().back().rfind("Connection error: send: ", 0), 0u) << logger.lines().back();

  // The handler serves the next client.
  RawHttpClient next(fixture.listener.port());
  ASSERT_TRUE(next.send("POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\n<B/>"));
  ASSERT_EQ(fixture.read(), readcode::RECORD);
  EXPECT_EQ(fixture.record, "<B/>");
}

// A body with a character that XML cannot carry is bad XML like any other:
// the reply echoes it as the replacement character and stays well-formed.
TEST(HTTPSourceTest, BodyWithAControlCharacterIsBadXml) {
  CaptureLogger logger;
  HandlerFixture fixture;
  ASSERT_TRUE(fixture.client.send("POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\na\x01" "b"));
  MessagePtr message;
  ASSERT_EQ(fixture.source.readMessage(message), readcode::RECORD);
  EXPECT_EQ(message->getResult(), result::BAD_XML);
  EXPECT_EQ(fixture.source.acknowledge(message), 1);
  EXPECT_EQ(fixture.client.readReply(5),
            reply("HTTP/1.1 400 Bad Request", "<SYSTEM_MESSAGES><INBOUND_UMF>a\xef\xbf\xbd" "b</INBOUND_UMF>"
                                              "<SYSTEM_MESSAGE type=\"ERROR\"><ID>VKRZO0001E</ID></SYSTEM_MESSAGE>"
                                              "</SYSTEM_MESSAGES>"));

  ASSERT_TRUE(fixture.client.send("POST / HTTP/1.1\r\n\r\n<B/>\n"));
  ASSERT_EQ(fixture.read(), readcode::RECORD);
  EXPECT_EQ(fixture.record, "<B/>");
}

// Without a time limit a request that never ends waits in the pool, holding
// no handler; the pool's stop (the listener stops it when the bus shuts
// down) ends the handler's wait and closes the connection.
TEST(HTTPSourceTest, StopOfThePoolEndsTheWaitForARequest) {
  HandlerFixture fixture("?timeout=0");
  ASSERT_TRUE(fixture.client.send("POST / HTTP/1.1\r\n"));
  std::thread stopper([&] {
    waitUntil([&] { return fixture.pool.heldBytes() > 0; });
    fixture.bus.shutdown();
    fixture.pool.stop();
  });
  EXPECT_EQ(fixture.read(), readcode::NOTHING_NOW);
  stopper.join();
  EXPECT_FALSE(fixture.source.isConnected());
  EXPECT_TRUE(fixture.client.closedByServer(5));
}

// Requests announcing large bodies that stop arriving hold no handler and,
// past the pool's budget, are read no further, while an ordinary request is
// still read and served; their time limit still ends them, unpublished.
TEST(HTTPSourceTest, LargeRequestsStuckArrivingLeaveRoomForOrdinaryOnes) {
  CaptureLogger logger;
  constexpr size_t kBudget = 256 * 1024;
  constexpr size_t kSent = 512 * 1024;
  constexpr int kStuck = 8;
  HandlerFixture fixture("?timeout=3000", kBudget);
  // The handler's pool accepts the connections while it waits for a request.
  int32_t code = -1;
  std::thread reader([&] { code = fixture.read(); });
  std::vector<std::unique_ptr<RawHttpClient>> stuck;
  std::vector<std::thread> senders;
  for (int i = 0; i < kStuck; ++i) {
    stuck.push_back(std::make_unique<RawHttpClient>(fixture.listener.port()));
    senders.emplace_back([client = stuck.back().get()] {
      // Blocks while the pool reads no further; ends when the connection is closed.
      client->send("POST / HTTP/1.1\r\nContent-Length: 1048576\r\n\r\n" + std::string(kSent, 'x'));
    });
  }
  // (Not an ASSERT: the post below ends the reader's wait either way.)
  EXPECT_TRUE(waitUntil([&] { return fixture.pool.heldBytes() >= kBudget; }));
  ASSERT_TRUE(fixture.client.send("POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\n<O/>"));
  reader.join();
  ASSERT_EQ(code, readcode::RECORD);
  EXPECT_EQ(fixture.record, "<O/>");
  // The budget, and beyond it: what one read may bring (16 KiB), one request
  // read past the budget, and the allowance of each connection, each as its
  // buffer keeps it (up to half as much again).
  EXPECT_LE(fixture.pool.heldBytes(),
            kBudget + 16 * 1024 + (kSent + (kStuck + 1) * httplimit::ARRIVING_ALLOWANCE_BYTES) / 2 * 3);
  MessagePtr done = messageWith(result::PROCESSED);
  fixture.source.acknowledge(done);
  EXPECT_EQ(fixture.client.readReply(5), reply("HTTP/1.1 200 OK"));

  // Their time runs out meanwhile: the pool closes them, unpublished.
  for (const auto& client : stuck) EXPECT_TRUE(client->closedByServer(10));
  for (std::thread& sender : senders) sender.join();
  const std::vector<std::string> warnings(kStuck, "Connection error: recv: timed out after 3000 ms");
  EXPECT_TRUE(waitUntil([&] { return connectionErrors(logger) == warnings; }));
  EXPECT_EQ(fixture.pool.heldBytes(), 0u);
}

TEST(HTTPListenerSourceTest, BindFailuresAre7301E) {
  ZMBBus bus;
  SocketListener taken("127.0.0.1", 0, 5);
  const std::string port = std::to_string(taken.port());
  const std::pair<std::string, std::string> cases[] = {
      {"http://127.0.0.1:" + port + "/", port},
      {"http://no-such-host.invalid:8080/", "8080"},
      // A port must be 1 to 65535 in digits: none of these listens anywhere.
      // One that is no number at all is not shown: it may begin a password.
      {"http://127.0.0.1:99999/", "****"},
      {"http://127.0.0.1:/", ""},
      {"http://127.0.0.1/", ""},
      {"http://127.0.0.1:0/", "0"},
      {"http://127.0.0.1:8o8o/", "****"},
      {"http://127.0.0.1:-80/", "****"},
      {"http://127.0.0.1:+80/", "****"},
      {"http://127.0.0.1:65536/", "****"},
      {"http://127.0.0.1:4294967377/", "****"},
      // Digits of another script.
      {"http://127.0.0.1:\uff18\uff10/", "****"},
      {"http://usr:SEK/RET@127.0.0.1:8080/", "****"},
  };
  for (const auto& [uri, portText] : cases) {
    SCOPED_TRACE(uri);
    try {
      HTTPListenerSource source(&bus, Uri(UnicodeString::fromUTF8(uri)));
      ADD_FAILURE() << uri << " bound";
    } catch (const NLX_Exception& e) {
      ASSERT_EQ(e.entryCount(), 1);
      EXPECT_EQ(e.entries().front().message().id, UnicodeString(u"7301E"));
      EXPECT_EQ(std::string(e.what()), "Another application is already bound to port (" + portText + ").");
    }
  }
}

// A run that has stopped serving may still take long to end (its output
// blocked in the stop, say): from the stop on, a client that connects is
// refused at once instead of waiting in the listener's queue for an answer
// that never comes.
TEST(HTTPListenerSourceTest, RefusesConnectionsOnceStopped) {
  ZMBBus bus;
  const uint16_t port = nlx::testing::freeLoopbackPort();
  HTTPListenerSource source(&bus, Uri(UCString("http://127.0.0.1:" + std::to_string(port) + "/?concurrency=2")));
  std::exception_ptr failure;
  std::thread run([&] {
    try {
      source.run();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  { RawHttpClient before(port); }
  bus.shutdown();
  run.join();
  ASSERT_FALSE(failure);
  // The listener itself lives on, as in the sender until its output has ended.
  EXPECT_THROW(RawHttpClient after(port), std::runtime_error);
}

TEST(HTTPListenerSourceTest, DriverAcceptsHttp) {
  ZMBBus bus;
  const uint16_t port = nlx::testing::freeLoopbackPort();
  const std::unique_ptr<SourceNode> source(
      createSourceNode(UCString("http://127.0.0.1:" + std::to_string(port) + "/"), &bus));
  const auto* listener = dynamic_cast<const HTTPListenerSource*>(source.get());
  ASSERT_NE(listener, nullptr);
  EXPECT_EQ(listener->port(), port);
}

}  // namespace
}  // namespace nlx
