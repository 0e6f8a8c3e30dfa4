#include "plugins/brevolt/http_callout.h"

#include <memory>
#include <mutex>
#include <string>

#include "foundation/constants.h"
#include "foundation/exception.h"
#include "foundation/text.h"
#include "foundation/uri.h"
#include "foundation/port/vendor_error.h"
#include "plugins/brevolt/callout_uri.h"
#include "plugins/common/xml_document.h"

namespace nlx::plugin {

namespace {

// HTTP/1.1, which keeps the connection open between score calls.
constexpr int32_t kHttp11 = 1;

// The request document: the three documents' roots under ATTRS_TO_SCORE, as
// compact markup. Each root is written where it stands, which gives the
// markup of a document holding copies of them without copying: a copy costs
// the XML library more than the rest of the call.
UnicodeString requestText(const EngineDocument& parameters, const EngineDocument& inbound,
                          const EngineDocument& matched) {
  UnicodeString text(u"<ATTRS_TO_SCORE>");
  text.append(serializeNode(parameters.root()));
  text.append(serializeNode(inbound.root()));
  text.append(serializeNode(matched.root()));
  text.append(u"</ATTRS_TO_SCORE>");
  return text;
}

// Posts `request` until the service answers 2XX, at most retries + 1 times,
// and answers the last reply body (empty when there was none). A refused
// connection or an answer other than 2XX only leads to the next attempt; a
// failed exchange also fails the call, even when a later attempt succeeds.
UnicodeString exchange(Callout& callout, const UnicodeString& request, ScoreOutcome& outcome) {
  const std::lock_guard<std::mutex> lock(callout.lock);
  OHTTP& output = *callout.output;
  // Retries that read as negative (a count past the integer range wraps)
  // make no attempt at all; counted unsigned, they would make billions.
  const uint32_t attempts = output.retries() < 0 ? 0u : static_cast<uint32_t>(output.retries()) + 1u;
  UnicodeString reply;
  for (uint32_t attempt = 0;; ++attempt) {
    if (attempt >= attempts) {
      outcome.fail(UnicodeString(u"HTTP Callout: Failed to receive message despite retries"));
      break;
    }
    try {
      output.sendOrThrow(0, request, &reply);
      break;
    } catch (const NLX_Exception& e) {
      e.log(e.getSeverity(), true, false);
    } catch (const VendorError& e) {
      UnicodeString message;
      formatUString(message, u"HTTP Callout: %s", e.what());
      outcome.fail(message);
    }
  }
  return reply;
}

}  // namespace

bool registerCallout(CalloutRegistry& registry, const UnicodeString& attributeType, const UnicodeString& typeIdText,
                     const UnicodeString& uri, UnicodeString& error) {
  if (uri.isEmpty()) {
    formatUString(error, u"No ATTR_URI entry is configured for ATTR_TYPE [%S]", terminatedText(attributeType));
    return false;
  }
  const std::string uriUtf8 = toUtf8String(uri);
  if (!isAcceptedCalloutUri(uriUtf8)) {
    formatUString(error, u"Malformed HTTP Callout URI: [%S]", terminatedText(Uri(uri).loggedText()));
    return false;
  }
  // The scheme is accepted in any case, but the URI parser leaves the path
  // as HTTP needs it only for "http" as written: any other spelling would
  // turn its "/" into a backslash and post to "/%5C...". Accepted means the
  // text begins with the four ASCII letters of the scheme.
  UnicodeString httpUri(uri);
  httpUri.replace(0, 4, UnicodeString(u"http"));
  registry.add(parseInt(typeIdText),
               std::make_unique<OHTTP>(Uri(httpUri), kCalloutTimeoutMs, kCalloutRetries, kHttp11));
  return true;
}

void scoreByCallout(const CalloutRegistry& registry, const ScoreDocuments& documents, ScoreOutcome& outcome) {
  const EngineDocument inbound(documents.inbound, documents.inboundLength, UnicodeString(u"ATTRIBUTE>"),
                               UnicodeString(u"ATTR1>"));
  if (!inbound.parsed()) return outcome.fail(inbound.parseError());
  const EngineDocument matched(documents.matched, documents.matchedLength, UnicodeString(u"ATTRIBUTE>"),
                               UnicodeString(u"ATTR2>"));
  if (!matched.parsed()) return outcome.fail(matched.parseError());

  // Differing ids fail the call, but the request still goes out.
  const SharedConstants& c = sharedConstants();
  const UnicodeString inboundType = inbound.elementText(c.attrTypeId);
  const UnicodeString matchedType = matched.elementText(c.attrTypeId);
  if (inboundType != matchedType) {
    UnicodeString message;
    formatUString(message, u"mismatched attribute types. inbound[%S] matched[%S]", terminatedText(inboundType),
                  terminatedText(matchedType));
    outcome.fail(message);
  }

  Callout* callout = registry.find(parseInt(inboundType));
  if (callout == nullptr) {
    UnicodeString message;
    formatUString(message, u"ATTR_TYPE_ID [%S] does not have a URI configured.", terminatedText(inboundType));
    return outcome.fail(message);
  }
  const EngineDocument parameters(documents.parameters, documents.parametersLength);
  if (!parameters.parsed()) return outcome.fail(parameters.parseError());

  const UnicodeString reply = exchange(*callout, requestText(parameters, inbound, matched), outcome);
  if (reply.isEmpty()) return outcome.fail(UnicodeString(u"HTTP Callout: Result message was returned empty"));
  if (outcome.result != 0) return;
  std::string answer = toStdString(reply);
  const bool serviceError = answer.find("<ERROR>") != std::string::npos;
  outcome.relay(std::move(answer), serviceError ? -1 : 0);
}

}  // namespace nlx::plugin
