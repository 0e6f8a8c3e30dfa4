#pragma once
// The XML parser as one plug-in library uses it.
//
// The library takes its hold on the XML parser when it is loaded and gives it
// back when it is unloaded, after deleting every parser it made; the parser's
// start-up is counted, so a library loaded and unloaded many times in one
// process leaves the count where it found it. The hold uses the XML library's
// own memory manager: a manager living in a plug-in would outlive that
// plug-in inside the XML library whenever another user keeps it started.
//
// Each thread that parses gets a parser of its own on its first document and
// keeps it for the next ones; it is deleted when the thread ends or the
// library is unloaded, whichever comes first.

#include <cstddef>

#include <xercesc/dom/DOMDocument.hpp>

namespace nlx::plugin {

// How many entity references one parse may expand before it fails.
inline constexpr std::size_t kEntityExpansionLimit = 100;

// Parses `units` UTF-16 code units into a new document that the caller
// releases. The encoding named in an XML declaration is ignored. The input is
// treated as hostile: no external DTD or entity is ever read (a document that
// names one fails), and entity expansion is limited. Throws the XML library's
// exceptions (SAXException for bad XML); never returns null.
xercesc::DOMDocument* parseUntrustedUtf16(const char16_t* text, std::size_t units);

// The number of threads that hold a parser of this library.
std::size_t threadParserCount();

}  // namespace nlx::plugin
