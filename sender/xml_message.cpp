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

void CXMLMessage::toString(UnicodeString& out) const {
  // Setting up a writer costs about as much as writing a message: the
  // output thread keeps one.
  thread_local XmlWriter writer;
  out.remove();
  document_.serialize(nullptr, out, writer);
}

}  // namespace nlx
