#pragma once
// The command line of ozlent: "-o" with the output mode and "-t" with the
// tag that frames each document, each taking its value from the rest of its
// argument ("-otall") or from the next one ("-o tall").

#include <string>
#include <vector>

namespace nlx::ozlent {

enum class Mode { Wide, Tall };

struct Options {
  Mode mode = Mode::Wide;
  // Lower-cased; empty for none.
  std::string tag;
};

// The options of `arguments` (without the program name); false when the
// usage text is due: no arguments, "-h", an unknown option letter, "-"
// alone, "-o" or "-t" as the last argument, or a mode that starts with
// neither "w" nor "t" (after lower-casing).
// Arguments that do not start with "-" are ignored; the last -o and -t win.
bool parseOptions(const std::vector<std::string>& arguments, Options& options);

// The usage text, each line ending with a line feed.
const char* usageText();

}  // namespace nlx::ozlent
