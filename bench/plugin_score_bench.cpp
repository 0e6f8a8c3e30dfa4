// Measures the cost of one `score` call of each plug-in against the floor of
// its work: parsing the same three documents with one reused XML parser.
//
//   plugin_score_bench [calls]     (default 200000 calls per plug-in)
//
// One thread. Each plug-in is loaded as the engine loads it, its score is
// called `calls` times over a fixed set of realistic pairs, and the parse
// floor is timed over the same documents as often in the same run.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include "plugins/engine/plugin_loader.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Pair {
  std::string parameters, inbound, matched;
};

std::string attribute(const char* id, const char* type, const char* value) {
  return std::string("<ATTRIBUTE><ATTR_ID>") + id + "</ATTR_ID><ATTR_TYPE>PERSON_NAME</ATTR_TYPE><ATTR_TYPE_ID>" +
         type + "</ATTR_TYPE_ID><ATTR_VALUE>" + value + "</ATTR_VALUE><ATTR_LARGE_DATA>" + value +
         "</ATTR_LARGE_DATA><MATCH_LEVEL>3</MATCH_LEVEL></ATTRIBUTE>";
}

std::vector<Pair> realisticPairs() {
  const std::string parameters =
      "<PARAMETERS><ATTR_TYPE>PERSON_NAME</ATTR_TYPE><CONFIRMATION_THRESHOLD>85</CONFIRMATION_THRESHOLD>"
      "</PARAMETERS>";
  const char* names[][2] = {
      {"JOHN SMITH", "JOHN SMITH"},          {"Smith, John", "JOHN SMITH"},
      {"J SMITH", "JOHN SMITH"},             {"JON SMITH", "JOHN SMITH"},
      {"JOHN PAUL SMITH", "JOHN SMITH"},     {"MARY JONES", "JOHN SMITH"},
      {"José García", "JOSE GARCIA"},        {"MARTHA DIXON", "MARHTA DICKSON"},
      {"DWAYNE JOHNSON", "DUANE JOHNSTON"},  {"Elizabeth Anne Taylor", "TAYLOR, ELIZABETH"},
  };
  std::vector<Pair> pairs;
  int id = 1000;
  for (const auto& name : names) {
    pairs.push_back({parameters, attribute(std::to_string(id).c_str(), "12", name[0]),
                     attribute(std::to_string(id + 1).c_str(), "12", name[1])});
    id += 2;
  }
  return pairs;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Seconds for `rounds` parses of each pair's three documents with one parser.
double parseFloor(const std::vector<Pair>& pairs, long rounds) {
  xercesc::XercesDOMParser parser;
  const auto parse = [&](const std::string& text) {
    xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(text.data()), text.size(), u"floor", false);
    parser.parse(source);
    // A parser keeps every document nobody adopted until it is deleted.
    parser.adoptDocument()->release();
  };
  const auto start = Clock::now();
  for (long i = 0; i < rounds; ++i) {
    const Pair& pair = pairs[static_cast<std::size_t>(i) % pairs.size()];
    parse(pair.parameters);
    parse(pair.inbound);
    parse(pair.matched);
  }
  return seconds(Clock::now() - start);
}

double scoreCalls(const nlx::plugin::LoadedPlugin& plugin, const std::vector<Pair>& pairs, long calls,
                  long& failures) {
  const auto score = plugin.scoreFunction();
  std::vector<char> reply(4096);
  failures = 0;
  const auto start = Clock::now();
  for (long i = 0; i < calls; ++i) {
    const Pair& pair = pairs[static_cast<std::size_t>(i) % pairs.size()];
    const int code = score(pair.parameters.data(), static_cast<uint32_t>(pair.parameters.size()),
                           pair.inbound.data(), static_cast<uint32_t>(pair.inbound.size()), pair.matched.data(),
                           static_cast<uint32_t>(pair.matched.size()), reply.data(),
                           static_cast<uint32_t>(reply.size()));
    if (code != 0) ++failures;
  }
  return seconds(Clock::now() - start);
}

}  // namespace

int main(int argc, char** argv) {
  const long calls = argc > 1 ? std::atol(argv[1]) : 200000;
  if (calls <= 0) {
    std::fprintf(stderr, "usage: plugin_score_bench [calls]\n");
    return 2;
  }
  xercesc::XMLPlatformUtils::Initialize();
  const auto pairs = realisticPairs();
  const long warmUp = calls / 10 + 1;

  parseFloor(pairs, warmUp);
  const double floorSeconds = parseFloor(pairs, calls);
  const double floorMicros = floorSeconds * 1e6 / static_cast<double>(calls);
  std::printf("parse floor: %ld x 3 documents in %.3f s, %.2f us per three documents\n", calls, floorSeconds,
              floorMicros);

  const struct {
    const char* name;
    const char* path;
  } plugins[] = {{"sembrik", SEMBRIK_PATH}, {"tolvarn", TOLVARN_PATH}, {"grathune", GRATHUNE_PATH}};
  for (const auto& entry : plugins) {
    const nlx::plugin::LoadedPlugin plugin(entry.path);
    long failures = 0;
    scoreCalls(plugin, pairs, warmUp, failures);
    const double elapsed = scoreCalls(plugin, pairs, calls, failures);
    const double micros = elapsed * 1e6 / static_cast<double>(calls);
    std::printf("%-8s  %ld calls in %.3f s: %.0f calls/s, %.2f us per call, %.2f x the floor%s\n", entry.name,
                calls, elapsed, static_cast<double>(calls) / elapsed, micros, micros / floorMicros,
                failures != 0 ? " (some calls answered an error)" : "");
  }
  xercesc::XMLPlatformUtils::Terminate();
  return 0;
}
