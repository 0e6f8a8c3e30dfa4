// End-to-end runs of the built vornel program with HTTP input and output,
// against clients and servers of the test's own on the loopback interface.

#include <gtest/gtest.h>

#include <filesystem>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/testing/loopback_http.h"
#include "tests/process.h"
#include "tests/vornel_output.h"

namespace nlx::testing {
namespace {

const std::string kVornel = VORNEL_PATH;
const std::string kCurl = CURL_PROGRAM;

const std::string kContentLines = "Content-type: text/xml; charset=utf-8\nContent-length: ";

std::string reply(const std::string& status, const std::string& body = "") {
  return status + "\n" + kContentLines + std::to_string(body.size()) + "\n\n" + body;
}

std::string post(const std::string& body, const std::string& version = "HTTP/1.1") {
  return "POST / " + version + "\r\nHost: test\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string systemMessage(const std::string& id, const std::string& inbound = "") {
  return "<SYSTEM_MESSAGES>" + (inbound.empty() ? "" : "<INBOUND_UMF>" + inbound + "</INBOUND_UMF>") +
         "<SYSTEM_MESSAGE type=\"ERROR\"><ID>VKRZO" + id + "</ID></SYSTEM_MESSAGE></SYSTEM_MESSAGES>";
}

// Stops the listening vornel as SIGTERM does; it must end in time, with exit 0.
ProcessResult stopListener(Process& vornel) {
  vornel.signal(SIGTERM);
  ProcessResult run = vornel.wait(20);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  return run;
}

// A file for a run's standard output. Into a pipe, a console output's line
// is answered only once the pipe's reader has read it; written into a file
// it is final at once, so the clients of a test get their answers while the
// test reads the output only at the end.
struct OutputFile {
  explicit OutputFile(const std::string& path) : fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)) {}
  ~OutputFile() { ::close(fd); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  const int fd;
};

TEST(VornelHttpTest, ListenerAnswersEveryKindOfRequest) {
  TempDir dir;
  const uint16_t port = freeLoopbackPort();
  const std::string uri = "http://127.0.0.1:" + std::to_string(port) + "/?concurrency=2&timeout=5000";
  const OutputFile out(dir.file("out.txt"));
  Process vornel(kVornel, {uri, "console://stdout"}, dir.path(), {.outputTo = out.fd});
  ASSERT_TRUE(waitForListener(port, 10));
  const std::string ok = reply("HTTP/1.1 200 OK");

  {
    SCOPED_TRACE("a document from curl");
    const ProcessResult run = runProcess(
        kCurl, {"-s", "-i", "--data-binary", "<umf_entity id='a1'><name>smith</name></umf_entity>", "http://127.0.0.1:" + std::to_string(port) + "/"},
        dir.path(), "", 20);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, ok);
  }
  {
    SCOPED_TRACE("bad XML, then an empty body, on one connection");
    RawHttpClient client(port);
    ASSERT_TRUE(client.send(post("not <xml & y")));
    EXPECT_EQ(client.readReply(), reply("HTTP/1.1 400 Bad Request", systemMessage("0001E", "not &lt;XML &amp; Y")));
    ASSERT_TRUE(client.send(post("")));
    EXPECT_EQ(client.readReply(), reply("HTTP/1.1 400 Bad Request", systemMessage("0002E")));
    // A document that parses but cannot be written out again is bad XML too.
    ASSERT_TRUE(client.send(post("<?xml version=\"1.1\"?><a>&#1;</a>")));
    EXPECT_EQ(client.readReply(), reply("HTTP/1.1 400 Bad Request", systemMessage("0001E")));
  }
  {
    SCOPED_TRACE("GET");
    RawHttpClient client(port);
    ASSERT_TRUE(client.send("GET / HTTP/1.1\r\nHost: test\r\n\r\n"));
    EXPECT_EQ(client.readReply(), "HTTP/1.1 501 Not Implemented\nAllow: POST\n" + kContentLines + "0\n\n");
    EXPECT_TRUE(client.closedByServer());
  }
  {
    SCOPED_TRACE("HTTP/1.0");
    RawHttpClient client(port);
    ASSERT_TRUE(client.send(post("<B/>", "HTTP/1.0")));
    EXPECT_EQ(client.readReply(), reply("HTTP/1.0 200 OK"));
    EXPECT_TRUE(client.closedByServer());
  }
  {
    SCOPED_TRACE("keep-alive, then pipelined requests");
    RawHttpClient client(port);
    ASSERT_TRUE(client.send(post("<C1/>")));
    EXPECT_EQ(client.readReply(), ok);
    ASSERT_TRUE(client.send(post("<C2/>")));
    EXPECT_EQ(client.readReply(), ok);
    ASSERT_TRUE(client.send(post("<D1/>") + post("<D2/>")));
    EXPECT_EQ(client.readReply(), ok);
    EXPECT_EQ(client.readReply(), ok);
    EXPECT_FALSE(client.closedByServer(0.2));
  }
  {
    SCOPED_TRACE("lengths refused");
    const std::pair<std::string, std::string> cases[] = {
        {"99999999999999999999", reply("HTTP/1.1 413 Payload Too Large")},
        {"-1", reply("HTTP/1.1 400 Bad Request")},
    };
    for (const auto& [length, expected] : cases) {
      RawHttpClient client(port);
      ASSERT_TRUE(client.send("POST / HTTP/1.1\r\nContent-Length: " + length + "\r\n\r\n<E/>"));
      EXPECT_EQ(client.readReply(), expected) << length;
      EXPECT_TRUE(client.closedByServer()) << length;
    }
  }
  {
    SCOPED_TRACE("still serving");
    RawHttpClient client(port);
    ASSERT_TRUE(client.send(post("<F/>")));
    EXPECT_EQ(client.readReply(), ok);
  }

