// The floor of the sender's work, written against the XML library alone:
// one thread reads lines, upper-cases their markup, parses each with one
// reused DOM parser, writes the root element back as UTF-8 with one reused
// serializer and prints it as a line. vornel carries the same messages
// byte for byte; its figures are read against this program's.
//   bare_loop < messages > out

#include <cstdio>
#include <cstring>
#include <string>

#include <xercesc/dom/DOMConfiguration.hpp>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMImplementation.hpp>
#include <xercesc/dom/DOMImplementationRegistry.hpp>
#include <xercesc/dom/DOMLSOutput.hpp>
#include <xercesc/dom/DOMLSSerializer.hpp>
#include <xercesc/framework/MemBufFormatTarget.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLUni.hpp>

#include "foundation/xml_document.h"

using namespace xercesc;

int main() {
  XMLPlatformUtils::Initialize();
  {
    XercesDOMParser parser;
    parser.setCreateEntityReferenceNodes(false);
    DOMImplementation* implementation = DOMImplementationRegistry::getDOMImplementation(u"LS");
    DOMLSSerializer* writer = implementation->createLSSerializer();
    writer->getDomConfig()->setParameter(XMLUni::fgDOMXMLDeclaration, false);
    DOMLSOutput* output = implementation->createLSOutput();
    MemBufFormatTarget target;
    output->setByteStream(&target);
    output->setEncoding(u"UTF-8");

    char* line = nullptr;
    size_t capacity = 0;
    ssize_t length;
    long bad = 0;
    while ((length = getline(&line, &capacity, stdin)) > 0) {
      if (line[length - 1] == '\n') line[--length] = '\0';
      if (nlx::upcaseMarkup(line, static_cast<size_t>(length)) != nlx::MarkupWalk::Followed) {
        ++bad;
        continue;
      }
      try {
        MemBufInputSource source(reinterpret_cast<const XMLByte*>(line), static_cast<XMLSize_t>(length), u"in",
                                 false);
        parser.parse(source);
        DOMDocument* document = parser.getDocument();
        if (parser.getErrorCount() != 0 || document == nullptr || document->getDocumentElement() == nullptr) {
          ++bad;
        } else {
          target.reset();
          writer->write(document->getDocumentElement(), output);
          target.writeChars(reinterpret_cast<const XMLByte*>("\n"), 1, nullptr);
          std::fwrite(target.getRawBuffer(), 1, target.getLen(), stdout);
        }
      } catch (...) {
        ++bad;
      }
      parser.resetDocumentPool();
    }
    std::free(line);
    output->release();
    writer->release();
    if (bad != 0) std::fprintf(stderr, "bare_loop: %ld lines did not parse\n", bad);
  }
  XMLPlatformUtils::Terminate();
  return 0;
}
