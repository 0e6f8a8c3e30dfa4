// Measures the cost of one `score` call of each plug-in against the floor of
// its work: parsing the documents that plug-in reads with one reused XML
// parser. sembrik, tolvarn, holmvere and pelvorat never read the parameter
// document, so their floor is the inbound and matched documents; grathune's
// is all three, although grathune parses a parameter document only when its
// bytes differ from the last one's, and these pairs share one. The name scorers and the default scorers get pairs of
// names, holmvere and pelvorat pairs of dates; pelvorat is configured first
// from an ini file (a five-year range) written to a temporary directory.
//
//   plugin_score_bench [calls] [rounds] [nofloor|longnames]   (default 200000 calls, 3 rounds)
//
// brevolt does not score by itself: it sends each pair of names to a scoring
// service, here a keep-alive server on the loopback interface that answers
// every request with the same score reply, and is measured against the
// floor of the three documents it reads. The server is a thread of this
// process, so its CPU time counts in brevolt's.
//
// One thread. Each plug-in is loaded as the engine loads it and its score is
// called `calls` times over a fixed set of realistic pairs; each floor parses
// the same documents as often. Every measurement is repeated `rounds` times,
// the floors and the plug-ins taking turns, and the fastest round counts, so
// that other work on the machine weighs as little as possible. Wall time and
// the process's CPU time are both reported.
//
// Then one score call of sembrik with each of a few hostile inbound documents
// (one element with very many attributes, very many different element
// names, an internal subset whose attribute lists restate their defaults),
// each beside the bare library parsing the same document once; the bare
// parse is skipped with "nofloor" as third argument, since some take long.
// After each hostile call, 10,000 calls with the realistic name pairs, their
// elements given a few attributes, show what the hostile document left
// behind in the plug-in's kept parsers. Then the foundation's parser, kept
// as the programs keep it, parses 50,000 elements of two attributes each
// before and after it refused one element of 200,000 attributes.
//
// Last, grathune beside sembrik on one pair of long names per shape: 255
// tab-separated tokens of 256 bytes and of 4 KiB a side, 16 tokens of 1 MiB,
// and values of 16 MiB of one-letter words, parts, tokens and "JOHN "
// repeated. Each shape makes a few calls (`calls` / 200000 times as many,
// at least one), the fastest of `rounds` counting; "longnames" as third
// argument runs this part alone.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/SAXException.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include "bench/constant_reply_server.h"
#include "foundation/xml_parser.h"
#include "plugins/engine/plugin_loader.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Pair {
  std::string parameters, inbound, matched;
};

std::string attribute(const char* id, const char* typeName, const char* type, const char* value) {
  return std::string("<ATTRIBUTE><ATTR_ID>") + id + "</ATTR_ID><ATTR_TYPE>" + typeName + "</ATTR_TYPE><ATTR_TYPE_ID>" +
         type + "</ATTR_TYPE_ID><ATTR_VALUE>" + value + "</ATTR_VALUE><ATTR_LARGE_DATA>" + value +
         "</ATTR_LARGE_DATA><MATCH_LEVEL>3</MATCH_LEVEL></ATTRIBUTE>";
}

std::vector<Pair> realisticPairs(const std::string& parameters, const char* typeName, const char* type,
                                 const char* const (&values)[10][2]) {
  std::vector<Pair> pairs;
  int id = 1000;
  for (const auto& value : values) {
    pairs.push_back({parameters, attribute(std::to_string(id).c_str(), typeName, type, value[0]),
                     attribute(std::to_string(id + 1).c_str(), typeName, type, value[1])});
    id += 2;
  }
  return pairs;
}

std::vector<Pair> namePairs() {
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
  return realisticPairs(parameters, "PERSON_NAME", "12", names);
}