  const ProcessResult run = stopListener(vornel);
  EXPECT_EQ(splitLines(readFile(dir.file("out.txt"))), (std::vector<std::string>{"<UMF_ENTITY ID=\"A1\"><NAME>smith</NAME></UMF_ENTITY>",
                                                          "<B/>", "<C1/>", "<C2/>", "<D1/>", "<D2/>", "<F/>"}));
  std::vector<std::string> expectedLog = {"ERR: not <XML & Y", "ERR: XML serialization failed: invalid or illegal XML character"};
  for (const std::string& line : stoppingStatistics(uri, {.processed = 7, .empty = 1, .bad = 2})) expectedLog.push_back(line);
  EXPECT_EQ(splitVornelOutput(run.err).log, expectedLog);
}

// Clients sending at once, each on its keep-alive connection: every message
// is answered 200 once and written once, whichever thread writes it.
TEST(VornelHttpTest, ConcurrentClientsGetEveryMessageWrittenOnce) {
  constexpr int kClients = 8;
  constexpr int kEach = 150;
  TempDir dir;
  const uint16_t port = freeLoopbackPort();
  const std::string uri = "http://127.0.0.1:" + std::to_string(port) + "/?concurrency=4";
  Process vornel(kVornel, {uri, "file://./out.txt"}, dir.path());
  ASSERT_TRUE(waitForListener(port, 10));

  std::vector<int> answered(kClients, 0);
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&answered, c, port] {
      RawHttpClient client(port);
      for (int i = 0; i < kEach; ++i) {
        if (!client.send(post("<m" + std::to_string(c) + "_" + std::to_string(i) + "/>"))) return;
        if (client.readReply() != reply("HTTP/1.1 200 OK")) return;
        ++answered[c];
      }
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(answered, std::vector<int>(kClients, kEach));

  const ProcessResult run = stopListener(vornel);
  std::vector<std::string> expected;
  for (int c = 0; c < kClients; ++c) {
    for (int i = 0; i < kEach; ++i) expected.push_back("<M" + std::to_string(c) + "_" + std::to_string(i) + "/>");
  }
  std::vector<std::string> written = splitLines(readFile(dir.file("out.txt")));
  std::sort(expected.begin(), expected.end());
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, expected);
  EXPECT_EQ(splitVornelOutput(run.out).log, stoppingStatistics(uri, {.processed = kClients * kEach}));
}

