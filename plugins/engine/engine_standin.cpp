// The engine stand-in: loads one scoring plug-in by file name, calls
// initPlugin once and score once per pair of a pairs file, and prints each
// answer. Used to try plug-ins by hand and in the end-to-end tests.
//
//   engine_standin [-s replySize] [-c configFile] <plug-in file> <pairs file>
//
// The pairs file holds one pair a line: the parameter document, the inbound
// and the matched attribute document separated by tabs (a line of two fields
// has no parameter document). Empty lines are skipped. Output: the version,
// initPlugin's code, then per pair its code, a tab and the reply.
//
// Error lines on standard error show the file names and texts they quote
// with their control characters escaped, one line each.
//
// Exit code: 0 after a run; 1 when the plug-in cannot be loaded, a file
// cannot be read, or initPlugin failed (the pairs are still scored, so the
// answers of an unconfigured plug-in show); 2 after the usage text.

#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "foundation/control_characters.h"
#include "plugins/engine/plugin_loader.h"

namespace {

using nlx::escapeControlCharacters;

int usage() {
  std::cerr << "usage: engine_standin [-s replySize] [-c configFile] <plug-in file> <pairs file>\n";
  return 2;
}

// False when the file cannot be opened or read to its end: a folder opens
// like a file and fails only at the first read.
bool readFile(const std::string& path, std::string& contents) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string text;
  char buffer[65536];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) text.append(buffer, static_cast<size_t>(in.gcount()));
  if (in.bad()) return false;
  contents = std::move(text);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t replySize = 4096;
  std::string config;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if ((argument == "-s" || argument == "-c") && i + 1 < argc) {
      const std::string value = argv[++i];
      if (argument == "-s") {
        char* end = nullptr;
        const unsigned long size = std::strtoul(value.c_str(), &end, 10);
        if (end == value.c_str() || *end != '\0' || size > UINT32_MAX) return usage();
        replySize = static_cast<uint32_t>(size);
      } else if (!readFile(value, config)) {
        std::cerr << "cannot read " << escapeControlCharacters(value) << "\n";
        return 1;
      }
    } else {
      positional.push_back(argument);
    }
  }
  if (positional.size() != 2) return usage();

  std::ifstream pairs(positional[1], std::ios::binary);
  if (!pairs) {
    std::cerr << "cannot read " << escapeControlCharacters(positional[1]) << "\n";
    return 1;
  }
  int exitCode = 0;
  try {
    const nlx::plugin::LoadedPlugin plugin(positional[0]);
    std::cout << "version: " << plugin.version() << "\n";
    std::string errorText;
    const int initCode = plugin.initPlugin(config, errorText);
    std::cout << "initPlugin: " << initCode << (errorText.empty() ? "" : " ") << errorText << "\n";
    if (initCode != 0) exitCode = 1;
    std::string line;
    std::vector<std::string> fields;
    while (std::getline(pairs, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      // Documents are split at every tab; one kept inside a document would
      // need the reference "&#9;".
      fields.clear();
      std::size_t start = 0;
      for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
        fields.push_back(line.substr(start, tab - start));
      }
      fields.push_back(line.substr(start));
      if (fields.size() == 2) fields.insert(fields.begin(), std::string());
      if (fields.size() != 3) {
        std::cout << "bad pair line\n";
        continue;
      }
      const auto answer = plugin.score(fields[0], fields[1], fields[2], replySize);
      std::cout << answer.code << "\t" << answer.reply << "\n";
    }
    if (pairs.bad()) {
      std::cerr << "cannot read " << escapeControlCharacters(positional[1]) << "\n";
      return 1;
    }
  } catch (const std::exception& e) {
    std::cerr << escapeControlCharacters(e.what()) << "\n";
    return 1;
  }
  return exitCode;
}
