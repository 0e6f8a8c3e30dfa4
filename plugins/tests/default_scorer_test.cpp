// sembrik and tolvarn through dlopen.

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/xml_parser.h"
#include "plugins/engine/plugin_loader.h"
#include "plugins/tests/plugin_documents.h"

namespace nlx::plugin {
namespace {

using namespace nlx::plugin::testing;

std::string document(const std::string& typeId, const char* value, const char* largeData) {
  std::string text = "<ATTRIBUTE><ATTR_TYPE_ID>" + typeId + "</ATTR_TYPE_ID>";
  if (value != nullptr) text += std::string("<ATTR_VALUE>") + value + "</ATTR_VALUE>";
  if (largeData != nullptr) text += std::string("<ATTR_LARGE_DATA>") + largeData + "</ATTR_LARGE_DATA>";
  return text + "</ATTRIBUTE>";
}

class DefaultScorers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sembrik_ = new LoadedPlugin(kSembrik);
    tolvarn_ = new LoadedPlugin(kTolvarn);
  }
  static void TearDownTestSuite() {
    delete sembrik_;
    delete tolvarn_;
  }
  static LoadedPlugin* sembrik_;
  static LoadedPlugin* tolvarn_;
};

LoadedPlugin* DefaultScorers::sembrik_ = nullptr;
LoadedPlugin* DefaultScorers::tolvarn_ = nullptr;

TEST_F(DefaultScorers, CompareTheirOwnElementExactly) {
  const struct {
    const char *inValue, *inLarge, *maValue, *maLarge;
    int sembrik, tolvarn;  // the score; 100 means "TRUE"
  } cases[] = {
      {"Smith", "Smith", "Smith", "Smith", 100, 100},
      {"Smith", "x", "SMITH", "x", 0, 100},
      {"abc", "abc", "abc ", "abc ", 0, 0},
      {" abc", nullptr, "abc", nullptr, 0, 100},
      // Absent and empty read alike.
      {nullptr, nullptr, nullptr, nullptr, 100, 100},
      {"", "", "", "", 100, 100},
      {nullptr, "", "", nullptr, 100, 100},
      {"x", nullptr, nullptr, "x", 0, 0},
      // The text with references resolved; a CDATA section is markup, and
      // is upper-cased with it.
      {"a&amp;b", "<![CDATA[<z>]]>", "a&#38;b", "&lt;Z&gt;", 100, 100},
      {"caf\xC3\xA9", "", "CAF\xC3\x89", "", 0, 100},
  };
  for (const auto& c : cases) {
    const std::string inbound = document("12", c.inValue, c.inLarge);
    const std::string matched = document("12", c.maValue, c.maLarge);
    const auto fromSembrik = sembrik_->score("", inbound, matched);
    const auto fromTolvarn = tolvarn_->score("", inbound, matched);
    EXPECT_EQ(fromSembrik.code, 0) << inbound << " " << matched;
    EXPECT_EQ(fromSembrik.reply, scoreReply(c.sembrik, c.sembrik == 100)) << inbound << " " << matched;
    EXPECT_EQ(fromTolvarn.code, 0) << inbound << " " << matched;
    EXPECT_EQ(fromTolvarn.reply, scoreReply(c.tolvarn, c.tolvarn == 100)) << inbound << " " << matched;
  }
}

TEST_F(DefaultScorers, TypeIdsAreComparedAsTexts) {
  const struct {
    const char *inbound, *matched;
    bool mismatch;
  } cases[] = {{"12", "13", true}, {"7", "07", true}, {"12", "", true}, {"12", "12", false}, {"", "", false}};
  for (const auto& c : cases) {
    for (const LoadedPlugin* plugin : {sembrik_, tolvarn_}) {
      const auto answer = plugin->score("", document(c.inbound, "same", "same"), document(c.matched, "same", "same"));
      EXPECT_EQ(answer.code, c.mismatch ? -1 : 0) << c.inbound << "/" << c.matched;
      EXPECT_EQ(answer.reply, c.mismatch ? errorReply("mismatched attribute types") : scoreReply(100, true))
          << c.inbound << "/" << c.matched;
    }
  }
}

