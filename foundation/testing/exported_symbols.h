#pragma once
// The symbols a shared object defines in its dynamic table, as "name type"
// (the type letter of nm), read with the nm program at `nmPath`; empty when
// nm cannot be run. For tests that pin what a library exports.

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

namespace nlx::testing {

inline std::set<std::string> exportedSymbols(const std::string& nmPath, const std::string& library) {
  std::set<std::string> names;
  const std::string command = nmPath + " -D --defined-only '" + library + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return names;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::istringstream fields(line);
    std::string address, type, name;
    if (fields >> address >> type >> name) names.insert(name + " " + type);
  }
  pclose(pipe);
  return names;
}

}  // namespace nlx::testing
