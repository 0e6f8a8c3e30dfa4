// brevolt: the HTTP-callout scorer. initPlugin registers the scoring service
// of one attribute type, found in the section [ATTR_URI] of the plug-in's
// configuration; score sends each pair to the service of its type and relays
// the answer.

#include <string>

#include "plugins/brevolt/callout_registry.h"
#include "plugins/brevolt/http_callout.h"
#include "plugins/common/exports.h"
#include "plugins/common/parameter_db_store.h"
#include "plugins/common/plugin_configuration.h"
#include "plugins/common/score_frame.h"
#include "tools/params/parameter.h"

namespace nlx::plugin {
namespace {

// Empty while the library loads; unloading it deletes every callout.
CalloutRegistry registry;

int32_t configure(const char* config, uint32_t configLength, std::string& errorText) {
  const EngineDocument configuration(config, configLength);
  if (!configuration.parsed()) return failInit(errorText, configuration.parseError());
  CZMBParameterDBStore store;
  if (loadPluginConfiguration(configuration, nullptr, 0, store, errorText) != 0) return -1;
  const UnicodeString attributeType = configuration.elementText(UnicodeString(u"ATTR_TYPE"));
  const UnicodeString typeId = configuration.elementText(UnicodeString(u"ATTR_TYPE_ID"));
  const UnicodeString uri =
      store.getParameter(makeParameterKey(UnicodeString(u"ATTR_URI"), attributeType, store.caseSensitive()));
  UnicodeString error;
  if (!registerCallout(registry, attributeType, typeId, uri, error)) return failInit(errorText, error);
  return 0;
}

}  // namespace
}  // namespace nlx::plugin

extern "C" {

const char* getVersion() { return "1.0"; }

int initPlugin(const char* config, uint32_t configLength, char* errorText) {
  return nlx::plugin::runInit(errorText,
                              [&](std::string& error) { return nlx::plugin::configure(config, configLength, error); });
}

int score(const char* parameters, uint32_t parametersLength, const char* inbound, uint32_t inboundLength,
          const char* matched, uint32_t matchedLength, char* reply, uint32_t replySize) {
  using namespace nlx::plugin;
  const ScoreDocuments documents{parameters, parametersLength, inbound, inboundLength, matched, matchedLength};
  return runScore(reply, replySize, [&](ScoreOutcome& outcome) { scoreByCallout(registry, documents, outcome); });
}

}  // extern "C"
