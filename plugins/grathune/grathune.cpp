// grathune: scores person names. The matched name is compared with the
// inbound name read left to right and right to left, and the better of the
// two scores is confirmed against the threshold of the parameter document.

#include <cstring>
#include <type_traits>

#include "foundation/constants.h"
#include "foundation/text.h"
#include "plugins/common/exports.h"
#include "plugins/common/score_frame.h"
#include "plugins/grathune/name.h"

namespace nlx::plugin {
namespace {

// The threshold when the parameter document gives none, or gives 0.
constexpr int32_t kDefaultThreshold = 85;

// Parameter documents longer than this are parsed every time.
constexpr uint32_t kKeptParameterBytes = 1024;

int32_t readThreshold(const EngineDocument& parameters) {
  const int32_t threshold = parseInt(parameters.elementText(UnicodeString(u"CONFIRMATION_THRESHOLD")));
  return threshold == 0 ? kDefaultThreshold : threshold;
}

// The engine passes the same parameter document with every pair of names of
// an attribute type. Each thread keeps the threshold of the last parameter
// document that parsed, with its bytes, and does not parse the same bytes
// again: that is a sixth of a call. Plain bytes with no destructor: the end
// of a thread must run no code of this library, which may be unloaded by
// then (nothing else is kept per thread, for the same reason).
struct KeptThreshold {
  bool find(const char* bytes, uint32_t length, int32_t& threshold) const {
    if (!kept || bytes == nullptr || length != this->length ||
        (length != 0 && std::memcmp(this->bytes, bytes, length) != 0)) {
      return false;
    }
    threshold = this->threshold;
    return true;
  }
  void keep(const char* bytes, uint32_t length, int32_t threshold) {
    kept = false;
    if (bytes == nullptr || length > kKeptParameterBytes) return;
    std::memcpy(this->bytes, bytes, length);
    this->length = length;
    this->threshold = threshold;
    kept = true;
  }

  bool kept;
  uint32_t length;
  int32_t threshold;
  char bytes[kKeptParameterBytes];
};
static_assert(std::is_trivially_destructible_v<KeptThreshold>);

void scoreNames(int32_t threshold, const EngineDocument& inbound, const EngineDocument& matched,
                ScoreOutcome& outcome) {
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
    thread_local KeptThreshold kept;
    int32_t threshold = 0;
    if (!kept.find(parameters, parametersLength, threshold)) {
      const EngineDocument parameterDocument(parameters, parametersLength);
      if (!parameterDocument.parsed()) return outcome.fail(parameterDocument.parseError());
      threshold = readThreshold(parameterDocument);
      kept.keep(parameters, parametersLength, threshold);
    }
    const EngineDocument inboundDocument(inbound, inboundLength);
    if (!inboundDocument.parsed()) return outcome.fail(inboundDocument.parseError());
    const EngineDocument matchedDocument(matched, matchedLength);
    if (!matchedDocument.parsed()) return outcome.fail(matchedDocument.parseError());
    scoreNames(threshold, inboundDocument, matchedDocument, outcome);
  });
}

}  // extern "C"
