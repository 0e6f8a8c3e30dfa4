#include "tools/mirtaq/options.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "access/mq/queue_type.h"

namespace nlx::mirtaq {
namespace {

struct Parsed {
  Options options;
  std::string errors;
};

Parsed parse(std::vector<const char*> arguments) {
  arguments.insert(arguments.begin(), "mirtaq");
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* errors = ::open_memstream(&buffer, &size);
  Parsed parsed{parseOptions(static_cast<int>(arguments.size()), arguments.data(), errors), ""};
  std::fclose(errors);
  parsed.errors.assign(buffer, size);
  std::free(buffer);
  return parsed;
}

TEST(MirtaqOptions, Numbers) {
  const struct {
    const char* text;
    int32_t value;
  } cases[] = {{"", -1},          {"abc", 0},         {"12", 12},         {"  7x", 7},
               {"-5", -5},        {"+3", 3},          {"99999999999", 2147483647},
               {"-99999999999", -2147483647 - 1}};
  for (const auto& c : cases) EXPECT_EQ(parseNumber(c.text), c.value) << c.text;
}

TEST(MirtaqOptions, CommandLines) {
  const UnicodeString before = queueType();
  {
    const Parsed p = parse({"-q", "mq", "-rORDERS", "-m", "QM1", "-c", "5", "-T"});
    EXPECT_EQ(p.options.operation, Operation::Read);
    EXPECT_FALSE(p.options.peek);
    EXPECT_EQ(p.options.queueName, UnicodeString(u"ORDERS"));
    EXPECT_EQ(p.options.manager, UnicodeString(u"QM1"));
    EXPECT_EQ(p.options.count, 5);
    EXPECT_TRUE(p.options.transactional);
    // -q sets the process-wide queue type at once.
    EXPECT_EQ(queueType(), UnicodeString(u"mq"));
    EXPECT_EQ(p.errors, "");
  }
  {
    // A value option needs one more argument, even with its value attached.
    const Parsed p = parse({"-q", "msmq", "-rQUEUE"});
    EXPECT_EQ(p.options.operation, Operation::None);
    EXPECT_EQ(p.errors, "Invalid number of parameters.\n");
  }
  {
    // The flag as one character, its control characters escaped; a byte
    // that is no character by its value.
    const Parsed p = parse({"-z", "-", "-\xc3\xa9", "-\xc3", "-\xc2\x85x", "-\x01"});
    EXPECT_EQ(p.errors,
              "Invalid flag [z]\nInvalid flag []\nInvalid flag [\xc3\xa9]\nInvalid flag [\\xC3]\n"
              "Invalid flag [\\x85]\nInvalid flag [\\x01]\n");
  }
  {
    // -p sets a peek flag that a later -r keeps; -h cancels an operation
    // before it, one after it wins.
    const Parsed p = parse({"-p", "A", "-h", "-r", "B", "x"});
    EXPECT_EQ(p.options.operation, Operation::Read);
    EXPECT_TRUE(p.options.peek);
    EXPECT_EQ(p.options.queueName, UnicodeString(u"B"));
    EXPECT_EQ(parse({"-r", "B", "-h"}).options.operation, Operation::None);
  }
  {
    const Parsed p = parse({"-i", "SECTION", "-c", "", "x"});
    EXPECT_EQ(p.options.operation, Operation::Section);
    EXPECT_EQ(p.options.section, "SECTION");
    EXPECT_EQ(p.options.count, -1);
  }
  setQueueType(before);
}

}  // namespace
}  // namespace nlx::mirtaq
