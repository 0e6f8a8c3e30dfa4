// pelvorat: scores dates of birth known only approximately. initPlugin reads
// the range (CIRCARANGETYPE, CIRCARANGETHRESHOLD of section MM) from the ini
// file and SYSTEM_PARAM; a matched date within that range around the
// inbound date is confirmed.

#include <iterator>
#include <optional>
#include <string>

#include "foundation/constants.h"
#include "foundation/text.h"
#include "plugins/common/date_parser.h"
#include "plugins/common/exports.h"
#include "plugins/common/plugin_configuration.h"
#include "plugins/common/score_frame.h"
#include "plugins/pelvorat/circa_range.h"

namespace nlx::plugin {
namespace {

constexpr ZMBParameterDefinition kDefinitions[] = {
    {"MM", "CIRCARANGETHRESHOLD", "INTEGER", "", "5", "N", "N"},
    {"MM", "DOBATTRIBUTE", "INTEGER", "", "1", "N", "N"},
    {"MM", "CIRCADOBATTRIBUTE", "INTEGER", "", "0", "N", "N"},
    {"MM", "CIRCARANGETYPE", "STRING", "", "Y", "N", "N"},
};

// The range of the last initPlugin that succeeded; none before the first.
// Set only once checked, so that score never divides by a threshold of 0.
std::optional<CircaRange> gRange;

int32_t configure(const char* config, uint32_t configLength, std::string& errorText) {
  const EngineDocument document(config, configLength);
  if (!document.parsed()) return failInit(errorText, document.parseError());
  CZMBParameterDBStore store;
  if (loadPluginConfiguration(document, kDefinitions, std::size(kDefinitions), store, errorText) != 0) return -1;

  const UnicodeString section(u"MM");
  CircaRange range;
  range.threshold = store.getIntParameter(makeParameterKey(section, u"CIRCARANGETHRESHOLD", store.caseSensitive()));
  const std::string type =
      toStdString(store.getParameter(makeParameterKey(section, u"CIRCARANGETYPE", store.caseSensitive())));
  range.type = type.empty() ? '\0' : type.front();

  if (!isCircaRangeType(range.type)) {
    return failInit(errorText,
                    UnicodeString(u"invalid CIRCARANGETYPE.  valid CIRCARANGETYPE values are Y, M, D, S"));
  }
  if (range.threshold == 0) return failInit(errorText, UnicodeString(u"0 is an invalid CIRCARANGETHRESHOLD."));
  gRange = range;
  return 0;
}

void scoreDates(const CircaRange& range, const UnicodeString& inbound, const UnicodeString& matched,
                ScoreOutcome& outcome) {
  DateParts inboundDate;
  DateParts matchedDate;
  // A text that is no date matches nothing, not even another such text.
  if (parseDateString(inboundDate, inbound) != 0 || parseDateString(matchedDate, matched) != 0) {
    outcome.score = 0;
    outcome.confirmed = false;
    return;
  }
  outcome.score = circaScore(range, inboundDate, matchedDate);
  outcome.confirmed = outcome.score >= 90;
}

}  // namespace
}  // namespace nlx::plugin

extern "C" {

const char* getVersion() { return "1.2"; }

int initPlugin(const char* config, uint32_t configLength, char* errorText) {
  using namespace nlx::plugin;
  return runInit(errorText, [&](std::string& error) { return configure(config, configLength, error); });
}

int score(const char*, uint32_t, const char* inbound, uint32_t inboundLength, const char* matched,
          uint32_t matchedLength, char* reply, uint32_t replySize) {
  using namespace nlx::plugin;
  return runScore(reply, replySize, [&](ScoreOutcome& outcome) {
    if (!gRange) return outcome.fail(UnicodeString(u"plug-in not configured: initPlugin has not succeeded"));
    const EngineDocument inboundDocument(inbound, inboundLength);
    if (!inboundDocument.parsed()) return outcome.fail(inboundDocument.parseError());
    const EngineDocument matchedDocument(matched, matchedLength);
    if (!matchedDocument.parsed()) return outcome.fail(matchedDocument.parseError());
    const nlx::SharedConstants& c = nlx::sharedConstants();
    scoreDates(*gRange, inboundDocument.elementText(c.attrValue), matchedDocument.elementText(c.attrValue),
               outcome);
  });
}

}  // extern "C"
