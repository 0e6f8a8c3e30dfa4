// grathune: scores person names. The matched name is compared with the
// inbound name read left to right and right to left, and the better of the
// two scores is confirmed against the threshold of the parameter document.

#include "foundation/constants.h"
#include "foundation/text.h"
#include "plugins/common/exports.h"
#include "plugins/common/score_frame.h"
#include "plugins/grathune/name.h"

namespace nlx::plugin {
namespace {

// The threshold when the parameter document gives none, or gives 0.
constexpr int32_t kDefaultThreshold = 85;

void scoreNames(const EngineDocument& parameters, const EngineDocument& inbound, const EngineDocument& matched,
                ScoreOutcome& outcome) {
  int32_t threshold = parseInt(parameters.elementText(UnicodeString(u"CONFIRMATION_THRESHOLD")));
  if (threshold == 0) threshold = kDefaultThreshold;
  if (threshold > 100 || threshold < 0) outcome.fail(UnicodeString(u"invalid THRESHOLD VALUE"));

  checkAttributeTypeIds(inbound, matched, outcome);

  const SharedConstants& c = sharedConstants();
  UnicodeString inboundName = inbound.elementText(c.attrValue);
  UnicodeString matchedName = matched.elementText(c.attrValue);
  normalizeName(inboundName);
  normalizeName(matchedName);
  // compareNames of the matched name with the inbound name read both ways,
  // each name split once and no parsed name built.
  const std::vector<std::string> matchedTokens = comparisonTokens(nameWords(matchedName), 0);
  const std::vector<UnicodeString> inboundWords = nameWords(inboundName);
  const int32_t leftToRight = compareNameTokens(comparisonTokens(inboundWords, 0), matchedTokens);
  const int32_t rightToLeft = compareNameTokens(comparisonTokens(inboundWords, 1), matchedTokens);
  outcome.score = leftToRight > rightToLeft ? leftToRight : rightToLeft;
  outcome.confirmed = outcome.score >= threshold;
}

}  // namespace
}  // namespace nlx::plugin

extern "C" {

const char* getVersion() { return "1.0"; }

int initPlugin(const char*, uint32_t, char*) { return 0; }

int score(const char* parameters, uint32_t parametersLength, const char* inbound, uint32_t inboundLength,
          const char* matched, uint32_t matchedLength, char* reply, uint32_t replySize) {
  using namespace nlx::plugin;
  return runScore(reply, replySize, [&](ScoreOutcome& outcome) {
    const EngineDocument parameterDocument(parameters, parametersLength);
    if (!parameterDocument.parsed()) return outcome.fail(parameterDocument.parseError());
    const EngineDocument inboundDocument(inbound, inboundLength);
    if (!inboundDocument.parsed()) return outcome.fail(inboundDocument.parseError());
    const EngineDocument matchedDocument(matched, matchedLength);
    if (!matchedDocument.parsed()) return outcome.fail(matchedDocument.parseError());
    scoreNames(parameterDocument, inboundDocument, matchedDocument, outcome);
  });
}

}  // extern "C"