TEST_F(DefaultScorers, TagsMatchInAnyCaseAtAnyDepth) {
  const std::string inbound = "<attr><attr_type_id>5</attr_type_id><x><Attr_Value>v</Attr_Value></x></attr>";
  const std::string matched = "<A><ATTR_TYPE_ID>5</ATTR_TYPE_ID><ATTR_VALUE>v</ATTR_VALUE></A>";
  EXPECT_EQ(sembrik_->score("", inbound, matched).reply, scoreReply(100, true));
  // The value's own case still counts.
  const std::string other = "<A><ATTR_TYPE_ID>5</ATTR_TYPE_ID><ATTR_VALUE>V</ATTR_VALUE></A>";
  EXPECT_EQ(sembrik_->score("", inbound, other).reply, scoreReply(0, false));
}

TEST_F(DefaultScorers, ReplySizeBoundary) {
  const std::string inbound = document("1", "same", nullptr);
  const std::string mismatched = document("2", "same", nullptr);
  const std::string sizeError = errorReply("return document size exceeds maximum allowed size");
  const std::string mismatchError = errorReply("mismatched attribute types");
  ASSERT_EQ(scoreReply(100, true).size(), 92u);
  ASSERT_EQ(sizeError.size(), 93u);
  const struct {
    const std::string& matched;
    uint32_t size;
    int code;
    std::string reply;  // empty: only a NUL is written
  } cases[] = {
      {inbound, 100, 0, scoreReply(100, true)},
      {inbound, 93, 0, scoreReply(100, true)},
      {inbound, 92, -1, ""},
      {inbound, 1, -1, ""},
      {mismatched, 71, -1, mismatchError},
      {mismatched, 70, -1, ""},
  };
  for (const auto& c : cases) {
    std::vector<char> buffer(c.size + 8, '#');
    const int code = sembrik_->scoreFunction()(nullptr, 0, inbound.data(), static_cast<uint32_t>(inbound.size()),
                                               c.matched.data(), static_cast<uint32_t>(c.matched.size()),
                                               buffer.data(), c.size);
    EXPECT_EQ(code, c.code) << c.size;
    EXPECT_EQ(std::string(buffer.data()), c.reply) << c.size;
    for (std::size_t i = c.reply.size() + 1; i < buffer.size(); ++i) {
      ASSERT_EQ(buffer[i], '#') << "byte " << i << " written with size " << c.size;
    }
  }
  // No buffer, or no room at all: nothing is written.
  char guard = '#';
  EXPECT_EQ(sembrik_->scoreFunction()(nullptr, 0, inbound.data(), static_cast<uint32_t>(inbound.size()),
                                      inbound.data(), static_cast<uint32_t>(inbound.size()), &guard, 0),
            -1);
  EXPECT_EQ(guard, '#');
  EXPECT_EQ(sembrik_->scoreFunction()(nullptr, 0, inbound.data(), static_cast<uint32_t>(inbound.size()),
                                      inbound.data(), static_cast<uint32_t>(inbound.size()), nullptr, 100),
            -1);
}