// A stop while clients keep sending ends the run at once; every message
// answered 200 is written, none twice, and nothing that was not sent.
TEST(VornelHttpTest, StopUnderLoadKeepsEveryAnsweredMessage) {
  constexpr int kClients = 6;
  constexpr int kMostEach = 5000;
  TempDir dir;
  const uint16_t port = freeLoopbackPort();
  const std::string uri = "http://127.0.0.1:" + std::to_string(port) + "/?concurrency=4";
  Process vornel(kVornel, {uri, "file://./out.txt"}, dir.path());
  ASSERT_TRUE(waitForListener(port, 10));

  // Every client is connected before the stop can come: a connection the
  // stopped run refuses would end the client before it sent anything.
  std::vector<std::unique_ptr<RawHttpClient>> connections;
  for (int c = 0; c < kClients; ++c) connections.push_back(std::make_unique<RawHttpClient>(port));
  std::vector<std::atomic<int>> answeredCount(kClients);
  std::vector<std::vector<std::string>> sent(kClients), answered(kClients);
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      RawHttpClient& client = *connections[c];
      for (int i = 0; i < kMostEach; ++i) {
        const std::string name = "M" + std::to_string(c) + "_" + std::to_string(i);
        sent[c].push_back("<" + name + "/>");
        if (!client.send(post("<" + name + "/>"))) return;
        // After the stop: a 503 for a message the run let go of, or the
        // connection closed; either ends this client.
        if (client.readReply() != reply("HTTP/1.1 200 OK")) return;
        answered[c].push_back("<" + name + "/>");
        ++answeredCount[c];
      }
    });
  }
  // The stop comes while every client is sending and enough has been answered.
  auto total = [&answeredCount] {
    int sum = 0;
    for (const std::atomic<int>& count : answeredCount) sum += count;
    return sum;
  };
  const bool loaded = waitUntil([&] {
    return total() >= 500 &&
           std::all_of(answeredCount.begin(), answeredCount.end(), [](const std::atomic<int>& n) { return n > 0; });
  });
  vornel.signal(SIGTERM);
  const ProcessResult run = vornel.wait(20);
  for (std::thread& client : clients) client.join();
  ASSERT_TRUE(loaded) << "answered before the stop: " << total();
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 0) << run.err;

  std::vector<std::string> written = splitLines(readFile(dir.file("out.txt")));
  std::sort(written.begin(), written.end());
  EXPECT_EQ(std::adjacent_find(written.begin(), written.end()), written.end()) << "a message written twice";
  std::vector<std::string> allSent, allAnswered;
  for (int c = 0; c < kClients; ++c) {
    allSent.insert(allSent.end(), sent[c].begin(), sent[c].end());
    allAnswered.insert(allAnswered.end(), answered[c].begin(), answered[c].end());
  }
  std::sort(allSent.begin(), allSent.end());
  std::sort(allAnswered.begin(), allAnswered.end());
  EXPECT_TRUE(std::includes(allSent.begin(), allSent.end(), written.begin(), written.end()));
  EXPECT_TRUE(std::includes(written.begin(), written.end(), allAnswered.begin(), allAnswered.end()))
      << "a message answered 200 was not written";
}

// A message that the run could not deliver is the server's failure, not the
// client's: it is answered 503, so that the client sends it again later.
TEST(VornelHttpTest, MessageLostToAFailedOutputIs503) {
  TempDir dir;
  const uint16_t port = freeLoopbackPort();
  const std::string uri = "http://127.0.0.1:" + std::to_string(port) + "/?concurrency=2";
  Process vornel(kVornel, {uri, "file:///dev/full"}, dir.path());
  ASSERT_TRUE(waitForListener(port, 10));
  RawHttpClient client(port);
  ASSERT_TRUE(client.send(post("<A/>")));
  EXPECT_EQ(client.readReply(), reply("HTTP/1.1 503 Service Unavailable", systemMessage("0003E")));

  const ProcessResult run = vornel.wait(20);
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 255);
  const std::vector<std::string> statistics = stoppingStatistics(uri, {.unhandled = 1});
  const VornelOutput out = splitVornelOutput(run.out);
  ASSERT_GE(out.log.size(), statistics.size());
  EXPECT_EQ(std::vector<std::string>(out.log.begin(), out.log.begin() + statistics.size()), statistics);
}

