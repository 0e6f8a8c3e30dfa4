// holmvere: scores two dates by how their texts differ and how many years
// lie between them. Only the same text of the same date scores 100, and
// only 100 is confirmed.

#include "foundation/constants.h"
#include "plugins/common/exports.h"
#include "plugins/common/score_frame.h"
#include "plugins/holmvere/date_score.h"

extern "C" {

const char* getVersion() { return "1.0"; }

int initPlugin(const char*, uint32_t, char*) { return 0; }

int score(const char*, uint32_t, const char* inbound, uint32_t inboundLength, const char* matched,
          uint32_t matchedLength, char* reply, uint32_t replySize) {
  using namespace nlx::plugin;
  return runScore(reply, replySize, [&](ScoreOutcome& outcome) {
    const EngineDocument inboundDocument(inbound, inboundLength);
    if (!inboundDocument.parsed()) return outcome.fail(inboundDocument.parseError());
    const EngineDocument matchedDocument(matched, matchedLength);
    if (!matchedDocument.parsed()) return outcome.fail(matchedDocument.parseError());
    checkAttributeTypeIds(inboundDocument, matchedDocument, outcome);
    const nlx::SharedConstants& c = nlx::sharedConstants();
    outcome.score = dateScore(inboundDocument.elementText(c.attrValue), matchedDocument.elementText(c.attrValue));
    outcome.confirmed = outcome.score == 100;
  });
}

}  // extern "C"