std::vector<Pair> datePairs() {
  const char* const dates[][2] = {
      {"1980-05-12", "1980-05-12"}, {"1980-05-12", "1980-05-21"}, {"1980-05-12", "1981-05-12"},
      {"12/05/1980", "1980-05-12"}, {"19800512", "1980-05-12"},   {"05/12/80", "1980-05-12"},
      {"1975-11-30", "1957-11-30"}, {"2001-02-29", "2001-03-01"}, {"1962-07-04 00:00:00", "1962-07-04"},
      {"unknown", "1990-01-01"},
  };
  return realisticPairs("<PARAMETERS><ATTR_TYPE>DATE_OF_BIRTH</ATTR_TYPE></PARAMETERS>", "DATE_OF_BIRTH", "4",
                        dates);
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

// An ini file in a directory of its own, removed with the object.
class BenchIni {
 public:
  BenchIni(const std::string& name, const std::string& contents)
      : dir_(std::filesystem::temp_directory_path() / ("nlx-plugin-bench-" + std::to_string(::getpid()))),
        path_(dir_ / name) {
    std::filesystem::create_directories(dir_);
    std::ofstream(path_) << contents;
  }
  ~BenchIni() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
    std::filesystem::remove(dir_, ignored);  // once the last file is gone
  }
  BenchIni(const BenchIni&) = delete;
  BenchIni& operator=(const BenchIni&) = delete;

  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path dir_;
  std::filesystem::path path_;
};

void keepFastest(Cost& best, const Cost& round) {
  best.wall = std::min(best.wall, round.wall);
  best.cpu = std::min(best.cpu, round.cpu);
}

// Measures and prints; every parser and plug-in is gone when it returns.
void compare(long calls, long rounds) {
  const std::vector<Pair> names = namePairs();
  const std::vector<Pair> dates = datePairs();
  const long warmUp = calls / 10 + 1;
  constexpr double kNone = 1e300;

  // The floors: one reused parser over the documents a plug-in reads.
  struct Floor {
    const char* label;
    const std::vector<Pair>& pairs;
    ParseFloor parser;
    Cost best{kNone, kNone};
  };
  Floor floors[] = {{"names, 2 documents", names, ParseFloor(false)},
                    {"names, 3 documents", names, ParseFloor(true)},
                    {"dates, 2 documents", dates, ParseFloor(false)}};

  // pelvorat's range, and brevolt's scoring service for the name pairs' type.
  const BenchIni pelvoratIni("pelvorat.ini", "[MM]\nCIRCARANGETYPE=Y\nCIRCARANGETHRESHOLD=5\n");
  const nlx::bench::ConstantReplyServer service(
      "<SCORE_RESULT><MATCH_SCORE>100</MATCH_SCORE><CONFIRMATION>TRUE</CONFIRMATION></SCORE_RESULT>");
  const BenchIni brevoltIni("brevolt.ini",
                            "[ATTR_URI]\nPERSON_NAME=http://127.0.0.1:" + std::to_string(service.port()) + "/score\n");
  const std::string pelvoratConfiguration =
      "<CONFIG><CONFIG_FILE>" + pelvoratIni.path() + "</CONFIG_FILE><NODE_NAME>MM</NODE_NAME></CONFIG>";
  const std::string brevoltConfiguration = "<CONFIG><CONFIG_FILE>" + brevoltIni.path() +
                                           "</CONFIG_FILE><ATTR_TYPE>PERSON_NAME</ATTR_TYPE>"
                                           "<ATTR_TYPE_ID>12</ATTR_TYPE_ID></CONFIG>";

  struct Entry {
    const char* name;
    const char* path;
    const Floor& floor;
    std::string configuration;  // for initPlugin; none when empty
    std::unique_ptr<nlx::plugin::LoadedPlugin> plugin;
    Cost best{kNone, kNone};
    long failures = 0;
  };
  Entry entries[] = {{"sembrik", SEMBRIK_PATH, floors[0], "", nullptr},
                     {"tolvarn", TOLVARN_PATH, floors[0], "", nullptr},
                     {"grathune", GRATHUNE_PATH, floors[1], "", nullptr},
                     {"holmvere", HOLMVERE_PATH, floors[2], "", nullptr},
                     {"pelvorat", PELVORAT_PATH, floors[2], pelvoratConfiguration, nullptr},
                     {"brevolt", BREVOLT_PATH, floors[1], brevoltConfiguration, nullptr}};

  for (auto& floor : floors) floor.parser.run(floor.pairs, warmUp);
  for (auto& entry : entries) {
    entry.plugin = std::make_unique<nlx::plugin::LoadedPlugin>(entry.path);
    std::string errorText;
    if (!entry.configuration.empty() && entry.plugin->initPlugin(entry.configuration, errorText) != 0) {
      throw std::runtime_error(std::string(entry.name) + ": initPlugin failed: " + errorText);
    }
    scoreCalls(*entry.plugin, entry.floor.pairs, warmUp, entry.failures);
  }
  for (long round = 0; round < rounds; ++round) {
    for (auto& floor : floors) keepFastest(floor.best, floor.parser.run(floor.pairs, calls));
    for (auto& entry : entries) {
      keepFastest(entry.best, scoreCalls(*entry.plugin, entry.floor.pairs, calls, entry.failures));
    }
  }

  std::printf("%ld calls, fastest of %ld rounds; microseconds per call, wall and CPU\n", calls, rounds);
  for (const auto& floor : floors) {
    std::printf("parse floor, %s: %7.2f wall %7.2f CPU\n", floor.label, floor.best.wall, floor.best.cpu);
  }
  for (const auto& entry : entries) {
    const Cost& floor = entry.floor.best;
    std::printf("%-8s  %7.2f wall %7.2f CPU: %.2f x the floor (wall), %.2f x (CPU), %.0f calls/s%s\n", entry.name,
                entry.best.wall, entry.best.cpu, entry.best.wall / floor.wall, entry.best.cpu / floor.cpu,
                1e6 / entry.best.wall, entry.failures != 0 ? " (some calls answered an error)" : "");
  }
  std::printf("(brevolt's CPU time includes the loopback server's, %ld requests answered)\n", service.answered());
}

