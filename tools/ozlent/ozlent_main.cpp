// ozlent: re-formats a stream of XML documents from standard input to
// standard output, one document a line or pretty-printed.

#include <cstdio>
#include <string>
#include <vector>

#include <unicode/ucnv.h>

#include "foundation/log.h"
#include "foundation/nlx_logger.h"
#include "foundation/settings.h"
#include "foundation/text.h"
#include "tools/ozlent/options.h"
#include "tools/ozlent/ozlent.h"

int main(int argc, char** argv) {
  ucnv_setDefaultName("UTF-8");
  using namespace nlx;
  setModuleName(argv[0]);
  UnicodeString module;
  getModuleName(module);
  CNLXLogger logger(terminatedText(module));
  setLogger(&logger);

  ozlent::Options options;
  if (!ozlent::parseOptions(std::vector<std::string>(argv + 1, argv + argc), options)) {
    std::fputs(ozlent::usageText(), stderr);
    return -1;
  }
  ozlent::COzlent reformatter(stdin, stdout);
  if (reformatter.process(options.mode, options.tag) != 0) {
    std::fputs("Invalid XML\n", stderr);
    return -1;
  }
  return 0;
}
