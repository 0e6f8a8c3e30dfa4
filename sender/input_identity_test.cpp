#include "sender/input_identity.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace nlx {
namespace {

uint64_t hashOf(const std::vector<std::string>& lines) {
  uint64_t hash = 0;
  for (const std::string& line : lines) hash = chainLineHash(hash, line);
  return hash;
}

// Inputs that differ in any way that a rewrite could bring give other hashes:
// a byte, the order of lines, where a line ends, an empty line more, a byte
// in the tail of a line that is not a whole number of eight-byte steps.
TEST(InputIdentityTest, HashTellsLinesApart) {
  const std::vector<std::vector<std::string>> inputs = {
      {},
      {""},
      {"", ""},
      {"<A/>"},
      {"<B/>"},
      {"<A/>", "<B/>"},
      {"<B/>", "<A/>"},
      {"<A/><B/>"},
      {"<A/>", "", "<B/>"},
      {"0123456789abcdef"},
      {"0123456789abcdeg"},
      {"0123456789abcdef0"},
      {std::string("\0", 1)},
      {std::string("\0\0", 2)},
  };
  std::set<uint64_t> hashes;
  for (const auto& lines : inputs) hashes.insert(hashOf(lines));
  EXPECT_EQ(hashes.size(), inputs.size());
  // The value is stored on disk: it must not change between builds or hosts.
  EXPECT_EQ(hashOf({"<A/>", "0123456789abcdef0"}), 0xe639ffa152a4fce8ULL);
}

TEST(InputIdentityTest, ParsesOnlyWhatItWrites) {
  const InputIdentity identity{2049, 1234567, 0x0123456789abcdefULL};
  EXPECT_EQ(formatIdentity(identity), "2049:1234567:0123456789abcdef");
  EXPECT_EQ(parseIdentity(formatIdentity(identity)), identity);
  const InputIdentity largest{UINT64_MAX, UINT64_MAX, UINT64_MAX};
  EXPECT_EQ(parseIdentity(formatIdentity(largest)), largest);
  const char* hostile[] = {
      "",
      "2049:1234567",
      "2049:1234567:0123456789abcde",    // 15 digits
      "2049:1234567:0123456789abcdef0",  // 17 digits
      "2049:1234567:0123456789abcdeg",
      "2049::0123456789abcdef",
      ":1:0123456789abcdef",
      "-1:1:0123456789abcdef",
      "+1:1:0123456789abcdef",
      "1:1:0123456789abcdef:",
      "1:1:0123456789abcdef tail",
      " 1:1:0123456789abcdef",
      "18446744073709551616:1:0123456789abcdef",  // 2^64
      "tail",
  };
  for (const char* text : hostile) EXPECT_FALSE(parseIdentity(text)) << text;
}

}  // namespace
}  // namespace nlx