// One element with `count` attributes, each of a name of its own.
std::string manyAttributes(long count) {
  std::string text = "<ATTRIBUTE";
  for (long i = 0; i < count; ++i) text += " attr" + std::to_string(i) + "=\"x\"";
  return text + "><ATTR_TYPE_ID>12</ATTR_TYPE_ID><ATTR_VALUE>SMITH</ATTR_VALUE></ATTRIBUTE>";
}

// `count` empty elements, each of a name of its own.
std::string manyElementNames(long count) {
  std::string text = "<ATTRIBUTE><ATTR_TYPE_ID>12</ATTR_TYPE_ID><ATTR_VALUE>SMITH</ATTR_VALUE>";
  for (long i = 0; i < count; ++i) text += "<e" + std::to_string(i) + "/>";
  return text + "</ATTRIBUTE>";
}

// An internal subset of `count` attribute lists, each declaring one more
// attribute with a default for the root.
std::string manyAttributeLists(long count) {
  std::string text = "<!DOCTYPE ATTRIBUTE [";
  for (long i = 0; i < count; ++i) text += "<!ATTLIST ATTRIBUTE a" + std::to_string(i) + " CDATA 'd'>";
  return text + "]><ATTRIBUTE><ATTR_TYPE_ID>12</ATTR_TYPE_ID><ATTR_VALUE>SMITH</ATTR_VALUE></ATTRIBUTE>";
}