TEST_F(DefaultScorers, UnparsableAndHostileDocumentsAnswerTheParseError) {
  const std::string good = document("1", "v", "v");
  // Elements nested `depth` deep, the value beside the deepest one.
  const auto nested = [](int depth) {
    std::string text = "<A><ATTR_TYPE_ID>1</ATTR_TYPE_ID>";
    for (int i = 2; i < depth; ++i) text += "<E>";
    text += "<ATTR_VALUE>v</ATTR_VALUE>";
    for (int i = 2; i < depth; ++i) text += "</E>";
    return text + "</A>";
  };
  // Taking a default of 100 kB, they grow their document past 8 MiB.
  std::string hundredElements;
  for (int i = 0; i < 100; ++i) hundredElements += "<E/>";
  const std::string bad[] = {
      "not xml",
      "",
      "<A><ATTR_VALUE>v</A>",
      "<A/><B/>",
      "\xFF\xFE<A/>",
      "<!DOCTYPE A [<!ENTITY X SYSTEM 'file:///etc/hostname'>]><A><ATTR_VALUE>&X;</ATTR_VALUE></A>",
      "<!DOCTYPE A SYSTEM 'http://127.0.0.1:9/a.dtd'><A/>",
      "<!DOCTYPE A [<!ENTITY L0 'HA'><!ENTITY L1 '&L0;&L0;&L0;&L0;&L0;&L0;&L0;&L0;&L0;&L0;'>"
      "<!ENTITY L2 '&L1;&L1;&L1;&L1;&L1;&L1;&L1;&L1;&L1;&L1;'>"
      "<!ENTITY L3 '&L2;&L2;&L2;&L2;&L2;&L2;&L2;&L2;&L2;&L2;'>]><A><ATTR_VALUE>&L3;</ATTR_VALUE></A>",
      nested(1001),
      nested(100000),
      "<!DOCTYPE A [<!ATTLIST E X CDATA '" + std::string(100000, 'V') + "'>]><A><ATTR_VALUE>" + hundredElements +
          "</ATTR_VALUE></A>",
  };
  for (const std::string& text : bad) {
    for (const LoadedPlugin* plugin : {sembrik_, tolvarn_}) {
      for (const bool inboundIsBad : {true, false}) {
        const auto answer = inboundIsBad ? plugin->score("", text, good) : plugin->score("", good, text);
        EXPECT_EQ(answer.code, -1) << text;
        EXPECT_EQ(answer.reply.rfind(kParseFailedReply, 0), 0u) << answer.reply;
        EXPECT_EQ(answer.reply.find('<', std::strlen(kParseFailedReply)), answer.reply.rfind("</ERROR>"))
            << "the message holds markup: " << answer.reply;
      }
    }
  }
  // Up to a thousand levels parse and are searched.
  EXPECT_EQ(sembrik_->score("", nested(1000), good).reply, scoreReply(100, true));
}

// Very many different names would stall the call: they are refused as too
// deep a nesting is.
TEST_F(DefaultScorers, DocumentsOfTooManyNamesAnswerTheParseError) {
  // The root, its value and `count` attributes of names of their own.
  const auto attributes = [](std::size_t count) {
    std::string text = "<A";
    for (std::size_t i = 0; i < count; ++i) text += " a" + std::to_string(i) + "='x'";
    return text + "><ATTR_TYPE_ID>1</ATTR_TYPE_ID><ATTR_VALUE>v</ATTR_VALUE></A>";
  };
  const std::string good = document("1", "v", "v");
  const auto refused = sembrik_->score("", attributes(kNameLimit - 2), good);
  EXPECT_EQ(refused.code, -1);
  EXPECT_EQ(refused.reply, std::string(kParseFailedReply) + "more than 10000 different names</ERROR></SCORE_RESULT>");
  EXPECT_EQ(sembrik_->score("", good, attributes(200000)).reply, refused.reply);
  EXPECT_EQ(sembrik_->score("", attributes(kNameLimit - 3), good).reply, scoreReply(100, true));
}

TEST_F(DefaultScorers, LengthsAndPointersAreNotTrusted) {
  const std::string good = document("1", "v", nullptr);
  const auto score = sembrik_->scoreFunction();
  char reply[256];
  // A length no document can have is refused without reading the bytes.
  EXPECT_EQ(score(nullptr, 0, good.data(), 0x80000000u, good.data(), static_cast<uint32_t>(good.size()), reply,
                  sizeof reply),
            -1);
  EXPECT_STREQ(reply, errorReply("XML Parse failed: document too long").c_str());
  // A null document reads as no bytes.
  EXPECT_EQ(score(nullptr, 0, nullptr, 40, good.data(), static_cast<uint32_t>(good.size()), reply, sizeof reply), -1);
  EXPECT_EQ(std::string(reply).rfind(kParseFailedReply, 0), 0u) << reply;
  // Only the given bytes are read: the same buffer with a shorter length is cut.
  EXPECT_EQ(score(nullptr, 0, good.data(), static_cast<uint32_t>(good.size() - 1), good.data(),
                  static_cast<uint32_t>(good.size()), reply, sizeof reply),
            -1);
}

}  // namespace
}  // namespace nlx::plugin
