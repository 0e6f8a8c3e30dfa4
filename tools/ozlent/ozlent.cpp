#include "tools/ozlent/ozlent.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "foundation/xml_document.h"
#include "foundation/xml_parser.h"

namespace nlx::ozlent {

namespace {

constexpr size_t kReadBytes = 102400;

}  // namespace

COzlent::COzlent(std::FILE* input, std::FILE* output) : input_(input), output_(output) {}

std::string COzlent::findDocumentStart(std::string& text, std::string& lower) const {
  const size_t start = tag_.empty() ? text.find('<') : lower.find("<" + tag_ + ">");
  if (start == std::string::npos) return std::string();
  text.erase(0, start);
  lower.erase(0, start);
  const size_t end = text.find('>');
  if (end == std::string::npos) return std::string();
  return lower.substr(1, end - 1);
}

int COzlent::process(Mode mode, const std::string& tag) {
  tag_ = tag;
  std::string text, lower, closing;
  bool waiting = false;
  std::vector<char> buffer(kReadBytes);
  CXMLDocument document(nullptr);
  UntrustedXmlParser parser;
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size() - 1, input_)) > 0) {
    for (size_t i = 0; i < n; ++i) {
      const char c = buffer[i];
      if (c == '\n' || c == '\r' || c == '\t') continue;
      text.push_back(c);
      lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    for (;;) {
      if (!waiting) {
        const std::string name = findDocumentStart(text, lower);
        if (name.empty()) break;
        closing = "</" + name + ">";
        waiting = true;
      }
      const size_t at = lower.find(closing);
      if (at == std::string::npos) break;
      const size_t end = at + closing.size();
      std::string xml = text.substr(0, end);
      std::string parsed = xml;
      if (document.parse(parsed, true) != 0) return -1;
      if (mode == Mode::Tall) {
        std::string pretty;
        document.serializePretty(nullptr, pretty);
        writeLine(pretty);
      } else {
        writeLine(xml);
      }
      text.erase(0, end);
      lower.erase(0, end);
      waiting = false;
    }
  }
  if (std::fflush(output_) != 0) throwWriteError();
  return 0;
}

void COzlent::writeLine(const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), output_) != text.size() || std::fputc('\n', output_) == EOF) {
    throwWriteError();
  }
}

void COzlent::throwWriteError() {
  throw std::runtime_error(std::string("cannot write the output: ") + std::strerror(errno));
}

}  // namespace nlx::ozlent
