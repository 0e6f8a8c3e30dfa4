// sembrik: the default scorer over ATTR_VALUE.

#include "foundation/constants.h"
#include "plugins/common/exports.h"
#include "plugins/sembrik/default_scorer.h"

extern "C" {

const char* getVersion() { return "1.0"; }

int initPlugin(const char*, uint32_t, char*) { return 0; }

int score(const char*, uint32_t, const char* inbound, uint32_t inboundLength, const char* matched,
          uint32_t matchedLength, char* reply, uint32_t replySize) {
  return nlx::plugin::scoreByEquality(nlx::sharedConstants().attrValue, inbound, inboundLength, matched,
                                      matchedLength, reply, replySize);
}

}  // extern "C"
