#pragma once
// The command line of mirtaq: options of one letter after "-", a value
// either attached ("-qmsmq") or in the next argument ("-q msmq").

#include <cstdint>
#include <cstdio>
#include <string>

#include <unicode/unistr.h>

namespace nlx::mirtaq {

using icu::UnicodeString;

enum class Operation { None, Read, Send, Purge, Delete, Status, Section, Create };

struct Options {
  Operation operation = Operation::None;
  bool peek = false;
  UnicodeString queueName;
  UnicodeString manager;
  UnicodeString queueType;
  std::string section;
  // -1: not given.
  int32_t count = -1;
  int32_t pause = -1;
  int32_t priority = -1;
  int32_t expire = -1;
  bool transactional = false;
  // A complaint about the command line was written: a letter that is no
  // option, or a value option without its value.
  bool invalid = false;
  // -h asked for the usage text.
  bool help = false;
};

// Parses `argv`, writing complaints to `errors`. -q sets the process-wide
// queue type at once and -d switches the process logger to every level.
Options parseOptions(int argc, const char* const* argv, std::FILE* errors);

// A number of the command line: -1 for an empty value; else leading white
// space, an optional sign and the digits up to the first other character
// (none: 0), held at the limits of 32 bits.
int32_t parseNumber(const char* value);

// The usage text, every line ending with a newline.
const char* usageText();

}  // namespace nlx::mirtaq
