#pragma once
// CXMLDocument owns one DOM document: it parses narrow text from memory
// (optionally upper-casing the markup first, so that element and attribute
// names match in any case), builds elements, text and attributes, and writes
// a node back as markup without XML declaration or indentation.

#include <cstddef>
#include <memory>
#include <string>

#include <unicode/unistr.h>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNode.hpp>

#include "foundation/exception.h"
#include "foundation/markup_case.h"

namespace nlx {

class UntrustedXmlParser;

using icu::UnicodeString;

class CXMLDocument {
 public:
  // An empty document without root element. The first document of the
  // process starts the XML libraries.
  CXMLDocument();
  // A wrapper without a document, to parse into: it saves making an empty
  // document that the parse would throw away. Builders do nothing on it
  // until a parse succeeds.
  explicit CXMLDocument(std::nullptr_t);
  // A new document holding a deep copy of `other`'s root element, if it has
  // one. `other`'s error record is not copied.
  CXMLDocument(const CXMLDocument& other);
  CXMLDocument& operator=(const CXMLDocument&) = delete;
  ~CXMLDocument();

  // Parses the bytes up to the terminating NUL into a new document, dropping
  // the current one first. With `upcase` the markup is upper-cased in place
  // beforehand (upcaseMarkup), and a document type declaration that cannot
  // be followed fails the parse. Returns 0 when the bytes parsed and 5 when
  // they did not; the wrapper then has no document and throwErrors() raises
  // the parser's message, or the one for that declaration. Bad or hostile input never throws; running out of
  // memory throws std::bad_alloc, since the input may well be good.
  int parse(char* buffer, bool upcase);
  // As above over the buffer of `text`, which is changed in place with `upcase`.
  int parse(std::string& text, bool upcase);
  // As above with a parser the caller keeps for the next parse, which spares
  // setting one up for every document.
  int parse(char* buffer, bool upcase, UntrustedXmlParser& parser);
  int parse(std::string& text, bool upcase, UntrustedXmlParser& parser);

  // Answers what parse would answer for the bytes of `text` up to the
  // terminating NUL (0 or 5) without building a document, which is much
  // cheaper; no wrapper or error record is touched. With `upcase` the markup
  // is upper-cased in place first.
  static int check(std::string& text, bool upcase, UntrustedXmlParser& parser);

  // The root element; null when the document has none or there is no document.
  xercesc::DOMElement* getRoot() const;

  // Replaces `out` by the markup of `node`, or of the root element when
  // `node` is null, as UTF-16; leaves `out` alone when there is neither.
  // Throws NLX_Exception, leaving `out` alone, when the node holds text that
  // XML cannot carry (an unpaired surrogate, a control character).
  void serialize(const xercesc::DOMNode* node, UnicodeString& out) const;
  // As above with a writer the caller keeps for the next document.
  void serialize(const xercesc::DOMNode* node, UnicodeString& out, class XmlWriter& writer) const;
  // As serialize, in UTF-8.
  void serializeUtf8(const xercesc::DOMNode* node, std::string& out) const;
  // As serializeUtf8, pretty-printed: one element a line, children indented.
  void serializePretty(const xercesc::DOMNode* node, std::string& out) const;
  // As above with a writer the caller keeps for the next document; the
  // writer's layout decides, so it is made with XmlWriter::Layout::Pretty.
  void serializePretty(const xercesc::DOMNode* node, std::string& out, class XmlWriter& writer) const;

  // Sets the text of an element named `name` below `parent` (the document
  // when null) and returns it: the first such child element unless
  // `alwaysAppend`, else (or when there is none) a new last child. Name and
  // text are in the default code page. Null when there is no document.
  xercesc::DOMElement* setChildText(xercesc::DOMNode* parent, const std::string& name,
                                    const std::string& text, bool alwaysAppend);

  // Throws a copy of the error record, which holds the last failed parse.
  [[noreturn]] void throwErrors() const;

 private:
  int parseWith(char* buffer, bool upcase, UntrustedXmlParser& parser);
  int failParse(const XMLCh* message);
  void adopt(xercesc::DOMDocument* document);
  void releaseDocument();

  xercesc::DOMDocument* document_ = nullptr;
  NLX_Exception errors_;
};

// Writes nodes as markup without declaration: compact, without line breaks,
// or pretty-printed. One writer serves one thread at a time and may be kept
// for the next node.
class XmlWriter {
 public:
  enum class Layout { Compact, Pretty };

  explicit XmlWriter(Layout layout = Layout::Compact);
  XmlWriter(const XmlWriter&) = delete;
  XmlWriter& operator=(const XmlWriter&) = delete;
  ~XmlWriter();

  // The markup of `node` as UTF-16. Throws NLX_Exception "XML serialization
  // failed: ..." when the node holds text that XML cannot carry.
  UnicodeString write(const xercesc::DOMNode* node);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// Appends a new element named `name` (default code page) as the last child of
// `parent` and returns it; null when `parent` is null.
xercesc::DOMElement* appendElement(xercesc::DOMNode* parent, const std::string& name);
// Sets an attribute (name and value in the default code page); nothing when
// `element` is null.
void setElementAttribute(xercesc::DOMElement* element, const std::string& name, const std::string& value);
// Replaces the content of `node` by `text`; nothing when `node` is null.
void setNodeText(xercesc::DOMNode* node, const UnicodeString& text);
// The node's name; empty when `node` is null.
UnicodeString getNodeName(const xercesc::DOMNode* node);

// Upper-cases the ASCII letters inside markup, in place, over exactly
// `length` bytes. Markup starts at a "<" not directly followed by "?" (so the
// XML declaration and processing instructions keep their case) and ends at
// the next ">", also one inside an attribute value. Names, attribute values,
// comments and CDATA sections are upper-cased; text content, bytes outside
// ASCII and complete entity or character references ("&amp;", "&#x41;") are
// left as they are, but for references to the entities that a document type
// declaration may declare, which are upper-cased like their declarations. A
// document type declaration is read by its grammar (see
// foundation/markup_case.h); the answer says whether that could be done, and
// a document whose declaration could not be followed must not be parsed.
[[nodiscard]] MarkupWalk upcaseMarkup(char* bytes, std::size_t length);

}  // namespace nlx