void hostile(bool withFloor) {
  struct Case {
    const char* label;
    std::string inbound;
  };
  const Case cases[] = {
      // Within the limit of 10,000 names with its other two.
      {"1 element, 9,997 attributes", manyAttributes(9997)},
      {"1 element, 25,000 attributes", manyAttributes(25000)},
      {"1 element, 200,000 attributes", manyAttributes(200000)},
      {"25,000 element names", manyElementNames(25000)},
      {"200,000 element names", manyElementNames(200000)},
      {"3,000 attribute lists", manyAttributeLists(3000)},
  };
  std::vector<Pair> good = namePairs();
  for (Pair& pair : good) {
    for (std::string* text : {&pair.inbound, &pair.matched}) {
      text->replace(text->find("<ATTRIBUTE>"), 11, "<ATTRIBUTE SOURCE='bench' KIND='name'>");
      text->replace(text->find("<MATCH_LEVEL>"), 13, "<MATCH_LEVEL SCALE='5'>");
    }
  }
  const nlx::plugin::LoadedPlugin plugin(SEMBRIK_PATH);
  std::printf("hostile inbound documents, one sembrik score call each; seconds, wall and CPU\n");
  for (const Case& c : cases) {
    const std::vector<Pair> pairs{{"", c.inbound, good[0].matched}};
    long failures = 0;
    const Cost call = scoreCalls(plugin, pairs, 1, failures);
    std::printf("%-32s %5.2f MB  score %7.3f wall %7.3f CPU (%s)", c.label, c.inbound.size() / 1e6, call.wall / 1e6,
                call.cpu / 1e6, failures != 0 ? "refused" : "scored");
    const Cost after = scoreCalls(plugin, good, 10000, failures);
    std::printf("  then %5.1f us wall %5.1f us CPU a call", after.wall, after.cpu);
    if (withFloor) {
      xercesc::XercesDOMParser parser;
      const Cost bare = timeCalls(1, [&](long) {
        xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(c.inbound.data()), c.inbound.size(),
                                          u"floor", false);
        parser.parse(source);
      });
      std::printf("  bare parse %7.3f wall %7.3f CPU", bare.wall / 1e6, bare.cpu / 1e6);
    }
    std::printf("\n");
  }

  std::string elements = "<r>";
  for (int i = 0; i < 50000; ++i) elements += "<e a='1' b='2'/>";
  elements += "</r>";
  const std::string refused = manyAttributes(200000);
  nlx::UntrustedXmlParser parser;
  const auto parseElements = [&](long) { parser.parse(elements.data(), elements.size())->release(); };
  const Cost before = timeCalls(1, parseElements);
  try {
    parser.parse(refused.data(), refused.size())->release();
  } catch (const xercesc::SAXException&) {
  }
  const Cost after = timeCalls(1, parseElements);
  std::printf("kept parser, 50,000 elements of 2 attributes: %.3f s wall %.3f s CPU; after a refused tag of 200,000 "
              "attributes %.3f s wall %.3f s CPU\n",
              before.wall / 1e6, before.cpu / 1e6, after.wall / 1e6, after.cpu / 1e6);
}

// A value of `count` tokens of `bytes` letters each, drawn from A to Z by
// `seed`, separated by `separator`.
std::string letterTokens(long count, std::size_t bytes, char separator, uint32_t seed) {
  std::string text;
  text.reserve(static_cast<std::size_t>(count) * (bytes + 1));
  for (long k = 0; k < count; ++k) {
    if (k > 0) text += separator;
    for (std::size_t i = 0; i < bytes; ++i) {
      seed = seed * 1103515245u + 12345u;
      text += static_cast<char>('A' + (seed >> 16) % 26);
    }
  }
  return text;
}

// `unit` repeated as often as it fits in `bytes` bytes.
std::string repeated(const std::string& unit, std::size_t bytes) {
  std::string text;
  text.reserve(bytes);
  for (std::size_t i = 0; i + unit.size() <= bytes; i += unit.size()) text += unit;
  return text;
}

