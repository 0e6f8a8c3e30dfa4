// Measures the cost of one `score` call of each plug-in against the floor of
// its work: parsing the documents that plug-in reads with one reused XML
// parser. sembrik and tolvarn never read the parameter document, so their
// floor is the inbound and matched documents; grathune's is all three.
//
//   plugin_score_bench [calls] [rounds]   (default 200000 calls, 3 rounds)
//
// One thread. Each plug-in is loaded as the engine loads it and its score is
// called `calls` times over a fixed set of realistic pairs; each floor parses
// the same documents as often. Every measurement is repeated `rounds` times,
// the floors and the plug-ins taking turns, and the fastest round counts, so
// that other work on the machine weighs as little as possible. Wall time and
// the process's CPU time are both reported.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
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

// Microseconds of wall time and of CPU time per call.
struct Cost {
  double wall = 0;
  double cpu = 0;
};

// Times `calls` runs of `work(i)`.
template <class Work>
Cost timeCalls(long calls, Work&& work) {
  const auto wallStart = Clock::now();
  const std::clock_t cpuStart = std::clock();
  for (long i = 0; i < calls; ++i) work(i);
  const std::clock_t cpuEnd = std::clock();
  const double wallSeconds = std::chrono::duration<double>(Clock::now() - wallStart).count();
  const double cpuSeconds = static_cast<double>(cpuEnd - cpuStart) / CLOCKS_PER_SEC;
  return {wallSeconds * 1e6 / static_cast<double>(calls), cpuSeconds * 1e6 / static_cast<double>(calls)};
}

// The floor: one reused parser parsing each pair's inbound and matched
// documents, and its parameter document first when `withParameters`.
class ParseFloor {
 public:
  explicit ParseFloor(bool withParameters) : withParameters_(withParameters) {}

  Cost run(const std::vector<Pair>& pairs, long calls) {
    return timeCalls(calls, [&](long i) {
      const Pair& pair = pairs[static_cast<std::size_t>(i) % pairs.size()];
      if (withParameters_) parse(pair.parameters);
      parse(pair.inbound);
      parse(pair.matched);
    });
  }

 private:
  void parse(const std::string& text) {
    xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(text.data()), text.size(), u"floor", false);
    parser_.parse(source);
    // A parser keeps every document nobody adopted until it is deleted.
    parser_.adoptDocument()->release();
  }

  bool withParameters_;
  xercesc::XercesDOMParser parser_;
};

Cost scoreCalls(const nlx::plugin::LoadedPlugin& plugin, const std::vector<Pair>& pairs, long calls,
                long& failures) {
  const auto score = plugin.scoreFunction();
  std::vector<char> reply(4096);
  failures = 0;
  return timeCalls(calls, [&](long i) {
    const Pair& pair = pairs[static_cast<std::size_t>(i) % pairs.size()];
    const int code = score(pair.parameters.data(), static_cast<uint32_t>(pair.parameters.size()),
                           pair.inbound.data(), static_cast<uint32_t>(pair.inbound.size()), pair.matched.data(),
                           static_cast<uint32_t>(pair.matched.size()), reply.data(),
                           static_cast<uint32_t>(reply.size()));
    if (code != 0) ++failures;
  });
}

void keepFastest(Cost& best, const Cost& round) {
  best.wall = std::min(best.wall, round.wall);
  best.cpu = std::min(best.cpu, round.cpu);
}

// Measures and prints; every parser and plug-in is gone when it returns.
void compare(long calls, long rounds) {
  const auto pairs = realisticPairs();
  const long warmUp = calls / 10 + 1;
  constexpr double kNone = 1e300;

  struct Entry {
    const char* name;
    const char* path;
    bool readsParameters;
    std::unique_ptr<nlx::plugin::LoadedPlugin> plugin;
    Cost best{kNone, kNone};
    long failures = 0;
  };
  Entry entries[] = {{"sembrik", SEMBRIK_PATH, false, nullptr},
                     {"tolvarn", TOLVARN_PATH, false, nullptr},
                     {"grathune", GRATHUNE_PATH, true, nullptr}};
  ParseFloor floors[] = {ParseFloor(false), ParseFloor(true)};
  Cost floorBest[] = {{kNone, kNone}, {kNone, kNone}};

  for (auto& floor : floors) floor.run(pairs, warmUp);
  for (auto& entry : entries) {
    entry.plugin = std::make_unique<nlx::plugin::LoadedPlugin>(entry.path);
    scoreCalls(*entry.plugin, pairs, warmUp, entry.failures);
  }
  for (long round = 0; round < rounds; ++round) {
    for (int f = 0; f < 2; ++f) keepFastest(floorBest[f], floors[f].run(pairs, calls));
    for (auto& entry : entries) keepFastest(entry.best, scoreCalls(*entry.plugin, pairs, calls, entry.failures));
  }

  std::printf("%ld calls, fastest of %ld rounds; microseconds per call, wall and CPU\n", calls, rounds);
  std::printf("parse floor, 2 documents: %7.2f wall %7.2f CPU\n", floorBest[0].wall, floorBest[0].cpu);
  std::printf("parse floor, 3 documents: %7.2f wall %7.2f CPU\n", floorBest[1].wall, floorBest[1].cpu);
  for (const auto& entry : entries) {
    const Cost& floor = floorBest[entry.readsParameters ? 1 : 0];
    std::printf("%-8s  %7.2f wall %7.2f CPU: %.2f x the floor (wall), %.2f x (CPU)%s\n", entry.name, entry.best.wall,
                entry.best.cpu, entry.best.wall / floor.wall, entry.best.cpu / floor.cpu,
                entry.failures != 0 ? " (some calls answered an error)" : "");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const long calls = argc > 1 ? std::atol(argv[1]) : 200000;
  const long rounds = argc > 2 ? std::atol(argv[2]) : 3;
  if (calls <= 0 || rounds <= 0) {
    std::fprintf(stderr, "usage: plugin_score_bench [calls] [rounds]\n");
    return 2;
  }
  xercesc::XMLPlatformUtils::Initialize();
  compare(calls, rounds);
  xercesc::XMLPlatformUtils::Terminate();
  return 0;
}
