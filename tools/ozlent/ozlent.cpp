#include "tools/ozlent/ozlent.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "foundation/xml_document.h"
#include "foundation/xml_parser.h"
#include "tools/ozlent/document_framer.h"
#include "tools/ozlent/input_decoder.h"

namespace nlx::ozlent {

namespace {

// How much of the input one read takes.
constexpr std::size_t kReadBytes = 102400 - 1;

}  // namespace

COzlent::COzlent(std::FILE* input, std::FILE* output, std::FILE* errors)
    : input_(input), output_(output), errors_(errors) {}

COzlent::Outcome COzlent::process(Mode mode, const std::string& tag) {
  InputDecoder decoder;
  DocumentFramer framer(tag);
  std::vector<char> buffer(kReadBytes);
  // Kept from one document to the next: setting them up is most of the
  // cost of a small document.
  UntrustedXmlParser parser;
  XmlWriter prettyWriter(XmlWriter::Layout::Pretty);
  CXMLDocument document(nullptr);
  std::string parsed, pretty;
  std::size_t tooLarge = 0;
  bool broken = false;

  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), input_)) > 0) {
    const std::string_view utf8 = decoder.decode(buffer.data(), n);
    framer.append(utf8.data(), utf8.size());
    std::string_view text;
    for (DocumentFramer::Result result; (result = framer.next(text)) != DocumentFramer::Result::NeedInput;) {
      if (result == DocumentFramer::Result::TooLarge) {
        ++tooLarge;
        std::fprintf(errors_, "Document too large: over %zu bytes, skipped\n", DocumentFramer::kMaxDocumentBytes);
        continue;
      }
      if (result == DocumentFramer::Result::Broken) {
        // Not a document: the documents after it are still written.
        broken = true;
        std::fputs(kInvalidXml, errors_);
        continue;
      }
      // Parsing upper-cases the markup in place; wide output is the text as
      // read, so the parse there only needs to tell whether it is XML.
      parsed.assign(text);
      if (mode == Mode::Tall) {
        if (document.parse(parsed, true, parser) != 0) return Outcome::InvalidXml;
        document.serializePretty(nullptr, pretty, prettyWriter);
        writeLine(pretty);
      } else {
        if (CXMLDocument::check(parsed, true, parser) != 0) return Outcome::InvalidXml;
        writeLine(text);
      }
    }
  }
  if (std::ferror(input_)) throw std::runtime_error(std::string("cannot read the input: ") + std::strerror(errno));
  if (std::fflush(output_) != 0) throwWriteError();

  Outcome outcome = broken ? Outcome::Incomplete : Outcome::Written;
  if (tooLarge > 0) {
    std::fprintf(errors_, "Documents skipped as too large: %zu\n", tooLarge);
    outcome = Outcome::Incomplete;
  }
  if (framer.unfinished()) {
    std::fputs("Unfinished XML document at end of input\n", errors_);
    outcome = Outcome::Incomplete;
  }
  return outcome;
}

void COzlent::writeLine(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), output_) != text.size() || std::fputc('\n', output_) == EOF) {
    throwWriteError();
  }
}

void COzlent::throwWriteError() {
  throw std::runtime_error(std::string("cannot write the output: ") + std::strerror(errno));
}

}  // namespace nlx::ozlent
