// brevolt through dlopen, against scoring services played by loopback test
// servers. Each test loads the plug-in afresh, so that its callout registry
// starts empty, and configures it through initPlugin with an ini file whose
// section [ATTR_URI] names the services.

#include <dlfcn.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/testing/exported_symbols.h"
#include "foundation/testing/loopback_http.h"
#include "foundation/testing/temp_dir.h"
#include "platform/databases/testing/database_dir.h"
#include "plugins/common/testing/system_param_table.h"
#include "plugins/engine/plugin_loader.h"
#include "plugins/tests/plugin_documents.h"

namespace nlx::plugin {
namespace {

using namespace nlx::plugin::testing;
using nlx::testing::LoopbackHttpServer;
using nlx::testing::ReceivedRequest;
using nlx::testing::ScriptedReply;
using nlx::testing::TempDir;

const std::string kParameters = "<PARAMETERS><ATTR_TYPE>NAME</ATTR_TYPE></PARAMETERS>";
const std::string kServiceReply =
    "<SCORE_RESULT><MATCH_SCORE>87</MATCH_SCORE><CONFIRMATION>TRUE</CONFIRMATION></SCORE_RESULT>";

std::string serviceUri(uint16_t port, const std::string& rest = "/score") {
  return "http://127.0.0.1:" + std::to_string(port) + rest;
}

// A service answering every request with `reply`.
LoopbackHttpServer::Handler answering(const ScriptedReply& reply) {
  return [reply](const ReceivedRequest&, size_t) { return reply; };
}

class Brevolt : public ::testing::Test {
 protected:
  // Writes `iniText` as the ini file and calls initPlugin for the attribute
  // type `type` with id `typeId`; answers its code, its error text in `error`.
  int configure(const std::string& type, const std::string& typeId, const std::string& iniText,
                std::string& error) {
    const std::string ini = dir_.file("brevolt" + std::to_string(++iniFiles_) + ".ini");
    nlx::testing::writeFile(ini, iniText);
    return plugin_->initPlugin("<CONFIG><CONFIG_FILE>" + ini + "</CONFIG_FILE><ATTR_TYPE>" + type +
                                   "</ATTR_TYPE><ATTR_TYPE_ID>" + typeId + "</ATTR_TYPE_ID></CONFIG>",
                               error);
  }

  // Registers `uri` for `type` and `typeId`, expecting success.
  void registerService(const std::string& type, const std::string& typeId, const std::string& uri) {
    std::string error;
    ASSERT_EQ(configure(type, typeId, "[ATTR_URI]\n" + type + "=" + uri + "\n", error), 0) << error;
    EXPECT_EQ(error, "");
  }

  ScoreAnswer scorePair(const std::string& inboundId, const std::string& matchedId, uint32_t replySize = 4096) {
    return plugin_->score(kParameters, attribute(inboundId, "SMITH"), attribute(matchedId, "SMYTH"), replySize);
  }

