#include "plugins/sembrik/default_scorer.h"

#include "foundation/constants.h"
#include "plugins/common/score_frame.h"

namespace nlx::plugin {

int32_t scoreByEquality(const UnicodeString& element, const char* inbound, uint32_t inboundLength,
                        const char* matched, uint32_t matchedLength, char* reply, uint32_t replySize) noexcept {
  return runScore(reply, replySize, [&](ScoreOutcome& outcome) {
    const EngineDocument inboundDocument(inbound, inboundLength);
    if (!inboundDocument.parsed()) return outcome.fail(inboundDocument.parseError());
    const EngineDocument matchedDocument(matched, matchedLength);
    if (!matchedDocument.parsed()) return outcome.fail(matchedDocument.parseError());

    const SharedConstants& c = sharedConstants();
    if (inboundDocument.elementText(c.attrTypeId) != matchedDocument.elementText(c.attrTypeId)) {
      outcome.fail(UnicodeString(u"mismatched attribute types"));
    }
    const bool equal = inboundDocument.elementText(element) == matchedDocument.elementText(element);
    outcome.score = equal ? 100 : 0;
    outcome.confirmed = equal;
  });
}

}  // namespace nlx::plugin
