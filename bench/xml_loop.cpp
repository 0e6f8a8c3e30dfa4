// The floor of the sender's work: parses (upper-casing the markup) and
// serialises every line of a file with the same XML document wrapper, in one
// thread, and prints the elapsed seconds and messages per second.
//   xml_loop <file>

#include <unicode/ucnv.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/xml_document.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: xml_loop <file>\n");
    return 2;
  }
  ucnv_setDefaultName("UTF-8");
  std::ifstream in(argv[1]);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);

  size_t bytes = 0;
  const auto start = std::chrono::steady_clock::now();
  for (std::string& line : lines) {
    nlx::CXMLDocument document;
    if (document.parse(line, true) != 0) continue;
    icu::UnicodeString text;
    document.serialize(nullptr, text);
    bytes += static_cast<size_t>(text.length());
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.3f seconds, %.0f messages/s (%zu units)\n", seconds, static_cast<double>(lines.size()) / seconds,
              bytes);
  return 0;
}
