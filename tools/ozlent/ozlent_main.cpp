// ozlent: re-formats a stream of XML documents from standard input to
// standard output, one document a line or pretty-printed.

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include <unicode/ucnv.h>

#include "foundation/exception.h"
#include "foundation/log.h"
#include "foundation/nlx_logger.h"
#include "foundation/settings.h"
#include "foundation/port/standard_streams.h"
#include "foundation/text.h"
#include "tools/ozlent/options.h"
#include "tools/ozlent/ozlent.h"

namespace {

int run(int argc, char** argv) {
  using namespace nlx;
  setModuleName(argc > 0 ? argv[0] : "");
  UnicodeString module;
  getModuleName(module);
  CNLXLogger logger(terminatedText(module));
  setLogger(&logger);

  ozlent::Options options;
  if (!ozlent::parseOptions(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), options)) {
    std::fputs(ozlent::usageText(), stderr);
    return -1;
  }
  ozlent::COzlent reformatter(stdin, stdout, stderr);
  switch (reformatter.process(options.mode, options.tag)) {
    case ozlent::COzlent::Outcome::Written:
      return 0;
    case ozlent::COzlent::Outcome::InvalidXml:
      std::fputs(ozlent::kInvalidXml, stderr);
      return -1;
    case ozlent::COzlent::Outcome::Incomplete:
      break;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  nlx::reserveStandardStreams();
  ucnv_setDefaultName("UTF-8");
  // Whatever ends the run early is reported, on one line; nothing leaves
  // main as an unhandled exception.
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ERROR: %s\n", nlx::escapeControlCharacters(std::string(e.what())).c_str());
  } catch (...) {
    std::fputs("ERROR: UNKNOWN EXCEPTION\n", stderr);
  }
  return -1;
}
