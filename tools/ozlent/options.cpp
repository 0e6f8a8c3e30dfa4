/*
 * Parses ozlent's command line into Options and supplies its usage text. parseOptions walks the
 * arguments once. It keeps the last -o value as raw mode text, and writes each -t value,
 * lower-cased, straight into options.tag, so a parse that later fails may already have changed the
 * tag. The mode is lower-cased and judged only after the loop.
 */
#include "tools/ozlent/options.h"

#include <cctype>

namespace nlx::ozlent {

namespace {

std::string lowerCased(std::string text) {
  // The cast to unsigned char keeps bytes above 127 from reaching std::tolower as negative values.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

bool parseOptions(const std::vector<std::string>& arguments, Options& options) {
  if (arguments.empty()) return false;
  std::string mode = "wide";
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument.empty() || argument[0] != '-') continue;
    // A lone "-" fails here; "-h" fails at the letter check below.
    if (argument.size() < 2) return false;
    const char letter = argument[1];
    if (letter != 'o' && letter != 't') return false;
    // "-otall" yields "tall" here; "-o tall" yields an empty value, so the next argument is taken.
    std::string value = argument.substr(2);
    if (value.empty()) {
      // The value is the next argument, and there must be one.
      if (i + 1 == arguments.size()) return false;
      value = arguments[++i];
    }
    if (letter == 'o') {
      mode = value;
    } else {
      options.tag = lowerCased(value);
    }
  }
  // With no -o the default "wide" is used.
  mode = lowerCased(mode);
  if (mode.empty()) return false;
  // Only the first letter counts: "-oWIDTH" gives Wide and "-otable" gives Tall.
  if (mode[0] == 'w') {
    options.mode = Mode::Wide;
  } else if (mode[0] == 't') {
    options.mode = Mode::Tall;
  } else {
    return false;
  }
  return true;
}

const char* usageText() {
  return "nlx XML re-formatter\n"
         "ozlent version 1.0\n"
         "\n"
         "  ozlent -o[wide|tall] [-t tag]\n"
         "\n"
         "    wide    All the XML for one doc is on one line.\n"
         "    tall    The XML for one doc is on many lines.\n"
         "    tag     The specific tag that frames each document.\n"
         "            Only documents frammed with this tag will be output.\n"
         "\n"
         "    This utility will format XML input into one\n"
         "    of two output formats.\n"
         "    Input may be delimited or streamed XML.\n"
         "    The output of this utility can be used as\n"
         "    the input to Mirtaq with the following syntax\n"
         "\n"
         "    ozlent -owide < file.xml |Mirtaq -fqname\n"
         "    Default mode is wide.\n";
}

}  // namespace nlx::ozlent
