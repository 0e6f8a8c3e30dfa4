#pragma once
// The body of every UMF message: the parsed document and its type.

#include <string>

#include "foundation/xml_document.h"
#include "foundation/xml_parser.h"
#include "sender/message.h"

namespace nlx {

class CXMLMessage : public MessageBody {
 public:
  // An empty document of type "bad_xml": the body of empty-line and bad-XML messages.
  CXMLMessage();
  // Parses `record` with its markup upper-cased (in place, in the caller's
  // text). An empty `type` becomes the root element's name. Throws the
  // parse errors as NLX_Exception, and 0007E "Empty XML Message" for a
  // document without a root element. The parse uses `parser`, which the
  // caller keeps for its next record; running out of memory throws
  // std::bad_alloc.
  CXMLMessage(std::string& record, const UnicodeString& type, UntrustedXmlParser& parser);

  // The root element serialised without declaration or indentation; empty
  // when there is no root element. Each thread keeps one writer for this.
  // Throws NLX_Exception when the document holds text that XML cannot carry.
  // Once writeText() has run, its text.
  void toString(UnicodeString& out) const override;
  // Writes the text now, on the calling thread, and keeps it for toString:
  // a source with threads of its own spares the one output thread the
  // work. A document that cannot be written out is left to toString,
  // which reports it.
  void writeText();

  const CXMLDocument& document() const { return document_; }

 private:
  CXMLDocument document_;
  // The document is never changed after parsing, so the text stays true.
  UnicodeString text_;
  bool textWritten_ = false;
};

}  // namespace nlx
