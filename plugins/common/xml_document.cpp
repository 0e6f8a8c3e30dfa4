#include "plugins/common/xml_document.h"

#include <unicode/uchar.h>

#include <vector>

#include <xercesc/dom/DOMException.hpp>
#include <xercesc/sax/SAXException.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLString.hpp>

#include "foundation/markup_case.h"
#include "foundation/text.h"
#include "plugins/common/parser_pool.h"

namespace nlx::plugin {

using namespace xercesc;

namespace {

// A lower-case letter's simple upper-case mapping; any other unit as it is.
char16_t upperUnit(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
  if (u_charType(c) != U_LOWERCASE_LETTER) return c;
  const UChar32 upper = u_toupper(c);
  // A mapping that leaves the basic plane would change the text's length.
  return upper <= 0xFFFF ? static_cast<char16_t>(upper) : c;
}

bool hasName(const DOMNode* node, const char16_t* tag) { return XMLString::equals(node->getNodeName(), tag); }

const DOMNode* firstChildNamed(const DOMNode* node, const char16_t* tag) {
  for (const DOMNode* child = node->getFirstChild(); child != nullptr; child = child->getNextSibling()) {
    if (hasName(child, tag)) return child;
  }
  return nullptr;
}

}  // namespace

// ---- CXMLDocument

CXMLDocument::CXMLDocument(UnicodeString& text, bool /*flag*/) { parseUtf16(text, true); }

CXMLDocument::~CXMLDocument() { releaseDocument(); }

void CXMLDocument::releaseDocument() {
  if (document_ != nullptr) document_->release();
  document_ = nullptr;
}

int CXMLDocument::parseUtf16(UnicodeString& text, bool upcase) {
  releaseDocument();
  if (upcase) upcaseMarkup(text);
  // The text ends at its first NUL.
  const int32_t nul = text.indexOf(char16_t(0));
  const int32_t units = nul >= 0 ? nul : text.length();
  // Whatever the XML library throws while reading outside input is a failed
  // parse, not an error of the caller.
  try {
    document_ = parseUntrustedUtf16(text.getBuffer(), static_cast<std::size_t>(units));
    return 0;
  } catch (const SAXException& e) {
    return failParse(UnicodeString(e.getMessage()));
  } catch (const XMLException& e) {
    return failParse(UnicodeString(e.getMessage()));
  } catch (const DOMException& e) {
    return failParse(UnicodeString(e.getMessage()));
  } catch (const OutOfMemoryException& e) {
    return failParse(UnicodeString(e.getMessage()));
  }
}

int CXMLDocument::failParse(const UnicodeString& message) {
  const UnicodeString text = UnicodeString(u"XML Parse failed: ") + message;
  errors_ = NLX_Exception("", text, 5, 3);
  errors_.addText("", text, 0, -1);
  return 5;
}

DOMElement* CXMLDocument::getRoot() const {
  return document_ != nullptr ? document_->getDocumentElement() : nullptr;
}

DOMNode* CXMLDocument::findElementFrom(const DOMNode* start, const UnicodeString& tag, bool recursive) const {
  if (start == nullptr) {
    const DOMElement* root = getRoot();
    if (root == nullptr) return nullptr;
    if (hasName(root, terminatedText(tag))) return const_cast<DOMElement*>(root);
    start = root;
  }
  return findChildElementByName(start, tag, recursive);
}

UnicodeString CXMLDocument::childText(const DOMNode* start, const UnicodeString& tag,
                                      const UnicodeString& defaultText, bool recursive) const {
  UnicodeString text = nodeTextContent(findElementFrom(start, tag, recursive));
  return text.isEmpty() ? defaultText : text;
}

// ---- Free functions

void upcaseMarkup(UnicodeString& text) {
  const int32_t length = text.length();
  if (length == 0) return;
  char16_t* units = text.getBuffer(length);
  if (units == nullptr) return;
  upcaseMarkupUnits(units, static_cast<std::size_t>(length), upperUnit);
  text.releaseBuffer(length);
}

DOMNode* findChildElement(const DOMNode* node, const char16_t* tag, bool recursive) {
  if (node == nullptr) return nullptr;
  if (const DOMNode* found = firstChildNamed(node, tag)) return const_cast<DOMNode*>(found);
  if (!recursive) return nullptr;
  // Each entry is the next child whose subtree is still to be searched, one
  // entry per level, so hostile nesting costs heap and not stack.
  std::vector<const DOMNode*> pending{node->getFirstChild()};
  while (!pending.empty()) {
    const DOMNode* child = pending.back();
    if (child == nullptr) {
      pending.pop_back();
      continue;
    }
    pending.back() = child->getNextSibling();
    if (const DOMNode* found = firstChildNamed(child, tag)) return const_cast<DOMNode*>(found);
    pending.push_back(child->getFirstChild());
  }
  return nullptr;
}

DOMNode* findChildElementByName(const DOMNode* node, const UnicodeString& tag, bool recursive) {
  return findChildElement(node, terminatedText(tag), recursive);
}

UnicodeString nodeTextContent(const DOMNode* node) {
  UnicodeString text;
  if (node == nullptr) return text;
  switch (node->getNodeType()) {
    case DOMNode::ELEMENT_NODE:
    case DOMNode::ENTITY_REFERENCE_NODE:
    case DOMNode::DOCUMENT_FRAGMENT_NODE:
      break;
    default:
      if (const XMLCh* value = node->getNodeValue()) text.setTo(value);
      return text;
  }
  // Walks the subtree in document order without recursion.
  const DOMNode* current = node->getFirstChild();
  while (current != nullptr) {
    const auto type = current->getNodeType();
    if (type == DOMNode::TEXT_NODE || type == DOMNode::CDATA_SECTION_NODE) {
      if (const XMLCh* value = current->getNodeValue()) text.append(value);
    }
    const bool descend = (type == DOMNode::ELEMENT_NODE || type == DOMNode::ENTITY_REFERENCE_NODE) &&
                         current->getFirstChild() != nullptr;
    if (descend) {
      current = current->getFirstChild();
      continue;
    }
    while (current != node && current->getNextSibling() == nullptr) current = current->getParentNode();
    if (current == node) break;
    current = current->getNextSibling();
  }
  return text;
}

DOMNode* appendImported(DOMNode* parent, const DOMNode* node) {
  if (parent == nullptr || node == nullptr) return nullptr;
  DOMDocument* document = parent->getNodeType() == DOMNode::DOCUMENT_NODE ? static_cast<DOMDocument*>(parent)
                                                                         : parent->getOwnerDocument();
  DOMNode* copy = node->getOwnerDocument() == document ? node->cloneNode(true)
                                                       : document->importNode(node, true);
  return parent->appendChild(copy);
}

}  // namespace nlx::plugin
