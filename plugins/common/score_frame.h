#pragma once
// The frame every scorer's `score` export runs in: reading the engine's
// documents, the score reply and its error form, the size rule for the
// reply buffer, and the guarantee that nothing thrown leaves the export.
//
//   extern "C" int score(...) {
//     return nlx::plugin::runScore(reply, replySize, [&](nlx::plugin::ScoreOutcome& outcome) {
//       nlx::plugin::EngineDocument inbound(inboundBytes, inboundLength);
//       if (!inbound.parsed()) return outcome.fail(inbound.parseError());
//       ...
//     });
//   }

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <unicode/unistr.h>

#include "plugins/common/xml_document.h"

namespace nlx::plugin {

using icu::UnicodeString;

// What one score call concluded, before it is written for the engine.
struct ScoreOutcome {
  int32_t result = 0;  // 0: a score; -1: the error `message`
  UnicodeString message;
  int32_t score = 0;
  bool confirmed = false;

  // A reply made elsewhere (a scoring service's), written as it is in place
  // of the score reply; only while `result` is what relay() set.
  std::optional<std::string> relayedReply;

  // Records an error; a later error replaces an earlier one.
  void fail(const UnicodeString& text) {
    message = text;
    result = -1;
    relayedReply.reset();
  }

  // Answers `reply` as it is, under the same size rule, with `relayResult`
  // (0 or -1) as the result.
  void relay(std::string reply, int32_t relayResult) {
    relayedReply = std::move(reply);
    result = relayResult;
  }
};

// "<ERROR>message</ERROR>" with the message escaped for XML: the body of an
// error reply, and the error text initPlugin answers with.
std::string errorElement(const UnicodeString& message);

// The reply for `outcome` as narrow text: the relayed reply when there is
// one, else the score reply when its result is 0, else the error reply with
// the message, escaped for XML.
std::string formatScoreReply(const ScoreOutcome& outcome);

// Writes the reply for `outcome` into `reply` and returns the result to
// answer. A reply is written only when it and its NUL fit in `replySize`
// bytes; otherwise the error reply "return document size exceeds maximum
// allowed size" is written under the same rule, and when not even that fits
// only a NUL is written (when there is room for one) and -1 is returned.
// Nothing is ever written at or beyond `replySize`, or through a null `reply`.
int32_t writeScoreReply(const ScoreOutcome& outcome, char* reply, uint32_t replySize) noexcept;

// Records the exception being handled as the outcome's error: the text of an
// NLX_Exception, the message of an XML library exception, what() of a
// standard exception, "unknown exception" for anything else.
void failWithCurrentException(ScoreOutcome& outcome) noexcept;

// Runs `scorer(outcome)` and writes the reply; whatever it throws becomes an
// error reply, so no exception leaves the export.
template <class Scorer>
int32_t runScore(char* reply, uint32_t replySize, Scorer&& scorer) noexcept {
  ScoreOutcome outcome;
  try {
    std::forward<Scorer>(scorer)(outcome);
  } catch (...) {
    failWithCurrentException(outcome);
  }
  return writeScoreReply(outcome, reply, replySize);
}

// One document handed over by the engine: `length` bytes in the default code
// page, converted to UTF-16 and parsed with the markup upper-cased. A null
// pointer reads as no bytes; a length beyond what a text can hold is refused
// without reading the bytes.
class EngineDocument {
 public:
  EngineDocument(const char* bytes, uint32_t length);
  // As above, with every occurrence of `from` in the converted text replaced
  // by `to` (exactly, case and all) before the markup is upper-cased and parsed.
  EngineDocument(const char* bytes, uint32_t length, const UnicodeString& from, const UnicodeString& to);
  EngineDocument(const EngineDocument&) = delete;
  EngineDocument& operator=(const EngineDocument&) = delete;

  // True when the bytes parsed.
  bool parsed() const { return document_.getRoot() != nullptr; }
  // The root element; null when the bytes did not parse.
  xercesc::DOMElement* root() const { return document_.getRoot(); }
  // "XML Parse failed: " and the reason, after a failed parse.
  UnicodeString parseError() const;
  // The text of the first element named `tag` (upper case) at any depth
  // below the root element; empty when there is none or it is empty.
  UnicodeString elementText(const UnicodeString& tag) const;

 private:
  bool tooLong_;
  CXMLDocument document_;
};

// Records the error "mismatched attribute types. inbound[%d] matched[%d]",
// with both ids read by the lenient integer parser, when the ATTR_TYPE_ID
// texts of the two documents differ (as texts: 7 and 07 differ).
void checkAttributeTypeIds(const EngineDocument& inbound, const EngineDocument& matched, ScoreOutcome& outcome);

}  // namespace nlx::plugin
