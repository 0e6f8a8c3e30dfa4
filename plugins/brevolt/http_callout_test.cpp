#include "plugins/brevolt/http_callout.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/testing/loopback_http.h"
#include "foundation/ucstring.h"

namespace nlx::plugin {
namespace {

using nlx::testing::LoopbackHttpServer;
using nlx::testing::ReceivedRequest;
using nlx::testing::ScriptedReply;

std::string attribute(const std::string& typeId, const std::string& value = "v") {
  return "<ATTRIBUTE><ATTR_TYPE_ID>" + typeId + "</ATTR_TYPE_ID><ATTR_VALUE>" + value +
         "</ATTR_VALUE></ATTRIBUTE>";
}

struct Answer {
  int32_t code;
  std::string reply;
};

// Scores one pair of type id 7 whose inbound value is `value`.
Answer scoreValue(const CalloutRegistry& registry, const std::string& value = "v") {
  const std::string parameters = "<P/>", inbound = attribute("7", value), matched = attribute("7");
  const ScoreDocuments documents{parameters.data(), static_cast<uint32_t>(parameters.size()),
                                 inbound.data(),    static_cast<uint32_t>(inbound.size()),
                                 matched.data(),    static_cast<uint32_t>(matched.size())};
  std::vector<char> reply(4096);
  const int32_t code = runScore(reply.data(), static_cast<uint32_t>(reply.size()),
                                [&](ScoreOutcome& outcome) { scoreByCallout(registry, documents, outcome); });
  return {code, reply.data()};
}

// Registers the service at "<scheme>://127.0.0.1:<port><rest>" for type id 7
// and scores one pair of that type.
Answer scoreOnePair(uint16_t port, const std::string& rest, const std::string& scheme = "http") {
  CalloutRegistry registry;
  UnicodeString error;
  const UCString uri(scheme + "://127.0.0.1:" + std::to_string(port) + rest);
  EXPECT_TRUE(registerCallout(registry, UnicodeString(u"NAME"), UnicodeString(u"7"), uri, error));
  return scoreValue(registry);
}

std::string errorReply(const std::string& message) {
  return "<SCORE_RESULT><ERROR>" + message + "</ERROR></SCORE_RESULT>";
}

// The service answers each attempt by its place in `script`; the last entry
// answers every later attempt.
TEST(HttpCallout, AttemptsAndWhatTheirOutcomeAnswers) {
  const ScriptedReply busy = ScriptedReply::status(500, "Internal Server Error", "busy");
  const ScriptedReply empty500 = ScriptedReply::status(500, "Internal Server Error");
  const ScriptedReply ok = ScriptedReply::status(200, "OK", "<SCORE>1</SCORE>");
  const ScriptedReply dropped{"", true, false};  // closed without an answer: a failed exchange
  const std::string despite = errorReply("HTTP Callout: Failed to receive message despite retries");
  const std::string empty = errorReply("HTTP Callout: Result message was returned empty");
  const struct {
    const char* name;
    std::string rest;
    std::vector<ScriptedReply> script;
    size_t requests;
    int32_t code;
    std::string reply;  // exact, or the start of it when `prefixOnly`
    bool prefixOnly;
  } cases[] = {
      {"500 with a body, four times", "/s", {busy}, 4, -1, despite, false},
      {"500 without a body, four times", "/s", {empty500}, 4, -1, empty, false},
      {"the third attempt succeeds", "/s", {busy, busy, ok}, 3, 0, "<SCORE>1</SCORE>", false},
      {"the fourth attempt succeeds", "/s", {busy, empty500, busy, ok}, 4, 0, "<SCORE>1</SCORE>", false},
      {"retries from the URI", "/s?retries=1", {busy}, 2, -1, despite, false},
      {"no retries", "/s?retries=0", {empty500}, 1, -1, empty, false},
      // 4294967295 and 4294967294 wrap to -1 and -2: no attempt, not billions.
      {"retries past the integer range", "/s?retries=4294967295", {busy}, 0, -1, empty, false},
      {"retries further past the range", "/s?retries=4294967294", {busy}, 0, -1, empty, false},
      {"a 2XX without a body", "/s", {ScriptedReply::status(204, "No Content")}, 1, -1, empty, false},
      {"the service's error", "/s", {ScriptedReply::status(200, "OK", "<R><ERROR>no</ERROR></R>")}, 1, -1,
       "<R><ERROR>no</ERROR></R>", false},
      {"an error in lower case is no error", "/s", {ScriptedReply::status(200, "OK", "<r><error>no</error></r>")},
       1, 0, "<r><error>no</error></r>", false},
      // A failed exchange fails the call even though the next attempt succeeds.
      {"a dropped connection, then success", "/s", {dropped, ok}, 2, -1, "<SCORE_RESULT><ERROR>HTTP Callout: ",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackHttpServer server([&](const ReceivedRequest&, size_t index) {
      return c.script[std::min(index, c.script.size() - 1)];
    });
    const Answer answer = scoreOnePair(server.port(), c.rest);
    EXPECT_EQ(server.requests().size(), c.requests);
    EXPECT_EQ(answer.code, c.code);
    if (c.prefixOnly) {
      EXPECT_EQ(answer.reply.rfind(c.reply, 0), 0u) << answer.reply;
      EXPECT_NE(answer.reply, despite);
      EXPECT_NE(answer.reply, empty);
    } else {
      EXPECT_EQ(answer.reply, c.reply);
    }
  }
}

// A service that sends an answer nobody asked for between two calls: every
// later call still gets the answer to its own pair.
TEST(HttpCallout, AnAnswerNobodyAskedForAnswersNoCall) {
  // The service answers with the inbound value it was sent.
  LoopbackHttpServer server([](const ReceivedRequest& request, size_t) {
    const size_t start = request.body.find("<ATTR_VALUE>") + 12;
    const size_t end = request.body.find("</ATTR_VALUE>", start);
    return ScriptedReply::status(200, "OK", "<SCORE>" + request.body.substr(start, end - start) + "</SCORE>");
  });
  CalloutRegistry registry;
  UnicodeString error;
  const UCString uri("http://127.0.0.1:" + std::to_string(server.port()) + "/s");
  ASSERT_TRUE(registerCallout(registry, UnicodeString(u"NAME"), UnicodeString(u"7"), uri, error));
  EXPECT_EQ(scoreValue(registry, "a").reply, "<SCORE>a</SCORE>");
  ASSERT_TRUE(server.sendUnasked(ScriptedReply::status(200, "OK", "<SCORE>unasked</SCORE>").bytes));
  for (const std::string value : {"b", "c", "d"}) {
    const Answer answer = scoreValue(registry, value);
    EXPECT_EQ(answer.code, 0) << value;
    EXPECT_EQ(answer.reply, "<SCORE>" + value + "</SCORE>");
  }
  EXPECT_EQ(server.requests().size(), 4u);
}

// The scheme is accepted in any case, and whatever its case the request goes
// to the path as written.
TEST(HttpCallout, TheSchemeInAnyCasePostsToThePath) {
  const struct {
    const char* scheme;
    const char* rest;
    const char* target;
  } cases[] = {
      {"http", "/mixed", "/mixed"},
      {"HtTp", "/mixed", "/mixed"},
      {"HTTP", "/a/b?retries=0", "/a/b"},
      {"hTTP", "", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.scheme) + c.rest);
    LoopbackHttpServer server(
        [](const ReceivedRequest&, size_t) { return ScriptedReply::status(200, "OK", "<SCORE>1</SCORE>"); });
    const Answer answer = scoreOnePair(server.port(), c.rest, c.scheme);
    EXPECT_EQ(answer.code, 0);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, c.target);
  }
}

}  // namespace
}  // namespace nlx::plugin