// Into a pipe, a message is answered 200 once the pipe's reader has taken
// its line. One whose line the reader left unread is a failed send,
// answered 503 as one that its output could not write, and the run ends.
TEST(VornelHttpTest, TheReaderOfAPipeTakesTheLineBeforeTheAnswer) {
  TempDir dir;
  const uint16_t port = freeLoopbackPort();
  const std::string uri = "http://127.0.0.1:" + std::to_string(port) + "/";
  int ends[2] = {-1, -1};
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  Process vornel(kVornel, {uri, "console://stdout"}, dir.path(), {.outputTo = ends[1]});
  ::close(ends[1]);
  ASSERT_TRUE(waitForListener(port, 10));
  RawHttpClient client(port);
  ASSERT_TRUE(client.send(post("<A/>")));
  pollfd written{ends[0], POLLIN, 0};
  ASSERT_EQ(::poll(&written, 1, 10000), 1);
  char line[5];
  ASSERT_EQ(::read(ends[0], line, sizeof line), 5);
  EXPECT_EQ(std::string(line, sizeof line), "<A/>\n");
  EXPECT_EQ(client.readReply(), reply("HTTP/1.1 200 OK"));

  ASSERT_TRUE(client.send(post("<B/>")));
  EXPECT_TRUE(waitUntil([&] {
    int unread = 0;
    return ::ioctl(ends[0], FIONREAD, &unread) == 0 && unread > 0;
  }));
  ::close(ends[0]);
  EXPECT_EQ(client.readReply(), reply("HTTP/1.1 503 Service Unavailable", systemMessage("0003E")));
  const ProcessResult run = vornel.wait(20);
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 255);
  const std::vector<std::string> log = splitVornelOutput(run.err).log;
  EXPECT_EQ(log.empty() ? "" : log.back(), "CRIT: CRITICAL ERROR[QTA-00003]: Failed to send stdout.") << run.err;
}

