#pragma once
// The XML parser as one plug-in library uses it.
//
// The library starts the XML parser when it is loaded and stops it when it
// is unloaded, after deleting every parser it made; the parser's start-up is
// counted, so a library loaded and unloaded many times in one process leaves
// the count where it found it. The start-up uses the XML library's own
// memory manager: a manager living in a plug-in would stay in the XML
// library after that plug-in is gone whenever another user keeps the parser
// started. The XSLT library, which no plug-in uses, is not started: its
// start-up is not counted, so plug-ins loaded side by side could not share it.
//
// Each thread that parses gets a parser of its own (the foundation's
// UntrustedXmlParser) on its first document and keeps it for the next ones;
// it is deleted when the thread ends or the library is unloaded, whichever
// comes first.

#include <cstddef>

#include <xercesc/dom/DOMDocument.hpp>

namespace nlx::plugin {

// Parses `units` UTF-16 code units with the calling thread's parser into a
// new document that the caller releases. The encoding named in an XML
// declaration is ignored. Refuses what UntrustedXmlParser refuses; throws the
// XML library's exceptions (SAXException for bad XML) and never returns null.
xercesc::DOMDocument* parseUntrustedUtf16(const char16_t* text, std::size_t units);

// The number of threads that hold a parser of this library.
std::size_t threadParserCount();

}  // namespace nlx::plugin
