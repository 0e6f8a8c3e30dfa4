#pragma once
// The HTTP-callout scorer: it scores nothing itself. Each attribute pair goes,
// together with the engine's parameter document, to the scoring service
// registered for the pair's attribute type id, and the service's answer goes
// back to the engine as the score reply.

#include <cstdint>

#include <unicode/unistr.h>

#include "plugins/brevolt/callout_registry.h"
#include "plugins/common/score_frame.h"

namespace nlx::plugin {

using icu::UnicodeString;

// The services get 10 seconds to connect and 10 to answer, and 3 retries,
// unless their URI's "timeout" and "retries" options say otherwise.
inline constexpr uint32_t kCalloutTimeoutMs = 10000;
inline constexpr int32_t kCalloutRetries = 3;

// Registers the scoring service at `uri` for the attribute type named
// `attributeType` whose id is `typeIdText`, read as an integer. When the id
// has a service already, that one stays in force. An empty or malformed URI
// registers nothing: `error` then gets "No ATTR_URI entry is configured for
// ATTR_TYPE [type]" or "Malformed HTTP Callout URI: [uri]" and false is
// answered.
bool registerCallout(CalloutRegistry& registry, const UnicodeString& attributeType, const UnicodeString& typeIdText,
                     const UnicodeString& uri, UnicodeString& error);

// The three documents of one score call as the engine hands them over.
struct ScoreDocuments {
  const char* parameters;
  uint32_t parametersLength;
  const char* inbound;
  uint32_t inboundLength;
  const char* matched;
  uint32_t matchedLength;
};

// Sends the request document ATTRS_TO_SCORE (copies of the parameter, the
// inbound and the matched document, the last two with every "ATTRIBUTE>"
// renamed "ATTR1>" and "ATTR2>") to the service of the inbound type id,
// trying up to its retries + 1 times, and relays the service's answer; an
// answer holding "<ERROR>" is relayed with the result -1. Every failure
// ends in the error reply with the last message set; a document that does
// not parse is answered with its parse error and nothing is sent.
void scoreByCallout(const CalloutRegistry& registry, const ScoreDocuments& documents, ScoreOutcome& outcome);

}  // namespace nlx::plugin