// Clients that send nothing, or a request a byte at a time, must not keep
// the handlers from others: a connection waits without a handler until it
// sends, and a request must arrive whole within the time limit.
TEST(VornelHttpTest, SilentAndSlowClientsDoNotHoldTheHandlers) {
  TempDir dir;
  const uint16_t port = freeLoopbackPort();
  const std::string uri = "http://127.0.0.1:" + std::to_string(port) + "/?concurrency=2&timeout=2000";
  const OutputFile out(dir.file("out.txt"));
  Process vornel(kVornel, {uri, "console://stdout"}, dir.path(), {.outputTo = out.fd});
  ASSERT_TRUE(waitForListener(port, 10));

  // Two clients that each send a request a byte every 200 ms, for up to 20 s.
  const std::string slowRequest = post(std::string(100, 'x'));
  std::atomic<bool> done = false;
  std::vector<std::unique_ptr<RawHttpClient>> slow;
  std::vector<std::thread> senders;
  for (int i = 0; i < 2; ++i) {
    slow.push_back(std::make_unique<RawHttpClient>(port));
    RawHttpClient* client = slow.back().get();
    senders.emplace_back([&done, client, &slowRequest] {
      for (const char c : slowRequest) {
        if (done || !client->send(std::string(1, c))) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::vector<std::unique_ptr<RawHttpClient>> silent;
  for (int i = 0; i < 4; ++i) silent.push_back(std::make_unique<RawHttpClient>(port));

  RawHttpClient client(port);
  ASSERT_TRUE(client.send(post("<A/>")));
  EXPECT_EQ(client.readReply(15), reply("HTTP/1.1 200 OK"));
  for (const auto& each : slow) EXPECT_TRUE(each->closedByServer(15));
  for (const auto& each : silent) EXPECT_TRUE(each->closedByServer(15));
  done = true;
  for (std::thread& sender : senders) sender.join();

  const ProcessResult run = stopListener(vornel);
  EXPECT_EQ(splitVornelOutput(readFile(dir.file("out.txt"))).messages, std::vector<std::string>{"<A/>"});
}

// A request that is still arriving holds no handler: with one handler and a
// long time limit, a client that stops in the middle of its request does
// not keep another client's post from being answered, and is answered
// itself once it sends the rest. A request its client cuts off is never
// published.
TEST(VornelHttpTest, RequestStillArrivingHoldsNoHandler) {
  TempDir dir;
  const uint16_t port = freeLoopbackPort();
  const std::string uri = "http://127.0.0.1:" + std::to_string(port) + "/?concurrency=1&timeout=600000";
  Process vornel(kVornel, {uri, "file://./out.txt"}, dir.path());
  ASSERT_TRUE(waitForListener(port, 10));
  const std::string ok = reply("HTTP/1.1 200 OK");

  // The slow client's second request follows its first at once and stops
  // half-way: the handler has it as soon as it has answered the first.
  const std::string second = post("<SLOW2/>");
  RawHttpClient slow(port);
  ASSERT_TRUE(slow.send(post("<SLOW1/>") + second.substr(0, second.size() - 4)));
  EXPECT_EQ(slow.readReply(), ok);
  RawHttpClient cutOff(port);
  ASSERT_TRUE(cutOff.send(post("<CUT/>").substr(0, 30)));

  RawHttpClient ordinary(port);
  ASSERT_TRUE(ordinary.send(post("<ORDINARY/>")));
  EXPECT_EQ(ordinary.readReply(20), ok);
  cutOff.shutdownSending();
  EXPECT_TRUE(cutOff.closedByServer(20));
  ASSERT_TRUE(slow.send(second.substr(second.size() - 4)));
  EXPECT_EQ(slow.readReply(20), ok);

  const ProcessResult run = stopListener(vornel);
  EXPECT_EQ(splitLines(readFile(dir.file("out.txt"))),
            (std::vector<std::string>{"<SLOW1/>", "<ORDINARY/>", "<SLOW2/>"}));
}

// The time limits hold while the only handler is kept busy by clients that
// post without a pause: connections that send nothing and requests left
// half-sent are closed at their time, not once the load stops.
TEST(VornelHttpTest, TimeLimitsHoldWhileTheHandlerIsBusy) {
  TempDir dir;
  const uint16_t port = freeLoopbackPort();
  const std::string uri = "http://127.0.0.1:" + std::to_string(port) + "/?timeout=1500";
  Process vornel(kVornel, {uri, "file://./out.txt"}, dir.path());
  ASSERT_TRUE(waitForListener(port, 10));

  // Clients that post without a pause: the handler always has a request
  // of one of them to serve.
  std::atomic<bool> done = false;
  std::atomic<int> answered = 0;
  std::vector<std::thread> load;
  for (int i = 0; i < 8; ++i) {
    load.emplace_back([&] {
      RawHttpClient client(port);
      while (!done && client.send(post("<BUSY/>")) && client.readReply() == reply("HTTP/1.1 200 OK")) ++answered;
    });
  }
  ASSERT_TRUE(waitUntil([&] { return answered > 100; }));
  const int beforeTheWait = answered;
  std::vector<std::unique_ptr<RawHttpClient>> stuck;
  for (int i = 0; i < 20; ++i) {
    stuck.push_back(std::make_unique<RawHttpClient>(port));
    stuck.push_back(std::make_unique<RawHttpClient>(port));
    ASSERT_TRUE(stuck.back()->send(post("<HALF/>").substr(0, 30)));
  }
  for (const auto& client : stuck) EXPECT_TRUE(client->closedByServer(15));
  const int duringTheWait = answered;
  done = true;
  for (std::thread& client : load) client.join();
  EXPECT_GT(duringTheWait, beforeTheWait) << "the load stopped while the connections waited";

  stopListener(vornel);
}

// A client that pipelines requests and never reads the replies (400s that
// echo its 60 KB bodies) holds no handler: an ordinary post on another
// connection is answered at once, however long the time limit.
TEST(VornelHttpTest, AClientThatNeverReadsHoldsNoHandler) {
  TempDir dir;
  const uint16_t port = freeLoopbackPort();
  const std::string uri = "http://127.0.0.1:" + std::to_string(port) + "/?timeout=600000";
  // Its log (a bad-XML record for each request, with the body) goes to a
  // file: a pipe of the test's would fill while nobody reads it.
  const OutputFile log(dir.file("log.txt"));
  Process vornel(kVornel, {uri, "file://./out.txt"}, dir.path(), {.outputTo = log.fd});
  ASSERT_TRUE(waitForListener(port, 10));

  // It sends until the listener reads no more of it: the system's buffers
  // then hold all of the replies they can.
  RawHttpClient nonReader(port);
  EXPECT_GT(nonReader.sendUntilStalled(post(std::string(60 * 1024, 'x')), 1), 10u);
  RawHttpClient ordinary(port);
  ASSERT_TRUE(ordinary.send(post("<ORDINARY/>")));
  EXPECT_EQ(ordinary.readReply(30), reply("HTTP/1.1 200 OK"));

  const ProcessResult run = stopListener(vornel);
  EXPECT_EQ(splitLines(readFile(dir.file("out.txt"))), std::vector<std::string>{"<ORDINARY/>"});
}

// A reply that ends its connection (HTTP/1.0, "Connection: close", a
// refusal) reaches the client whole, however much the client sent after its
// request: what it sent is read and thrown away, never served, instead of
// being left to the system, which would answer it with a reset that takes
// the end of the reply still unsent with it.
TEST(VornelHttpTest, AReplyThatEndsTheConnectionArrivesWhole) {
  TempDir dir;
  const uint16_t port = freeLoopbackPort();
  const std::string uri = "http://127.0.0.1:" + std::to_string(port) + "/";
  // A bad-XML record is logged with its body: into a file, which fills no pipe.
  const OutputFile log(dir.file("log.txt"));
  Process vornel(kVornel, {uri, "file://./out.txt"}, dir.path(), {.outputTo = log.fd});
  ASSERT_TRUE(waitForListener(port, 10));

  // Not XML: answered 400 with the body echoed escaped, 320 KiB, more than
  // the system takes of a reply at once.
  const std::string ampersands(64 * 1024, '&');
  std::string escaped;
  for (size_t i = 0; i < ampersands.size(); ++i) escaped += "&amp;";
  const std::string large = systemMessage("0001E", escaped);
  struct Shape {
    std::string name;
    std::string request;
    std::string expected;
    // Sent with the request, else once the reply has begun to arrive.
    std::string behind;
    std::string after;
  };
  // A message, were it ever served.
  const std::string pipelined = post("<P>" + std::string(200 * 1024, 'p') + "</P>");
  const std::string closing = "POST / HTTP/1.1\r\nConnection: close\r\nContent-Length: 65536\r\n\r\n" + ampersands;
  const Shape shapes[] = {
      {"HTTP/1.0, a request after", post(ampersands, "HTTP/1.0"), reply("HTTP/1.0 400 Bad Request", large), "",
       post("<NEXT/>")},
      {"HTTP/1.0, 200 KB behind", post(ampersands, "HTTP/1.0"), reply("HTTP/1.0 400 Bad Request", large), pipelined,
       ""},
      {"close, a request after", closing, reply("HTTP/1.1 400 Bad Request", large), "", post("<NEXT/>")},
      {"close, 200 KB behind", closing, reply("HTTP/1.1 400 Bad Request", large), pipelined, ""},
      {"refused, 200 KB behind", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
       reply("HTTP/1.1 400 Bad Request"), pipelined, ""},
  };
  constexpr int kRounds = 3;
  for (int round = 0; round < kRounds; ++round) {
    for (const Shape& shape : shapes) {
      SCOPED_TRACE(shape.name + ", round " + std::to_string(round));
      RawHttpClient client(port);
      // On a thread of its own: the client reads its reply while it sends,
      // as one that pipelines does.
      std::atomic<bool> sent = false;
      std::thread sender([&] { sent = client.send(shape.request + shape.behind); });
      if (!shape.after.empty()) {
        EXPECT_TRUE(client.waitForInput());
        EXPECT_TRUE(client.send(shape.after));
      }
      const std::string got = client.readReply(20);
      EXPECT_TRUE(got == shape.expected) << "a reply of " << got.size() << " bytes (0: cut short), not "
                                         << shape.expected.size();
      EXPECT_TRUE(client.closedByServer());
      sender.join();
      EXPECT_TRUE(sent);
    }
  }

  stopListener(vornel);
  // Nothing sent after a reply that ends the connection is served.
  EXPECT_EQ(readFile(dir.file("out.txt")), "");
}

// A keep-alive connection left idle is closed after a few seconds, well
// within the 30 s a request may take.
TEST(VornelHttpTest, IdleKeepAliveConnectionIsClosed) {
  TempDir dir;
  const uint16_t port = freeLoopbackPort();
  const OutputFile out(dir.file("out.txt"));
  Process vornel(kVornel, {"http://127.0.0.1:" + std::to_string(port) + "/", "console://stdout"}, dir.path(),
                 {.outputTo = out.fd});
  ASSERT_TRUE(waitForListener(port, 10));
  RawHttpClient client(port);
  ASSERT_TRUE(client.send(post("<A/>")));
  EXPECT_EQ(client.readReply(), reply("HTTP/1.1 200 OK"));
  EXPECT_TRUE(client.closedByServer(15));
  stopListener(vornel);
}

TEST(VornelHttpTest, PortInUseIs7301E) {
  TempDir dir;
  LoopbackHttpServer occupant([](const ReceivedRequest&, size_t) { return ScriptedReply::status(200, "OK"); });
  const std::string port = std::to_string(occupant.port());
  const ProcessResult run = runProcess(kVornel, {"http://127.0.0.1:" + port + "/", "console://stdout"}, dir.path(), "");
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_EQ(splitVornelOutput(run.err).log,
            std::vector<std::string>{"CRIT: CRITICAL ERROR: Another application is already bound to port (" + port + ")."});
}

// A port past 65535 must not wrap around into the port it names modulo 2^32,
// where a server listens: as input it is no port to listen on, as output no
// address to post to, and nothing is lost.
TEST(VornelHttpTest, APortPast65535EndsTheRunAndReachesNoServer) {
  TempDir dir;
  LoopbackHttpServer server([](const ReceivedRequest&, size_t) { return ScriptedReply::status(200, "OK"); });
  const std::string wrapping = std::to_string(server.port() + (uint64_t{1} << 32));
  {
    SCOPED_TRACE("input");
    const ProcessResult run =
        runProcess(kVornel, {"http://127.0.0.1:" + wrapping + "/", "console://stdout"}, dir.path(), "", 20);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_EQ(splitVornelOutput(run.err).log,
              std::vector<std::string>{"CRIT: CRITICAL ERROR: Another application is already bound to port (****)."});
  }
  writeFile(dir.file("in.txt"), "<A/>\n<B/>\n");
  {
    SCOPED_TRACE("output");
    const ProcessResult run =
        runProcess(kVornel, {"file://./in.txt", "http://127.0.0.1:" + wrapping + "/in"}, dir.path(), "", 20);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_NE(run.err.find("Invalid port number [****]"), std::string::npos) << run.err;
  }
  EXPECT_EQ(server.requests().size(), 0u);
  // Named by its own port, the server gets every message.
  const ProcessResult rerun = runProcess(
      kVornel, {"file://./in.txt", "http://127.0.0.1:" + std::to_string(server.port()) + "/in"}, dir.path(), "", 20);
  ASSERT_FALSE(rerun.timedOut);
  EXPECT_EQ(rerun.exitCode, 0) << rerun.out;
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, "<A/>\n");
  EXPECT_EQ(requests[1].body, "<B/>\n");
}

TEST(VornelHttpTest, RejectedMessageStopsTheRun) {
  TempDir dir;
  LoopbackHttpServer server([](const ReceivedRequest&, size_t index) {
    return index == 0 ? ScriptedReply::status(200, "OK") : ScriptedReply::status(404, "Not Found", "gone");
  });
  const std::string output = "http://127.0.0.1:" + std::to_string(server.port()) + "/post?timeout=5000";
  const ProcessResult run = runProcess(kVornel, {output}, dir.path(), "<A/>\n<b/>\n<C/>\n", 20);
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 255);
  const VornelOutput out = splitVornelOutput(run.out);
  ASSERT_FALSE(out.log.empty());
  EXPECT_EQ(out.log.back(), "CRIT: CRITICAL ERROR[QTA-00003]: Failed to send HTTP/1.1 404 Not Found.");
  EXPECT_EQ(run.err, "Message Processing was successful\n");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/post");
  EXPECT_EQ(requests[0].header("Content-Type"), "text/xml; charset=UTF-8");
  EXPECT_EQ(requests[0].body, "<A/>\n");
  EXPECT_EQ(requests[1].body, "<B/>\n");
}

// A rejected message from a file stops the run with the count file at the
// message before it; the next run, against a server that takes everything,
// starts at the rejected message.
TEST(VornelHttpTest, FileToHttpRestartsAtTheRejectedMessage) {
  TempDir dir;
  writeFile(dir.file("in.txt"), "<A/>\n<B/>\n<C/>\n<D/>\n");
  {
    LoopbackHttpServer rejecting([](const ReceivedRequest&, size_t index) {
      return index < 2 ? ScriptedReply::status(200, "OK") : ScriptedReply::status(404, "Not Found");
    });
    const std::string output = "http://127.0.0.1:" + std::to_string(rejecting.port()) + "/in";
    const ProcessResult run = runProcess(kVornel, {"file://./in.txt", output}, dir.path(), "", 20);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_EQ(splitVornelOutput(run.out).log.back(),
              "CRIT: CRITICAL ERROR[QTA-00003]: Failed to send HTTP/1.1 404 Not Found.");
    // The count, then the identity of the lines it counts, which the rerun checks.
    EXPECT_EQ(readFile(dir.file(".cnt")).rfind(".\\in.txt\n2 ", 0), 0u) << run.out;
  }
  LoopbackHttpServer accepting([](const ReceivedRequest&, size_t) { return ScriptedReply::status(200, "OK"); });
  const std::string output = "http://127.0.0.1:" + std::to_string(accepting.port()) + "/in";
  const ProcessResult rerun = runProcess(kVornel, {"file://./in.txt", output}, dir.path(), "", 20);
  ASSERT_FALSE(rerun.timedOut);
  EXPECT_EQ(rerun.exitCode, 0) << rerun.out;
  const auto requests = accepting.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, "<C/>\n");
  EXPECT_EQ(requests[1].body, "<D/>\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file(".cnt")));
}

TEST(VornelHttpTest, RawModePrintsResponsesAndGoesOn) {
  TempDir dir;
  LoopbackHttpServer server([](const ReceivedRequest&, size_t index) {
    if (index == 0) return ScriptedReply::status(200, "OK", "<ACK/>\n");
    if (index == 1) return ScriptedReply::status(404, "Not Found", "gone");
    return ScriptedReply::status(200, "OK");
  });
  const std::string output = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
  const ProcessResult run = runProcess(kVornel, {"-raw", "console://stdin", output}, dir.path(), "<A/>\nnot xml\n<C/>\n", 20);
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const VornelOutput out = splitVornelOutput(run.out);
  EXPECT_EQ(out.messages, (std::vector<std::string>{"Response Header: HTTP/1.1 200 OK", "Response: <ACK/>",
                                                    "Response Header: HTTP/1.1 404 Not Found", "Response: gone"}));
  ASSERT_GE(out.log.size(), 2u);
  EXPECT_EQ(out.log[0], "ERR: not xml");
  EXPECT_EQ(out.log[1], "ERR: Failed to send HTTP/1.1 404 Not Found.");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].body, "not xml\n");
  EXPECT_EQ(requests[2].body, "<C/>\n");
}

TEST(VornelHttpTest, SigtermEndsASendThatWaitsWithoutLimit) {
  TempDir dir;
  LoopbackHttpServer silent([](const ReceivedRequest&, size_t) {
    ScriptedReply reply;
    reply.hang = true;
    return reply;
  });
  Process vornel(kVornel, {"http://127.0.0.1:" + std::to_string(silent.port()) + "/"}, dir.path());
  vornel.write("<A/>\n");
  ASSERT_TRUE(silent.waitForRequests(1, 10));
  const ProcessResult run = stopListener(vornel);
  const VornelOutput out = splitVornelOutput(run.out);
  ASSERT_FALSE(out.log.empty());
  EXPECT_EQ(out.log.front(), "NOTE: Transport Stopping [console://stdin] :");
}

}  // namespace
}  // namespace nlx::testing