  TempDir dir_;
  int iniFiles_ = 0;
  std::unique_ptr<LoadedPlugin> plugin_ = std::make_unique<LoadedPlugin>(kBrevolt);
};

TEST_F(Brevolt, ExportsExactlyTheThreeEntryPointsAndItsVersion) {
  // The HTTP output and the configuration load linked in stay inside too.
  const std::set<std::string> expected{"getVersion T", "initPlugin T", "score T"};
  EXPECT_EQ(nlx::testing::exportedSymbols(NM_PATH, kBrevolt), expected);
  EXPECT_EQ(plugin_->version(), "1.0");
}

TEST_F(Brevolt, SendsTheRequestDocumentAndRelaysTheAnswer) {
  LoopbackHttpServer service(answering(ScriptedReply::status(200, "OK", kServiceReply)));
  registerService("NAME", "12", serviceUri(service.port()));
  // ATTRIBUTE> is renamed before the markup is upper-cased: the root element
  // and MY_ATTRIBUTE change, an element written in lower case does not.
  const std::string inbound =
      "<ATTRIBUTE><ATTR_TYPE_ID>12</ATTR_TYPE_ID><MY_ATTRIBUTE>a</MY_ATTRIBUTE><attribute>b</attribute>"
      "<ATTR_VALUE>Jos\xC3\xA9</ATTR_VALUE></ATTRIBUTE>";
  const std::string matched = "<attribute><attr_type_id>12</attr_type_id><attr_value>jose</attr_value></attribute>";
  const std::string parameters = "<parameters><Threshold>85</Threshold></parameters>";

  const ScoreAnswer answer = plugin_->score(parameters, inbound, matched);
  EXPECT_EQ(answer.code, 0);
  EXPECT_EQ(answer.reply, kServiceReply);
  EXPECT_EQ(plugin_->score(parameters, inbound, matched).reply, kServiceReply);

  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(nlx::testing::isXmlPost(requests[0], "/score"));
  EXPECT_EQ(requests[0].body,
            "<ATTRS_TO_SCORE>"
            "<PARAMETERS><THRESHOLD>85</THRESHOLD></PARAMETERS>"
            "<ATTR1><ATTR_TYPE_ID>12</ATTR_TYPE_ID><MY_ATTR1>a</MY_ATTR1><ATTRIBUTE>b</ATTRIBUTE>"
            "<ATTR_VALUE>Jos\xC3\xA9</ATTR_VALUE></ATTR1>"
            "<ATTRIBUTE><ATTR_TYPE_ID>12</ATTR_TYPE_ID><ATTR_VALUE>jose</ATTR_VALUE></ATTRIBUTE>"
            "</ATTRS_TO_SCORE>\n");
  EXPECT_EQ(requests[1].body, requests[0].body);
  // The connection stays open between score calls.
  EXPECT_EQ(service.connectionCount(), 1);
}

TEST_F(Brevolt, FourAttemptsWhenTheServiceFails) {
  const struct {
    std::string body;
    std::string message;
  } cases[] = {
      {"", "HTTP Callout: Result message was returned empty"},
      {"<FAULT/>", "HTTP Callout: Failed to receive message despite retries"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    LoopbackHttpServer service(answering(ScriptedReply::status(500, "Internal Server Error", c.body)));
    const std::string typeId = std::to_string(service.port());
    registerService("NAME" + typeId, typeId, serviceUri(service.port()));
    const ScoreAnswer answer = scorePair(typeId, typeId);
    EXPECT_EQ(answer.code, -1);
    EXPECT_EQ(answer.reply, errorReply(c.message));
    EXPECT_EQ(service.requests().size(), 4u);
  }
}

TEST_F(Brevolt, AnUnreachableServiceAnswersAnEmptyResult) {
  registerService("NAME", "12", serviceUri(nlx::testing::freeLoopbackPort()));
  const ScoreAnswer answer = scorePair("12", "12");
  EXPECT_EQ(answer.code, -1);
  EXPECT_EQ(answer.reply, errorReply("HTTP Callout: Result message was returned empty"));
}

TEST_F(Brevolt, AnErrorInTheServicesAnswerIsRelayedWithMinusOne) {
  const std::string error = "<SCORE_RESULT><ERROR>unknown name</ERROR></SCORE_RESULT>";
  LoopbackHttpServer service(answering(ScriptedReply::status(200, "OK", error)));
  registerService("NAME", "12", serviceUri(service.port()));
  const ScoreAnswer answer = scorePair("12", "12");
  EXPECT_EQ(answer.code, -1);
  EXPECT_EQ(answer.reply, error);
}

TEST_F(Brevolt, AnAnswerLargerThanTheReplyBufferIsTheSizeError) {
  const std::string large = "<R>" + std::string(150, 'x') + "</R>";
  LoopbackHttpServer service(answering(ScriptedReply::status(200, "OK", large)));
  registerService("NAME", "12", serviceUri(service.port()));
  const auto size = static_cast<uint32_t>(large.size());
  const ScoreAnswer tooSmall = scorePair("12", "12", size);
  EXPECT_EQ(tooSmall.code, -1);
  EXPECT_EQ(tooSmall.reply, errorReply("return document size exceeds maximum allowed size"));
  // The answer and its NUL fit exactly.
  const ScoreAnswer fits = scorePair("12", "12", size + 1);
  EXPECT_EQ(fits.code, 0);
  EXPECT_EQ(fits.reply, large);
}

TEST_F(Brevolt, AnUnregisteredTypeIdSendsNothing) {
  LoopbackHttpServer service(answering(ScriptedReply::status(200, "OK", kServiceReply)));
  registerService("NAME", "12", serviceUri(service.port()));
  const ScoreAnswer answer = scorePair("13", "13");
  EXPECT_EQ(answer.code, -1);
  EXPECT_EQ(answer.reply, errorReply("ATTR_TYPE_ID [13] does not have a URI configured."));
  EXPECT_EQ(service.requests().size(), 0u);
}

TEST_F(Brevolt, MismatchedTypeIdsAreSentAndAnsweredWithTheError) {
  LoopbackHttpServer first(answering(ScriptedReply::status(200, "OK", kServiceReply)));
  LoopbackHttpServer second(answering(ScriptedReply::status(200, "OK", kServiceReply)));
  registerService("NAME", "12", serviceUri(first.port()));
  registerService("DATE", "13", serviceUri(second.port()));
  const ScoreAnswer answer = scorePair("12", "13");
  EXPECT_EQ(answer.code, -1);
  EXPECT_EQ(answer.reply, errorReply("mismatched attribute types. inbound[12] matched[13]"));
  // The service of the inbound type got the pair.
  EXPECT_EQ(first.requests().size(), 1u);
  EXPECT_EQ(second.requests().size(), 0u);
}

TEST_F(Brevolt, TheFirstServiceOfATypeIdStays) {
  LoopbackHttpServer first(answering(ScriptedReply::status(200, "OK", kServiceReply)));
  LoopbackHttpServer second(answering(ScriptedReply::status(200, "OK", "<SECOND/>")));
  registerService("NAME", "12", serviceUri(first.port()));
  registerService("OTHER", "12", serviceUri(second.port()));
  EXPECT_EQ(scorePair("12", "12").reply, kServiceReply);
  EXPECT_EQ(first.requests().size(), 1u);
  EXPECT_EQ(second.requests().size(), 0u);
}

TEST_F(Brevolt, MalformedOrMissingServiceUrisRegisterNothing) {
  const struct {
    std::string iniText;
    std::string error;
  } cases[] = {
      {"[ATTR_URI]\nName=https://127.0.0.1:8080/score\n",
       "<ERROR>Malformed HTTP Callout URI: [https://127.0.0.1:8080/score]</ERROR>"},
      {"[ATTR_URI]\nName=ftp://127.0.0.1/score\n", "<ERROR>Malformed HTTP Callout URI: [ftp://127.0.0.1/score]</ERROR>"},
      // The parser's port is "8080?retries=1", no number: it is not shown.
      {"[ATTR_URI]\nName=http://127.0.0.1:8080?retries=1\n",
       "<ERROR>Malformed HTTP Callout URI: [http://127.0.0.1:****]</ERROR>"},
      {"[ATTR_URI]\nName=http://<host>/\n", "<ERROR>Malformed HTTP Callout URI: [http://&lt;host&gt;/]</ERROR>"},
      // A password is hidden.
      {"[ATTR_URI]\nName=http://usr:Sekret@127.0.0.1/score\n",
       "<ERROR>Malformed HTTP Callout URI: [http://usr:****@127.0.0.1/score]</ERROR>"},
      {"[ATTR_URI]\nName=http://usr:Sek/r?et@127.0.0.1/score\n",
       "<ERROR>Malformed HTTP Callout URI: [http://usr:****@127.0.0.1/score]</ERROR>"},
      {"[ATTR_URI]\nName=\n", "<ERROR>No ATTR_URI entry is configured for ATTR_TYPE [Name]</ERROR>"},
      {"[ATTR_URI]\nOTHER=http://127.0.0.1/\n",
       "<ERROR>Cannot get parameter [ATTR_URI:NAME] from parameter store</ERROR>"},
      {"[SCORING]\nName=http://127.0.0.1/\n",
       "<ERROR>Cannot get parameter [ATTR_URI:NAME] from parameter store</ERROR>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.iniText);
    std::string error;
    EXPECT_EQ(configure("Name", "12", c.iniText, error), -1);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(scorePair("12", "12").reply, errorReply("ATTR_TYPE_ID [12] does not have a URI configured."));
  }
}

// A port past 65535 would wrap around into the port it names modulo 2^16 or
// 2^32: a service listens there, and must not be called.
TEST_F(Brevolt, APortPast65535IsAMalformedUri) {
  LoopbackHttpServer service(answering(ScriptedReply::status(200, "OK", kServiceReply)));
  const uint64_t port = service.port();
  for (const uint64_t wrapping : {port + 65536, port + (uint64_t{1} << 32)}) {
    const std::string uri = "http://127.0.0.1:" + std::to_string(wrapping) + "/wrap";
    SCOPED_TRACE(uri);
    std::string error;
    EXPECT_EQ(configure("Name", "12", "[ATTR_URI]\nName=" + uri + "\n", error), -1);
    // Not the port as written: a port that is no number may begin a password.
    EXPECT_EQ(error, "<ERROR>Malformed HTTP Callout URI: [http://127.0.0.1:****/wrap]</ERROR>");
    EXPECT_EQ(scorePair("12", "12").reply, errorReply("ATTR_TYPE_ID [12] does not have a URI configured."));
  }
  EXPECT_EQ(service.requests().size(), 0u);
  // The same service named by its own port is called.
  registerService("Name", "12", serviceUri(service.port()));
  EXPECT_EQ(scorePair("12", "12").reply, kServiceReply);
}

TEST_F(Brevolt, TheServiceIsFoundWhateverTheCaseOfTheTypeName) {
  LoopbackHttpServer service(answering(ScriptedReply::status(200, "OK", kServiceReply)));
  std::string error;
  EXPECT_EQ(configure("Name", "12", "[attr_uri]\nnAME=" + serviceUri(service.port()) + "\n", error), 0) << error;
  EXPECT_EQ(scorePair("12", "12").reply, kServiceReply);
}

TEST_F(Brevolt, AServiceNamedOnlyInTheDatabaseIsUsed) {
  LoopbackHttpServer service(answering(ScriptedReply::status(200, "OK", kServiceReply)));
  dbstandin::testing::DatabaseDir databases;
  const std::string uri = serviceUri(service.port(), "/from-db");
  writeSystemParam(databases.file("cfg"), {{"ATTR_URI", "NAME", uri.c_str(), "STRING"}});
  // The ini file names no service at all.
  const std::string ini = dir_.file("no-uri.ini");
  nlx::testing::writeFile(ini, "[MM]\nOTHER=1\n");
  std::string error;
  ASSERT_EQ(plugin_->initPlugin("<CONFIG><DB_CONNECTION>mssql://u:p@cfg/</DB_CONNECTION><CONFIG_FILE>" + ini +
                                    "</CONFIG_FILE><NODE_NAME>MM</NODE_NAME><ATTR_TYPE>Name</ATTR_TYPE>"
                                    "<ATTR_TYPE_ID>12</ATTR_TYPE_ID></CONFIG>",
                                error),
            0)
      << error;
  EXPECT_EQ(error, "");
  const ScoreAnswer answer = scorePair("12", "12");
  EXPECT_EQ(answer.code, 0);
  EXPECT_EQ(answer.reply, kServiceReply);
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(nlx::testing::isXmlPost(requests[0], "/from-db"));
}

TEST_F(Brevolt, AConfigurationThatDoesNotParseIsAnswered) {
  std::string error;
  EXPECT_EQ(plugin_->initPlugin("<CONFIG><ATTR_TYPE>", error), -1);
  EXPECT_EQ(error.rfind("<ERROR>XML Parse failed: ", 0), 0u) << error;
}

TEST_F(Brevolt, ADocumentThatDoesNotParseIsAnsweredAndNothingIsSent) {
  LoopbackHttpServer service(answering(ScriptedReply::status(200, "OK", kServiceReply)));
  registerService("NAME", "12", serviceUri(service.port()));
  const std::string good = attribute("12", "SMITH");
  const std::string bad = "<ATTRIBUTE><ATTR_TYPE_ID>12</ATTR_TYPE_ID>";
  const struct {
    const char* name;
    std::string parameters, inbound, matched;
  } cases[] = {
      {"parameters", "<PARAMETERS>", good, good},
      {"no parameters", "", good, good},
      {"inbound", kParameters, bad, good},
      {"matched", kParameters, good, bad},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ScoreAnswer answer = plugin_->score(c.parameters, c.inbound, c.matched);
    EXPECT_EQ(answer.code, -1);
    EXPECT_EQ(answer.reply.rfind(kParseFailedReply, 0), 0u) << answer.reply;
  }
  EXPECT_EQ(service.requests().size(), 0u);
}

TEST_F(Brevolt, ThreadsScoringOneTypeTakeTurnsOnItsConnection) {
  LoopbackHttpServer service([](const ReceivedRequest& request, size_t) {
    // The answer names the inbound value, so a reply given to the wrong call shows.
    const size_t start = request.body.find("<ATTR_VALUE>") + 12;
    return ScriptedReply::status(200, "OK", "<R>" + request.body.substr(start, request.body.find('<', start) - start) + "</R>");
  });
  registerService("NAME", "12", serviceUri(service.port()));
  constexpr int kThreads = 4, kCalls = 25;
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        const std::string value = "V" + std::to_string(t) + "-" + std::to_string(i);
        const ScoreAnswer answer = plugin_->score(kParameters, attribute("12", value), attribute("12", "X"));
        if (answer.code != 0 || answer.reply != "<R>" + value + "</R>") ++wrong[static_cast<size_t>(t)];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[static_cast<size_t>(t)], 0) << "thread " << t;
  EXPECT_EQ(service.requests().size(), static_cast<size_t>(kThreads * kCalls));
}

TEST_F(Brevolt, UnloadingClosesTheConnectionsAndLoadingAgainStartsEmpty) {
  LoopbackHttpServer service(answering(ScriptedReply::status(200, "OK", kServiceReply)));
  registerService("NAME", "12", serviceUri(service.port()));
  EXPECT_EQ(scorePair("12", "12").code, 0);
  plugin_.reset();
  void* handle = dlopen(kBrevolt, RTLD_NOW | RTLD_NOLOAD);
  EXPECT_EQ(handle, nullptr);
  if (handle != nullptr) dlclose(handle);
  plugin_ = std::make_unique<LoadedPlugin>(kBrevolt);
  EXPECT_EQ(scorePair("12", "12").reply, errorReply("ATTR_TYPE_ID [12] does not have a URI configured."));
}

}  // namespace
}  // namespace nlx::plugin
