#pragma once
// The identity of an input file as the count file records it beside a count:
// the file's device and inode, and a hash of the lines that the count covers.
// A file put in place of the input under the same name has another inode; a
// file rewritten in place (cp other in.txt keeps the inode) has other lines.
// Either way a restart must not skip lines of a file that it never read.
//
// On the count line the identity follows the count after one blank as
// "device:inode:hash" (decimal, decimal, 16 hexadecimal digits), so that a
// reader that takes only the number a count line begins with still reads it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nlx {

struct InputIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  // chainLineHash over the lines the count covers, from 0.
  uint64_t linesHash = 0;

  bool operator==(const InputIdentity&) const = default;
};

// The hash of the lines before (`previous`, 0 before the first line) followed
// by `line`, its bytes without the line feed. Fixed on every platform: it is
// stored on disk. Reads eight bytes a step, and allocates nothing.
uint64_t chainLineHash(uint64_t previous, std::string_view line);

// "device:inode:hash" as the count line carries it.
std::string formatIdentity(const InputIdentity& identity);
// The identity in `text` when it is exactly of the form formatIdentity
// writes; nothing otherwise.
std::optional<InputIdentity> parseIdentity(std::string_view text);

}  // namespace nlx
