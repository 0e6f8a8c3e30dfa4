/*
 * Turns mirtaq's arguments into Options. Each argument that starts with "-" is read by its second
 * byte, and a value comes either attached or from the next argument; arguments without "-" are
 * skipped. Later options overwrite earlier ones, so the last operation named wins, while a peek
 * once set stays. A complaint goes to `errors`, sets the operation to None and marks the options
 * invalid, but parsing goes on to the end so that every bad argument is reported.
 */
#include "tools/mirtaq/options.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "access/mq/queue_type.h"
#include "foundation/logger.h"
#include "foundation/text.h"
#include "foundation/ucstring.h"

namespace nlx::mirtaq {

namespace {

const char kUsage[] =
    "*******************************************************************************\n"
    "**  mirtaq: creates, fills, reads and reports one queue\n"
    "**  Version 1.0\n"
    "*******************************************************************************\n"
    "\n"
    "Usage:\n"
    "For LorquinMQ -m is required.\n"
    "For MSMQ -m is not required. \n"
    " mirtaq -q queueType -C qname [-m manager]\n"
    " mirtaq -q queueType -f qname [-m manager] [-c count] [-t pause] [-l priority] [-o expire]\n"
    " mirtaq -i configsection\n"
    " mirtaq -q queueType -k qname [-m manager] [-c count]\n"
    " mirtaq -q queueType -p qname [-m manager] [-c count]\n"
    " mirtaq -q queueType -r qname [-m manager] [-c count]\n"
    " mirtaq -q queueType -s qname [-m manager]\n"
    " mirtaq -q queueType -X qname [-m manager]\n"
    "\n"
    "Operations:\n"
    " -C          Create queue\n"
    " -f qname    Copy records from stdin in\n"
    " -i section  Send to multiple queues based on section in mirtaq.ini\n"
    " -k qname    Delete records\n"
    " -p qname    Peek records to stdout\n"
    " -r qname    Read records to stdout (records are removed)\n"
    " -s qname    Display status\n"
    " -X qname    Delete queue\n"
    "\n"
    "Modifiers:\n"
    " -T          Transactional queue\n"
    " -m manager  Specifies non-default queue manager\n"
    " -c count    Limit operation to count records\n"
    " -t pause    Milliseconds to wait between record operations\n"
    " -l priority Priority level of records\n"
    " -o expire   Number of seconds before a record expires.\n";

// The letters that take a value.
bool takesValue(char letter) { return letter != '\0' && std::strchr("qCXxfrpksimctlo", letter) != nullptr; }

// The one conversion used for every queue type, name and manager of the command line, so all of
// them are read the same way.
UnicodeString fromDefaultCodePage(const char* text) { return UCString(text); }

// The letter of `argument` ("-x") as a complaint quotes it: the whole
// character when it is one of several bytes ("-é"), the first byte alone
// when they form no character, nothing for a lone "-".
std::string flagShown(const char* argument) {
  // For a lone "-" the rest is empty, and the complaint shows "[]".
  const std::string_view rest(argument + 1);
  if (rest.empty()) return std::string();
  // A length of 0 (bytes that form no character) is raised to 1, so "-\xc3" quotes the byte alone,
  // which the caller then escapes to "\xC3".
  return std::string(rest.substr(0, std::max<size_t>(utf8CharacterLength(rest), 1)));
}

}  // namespace

const char* usageText() { return kUsage; }

int32_t parseNumber(const char* value) {
  // An empty value gives -1, the same as an option never given, so "-c ''" leaves the count
  // unlimited.
  if (*value == '\0') return -1;
  // Read as unsigned bytes so that isspace and isdigit are only given values in their range, even
  // for bytes above 127.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(value);
  while (std::isspace(*p)) ++p;
  bool negative = false;
  // Only one sign is taken: "-5" gives -5, "+3" gives 3, and "--5" gives 0 because the second "-"
  // is no digit.
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // Counted in 64 bits and held at the limits of 32: a long run of digits
  // never overflows.
  constexpr int64_t kLimit = static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1;
  int64_t number = 0;
  while (std::isdigit(*p)) {
    // The cap of 2147483648 is applied after each digit: "99999999999" reaches 2147483648 at its
    // tenth digit and stays there.
    number = std::min<int64_t>(number * 10 + (*p++ - '0'), kLimit);
  }
  // The negated cap, -2147483648, still fits in 32 bits, so "-99999999999" gives the lowest int32.
  if (negative) return static_cast<int32_t>(-number);
  // A positive value is held one below the cap, so "99999999999" gives 2147483647.
  return static_cast<int32_t>(std::min<int64_t>(number, kLimit - 1));
}

Options parseOptions(int argc, const char* const* argv, std::FILE* errors) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (argument[0] != '-') continue;
    // For "-" this is the terminating NUL, which no case matches.
    const char letter = argument[1];
    const char* value = "";
    if (takesValue(letter)) {
      // A value option needs one more argument, even with its value attached.
      if (i + 1 >= argc) {
        std::fputs("Invalid number of parameters.\n", errors);
        options.operation = Operation::None;
        options.invalid = true;
        continue;
      }
      // An attached value does not consume the next argument, so in "-rQ x" the "x" is visited
      // next and skipped; a value taken from the next argument is never read as an option, even
      // when it starts with "-".
      value = argument[2] != '\0' ? argument + 2 : argv[++i];
    }
    switch (letter) {
      case 'q':
        options.queueType = fromDefaultCodePage(value);
        setQueueType(options.queueType);
        break;
      case 'C':
        options.operation = Operation::Create;
        options.queueName = fromDefaultCodePage(value);
        break;
      case 'X':
      case 'x':
        options.operation = Operation::Delete;
        options.queueName = fromDefaultCodePage(value);
        break;
      case 'f':
        options.operation = Operation::Send;
        options.queueName = fromDefaultCodePage(value);
        break;
      case 'r':
        options.operation = Operation::Read;
        options.queueName = fromDefaultCodePage(value);
        break;
      case 'p':
        options.operation = Operation::Read;
        // Nothing clears peek, so a later -r still peeks.
        options.peek = true;
        options.queueName = fromDefaultCodePage(value);
        break;
      case 'k':
        options.operation = Operation::Purge;
        options.queueName = fromDefaultCodePage(value);
        break;
      case 's':
        options.operation = Operation::Status;
        options.queueName = fromDefaultCodePage(value);
        break;
      case 'i':
        options.operation = Operation::Section;
        options.section = value;
        break;
      case 'm':
        options.manager = fromDefaultCodePage(value);
        break;
      case 'c':
        options.count = parseNumber(value);
        break;
      case 't':
        options.pause = parseNumber(value);
        break;
      case 'l':
        options.priority = parseNumber(value);
        break;
      case 'o':
        options.expire = parseNumber(value);
        break;
      case 'T':
        options.transactional = true;
        break;
      case 'd':
        // main sets the logger before parsing starts, so from here on every level goes to standard
        // error.
        if (CLogger* logger = getLogger()) logger->loadConfig(UnicodeString(u"console://stderr/?style=bare *.*"));
        break;
      case 'h':
        options.operation = Operation::None;
        // An operation named after -h sets the operation again, and run then carries it out even
        // though help stays true.
        options.help = true;
        break;
      default:
        std::fprintf(errors, "Invalid flag [%s]\n", escapeControlCharacters(flagShown(argument)).c_str());
        options.operation = Operation::None;
        options.invalid = true;
        break;
    }
  }
  return options;
}

}  // namespace nlx::mirtaq
