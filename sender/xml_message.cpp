#include "sender/xml_message.h"

#include "foundation/exception.h"

namespace nlx {

CXMLMessage::CXMLMessage() : MessageBody(UnicodeString(u"bad_xml")) {}

CXMLMessage::CXMLMessage(std::string& record, const UnicodeString& type, UntrustedXmlParser& parser)
    : MessageBody(type), document_(nullptr) {
  if (document_.parse(record, true, parser) != 0) document_.throwErrors();
  if (!type.isEmpty()) return;
  const xercesc::DOMElement* root = document_.getRoot();
  if (root == nullptr) throw makeException(u"0007E", u"Empty XML Message", {}, 5, 3);
  setType(getNodeName(root));
}

namespace {

// Setting up a writer costs about as much as writing a message: each thread
// keeps one.
void serializeDocument(const CXMLDocument& document, UnicodeString& out) {
  thread_local XmlWriter writer;
  out.remove();
  document.serialize(nullptr, out, writer);
}

}  // namespace

void CXMLMessage::toString(UnicodeString& out) const {
  if (textWritten_) {
    out = text_;
    return;
  }
  serializeDocument(document_, out);
}

void CXMLMessage::writeText() {
  try {
    serializeDocument(document_, text_);
    textWritten_ = true;
  } catch (const NLX_Exception&) {
    text_.remove();
  }
}

}  // namespace nlx