// Long names: one pair of large values per shape, scored by grathune and by
// sembrik (which parses the same documents and compares the values, the
// floor of the work), taking turns; the fastest of `rounds` counts. Letter
// tokens differ between the two sides, so that every pair of tokens is
// compared in full; the 16 MiB shapes have equal values on both sides.
// `scale` multiplies each shape's number of calls (at least one call).
void longNames(double scale, long rounds) {
  constexpr std::size_t kMiB = 1024 * 1024;
  const struct Shape {
    const char* label;
    long tokens;        // tab-separated tokens of letters a side; none for a repeated unit
    std::size_t bytes;  // of each token, or of the value
    const char* unit;   // repeated when there are no tokens
    long calls;
  } shapes[] = {
      {"255 tokens of 256 B", 255, 256, "", 10},
      {"255 tokens of 4 KiB", 255, 4096, "", 2},
      {"16 tokens of 1 MiB", 16, kMiB, "", 1},
      {"16 MiB 'A '", 0, 16 * kMiB, "A ", 1},
      {"16 MiB 'A,'", 0, 16 * kMiB, "A,", 1},
      {"16 MiB 'A<tab>'", 0, 16 * kMiB, "A\t", 1},
      {"16 MiB 'JOHN '", 0, 16 * kMiB, "JOHN ", 1},
  };
  const std::string parameters = "<PARAMETERS><CONFIRMATION_THRESHOLD>85</CONFIRMATION_THRESHOLD></PARAMETERS>";
  const nlx::plugin::LoadedPlugin grathune(GRATHUNE_PATH);
  const nlx::plugin::LoadedPlugin sembrik(SEMBRIK_PATH);
  std::printf("long names, one pair each; milliseconds per call, wall and CPU, fastest of %ld rounds\n", rounds);
  for (const Shape& shape : shapes) {
    const auto value = [&shape](uint32_t seed) {
      return shape.tokens > 0 ? letterTokens(shape.tokens, shape.bytes, '\t', seed) : repeated(shape.unit, shape.bytes);
    };
    const std::string inbound = value(1);
    const auto document = [](const std::string& name) {
      return "<ATTRIBUTE><ATTR_TYPE_ID>12</ATTR_TYPE_ID><ATTR_VALUE>" + name + "</ATTR_VALUE></ATTRIBUTE>";
    };
    const std::vector<Pair> pairs{{parameters, document(inbound), document(value(2))}};
    const long calls = std::max(1L, static_cast<long>(static_cast<double>(shape.calls) * scale));
    Cost floor{1e300, 1e300}, names{1e300, 1e300};
    long failures = 0, floorFailures = 0;
    const std::string answer = grathune.score(pairs[0].parameters, pairs[0].inbound, pairs[0].matched).reply;
    for (long round = 0; round < rounds; ++round) {
      keepFastest(floor, scoreCalls(sembrik, pairs, calls, floorFailures));
      keepFastest(names, scoreCalls(grathune, pairs, calls, failures));
    }
    const std::size_t scoreAt = answer.find("<MATCH_SCORE>");
    const std::size_t scoreEnd = answer.find("</MATCH_SCORE>");
    std::printf("%-22s %5.1f MB a side, %ld calls: sembrik %9.3f wall %9.3f CPU  grathune %9.3f wall %9.3f CPU"
                "  %6.2f x (wall) %6.2f x (CPU)  score %s%s\n",
                shape.label, static_cast<double>(inbound.size()) / 1e6, calls, floor.wall / 1e3,
                floor.cpu / 1e3, names.wall / 1e3, names.cpu / 1e3, names.wall / floor.wall, names.cpu / floor.cpu,
                scoreAt == std::string::npos ? "none" : answer.substr(scoreAt + 13, scoreEnd - scoreAt - 13).c_str(),
                failures + floorFailures != 0 ? " (some calls answered an error)" : "");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const long calls = argc > 1 ? std::atol(argv[1]) : 200000;
  const long rounds = argc > 2 ? std::atol(argv[2]) : 3;
  const std::string mode = argc > 3 ? argv[3] : "";
  if (calls <= 0 || rounds <= 0 || (!mode.empty() && mode != "nofloor" && mode != "longnames")) {
    std::fprintf(stderr, "usage: plugin_score_bench [calls] [rounds] [nofloor|longnames]\n");
    return 2;
  }
  xercesc::XMLPlatformUtils::Initialize();
  int status = 0;
  try {
    if (mode != "longnames") {
      compare(calls, rounds);
      hostile(mode != "nofloor");
    }
    longNames(static_cast<double>(calls) / 200000, rounds);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    status = 1;
  }
  xercesc::XMLPlatformUtils::Terminate();
  return status;
}
