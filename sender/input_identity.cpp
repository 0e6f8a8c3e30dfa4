#include "sender/input_identity.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace nlx {

namespace {

constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ULL;
// Mixed in before each line, so that an empty line changes the hash too.
constexpr uint64_t kLineSeed = 0x243F6A8885A308D3ULL;

// Eight bytes as a little-endian number, whatever the host's byte order.
uint64_t loadLittleEndian(const char* bytes) {
  uint64_t value = 0;
  std::memcpy(&value, bytes, sizeof value);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  value = __builtin_bswap64(value);
#endif
  return value;
}

uint64_t step(uint64_t hash, uint64_t word) {
  hash = (hash ^ word) * kMultiplier;
  return hash ^ (hash >> 29);
}

// Reads a decimal or hexadecimal number that fills `text` exactly.
bool readNumber(std::string_view text, int base, uint64_t& value) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

uint64_t chainLineHash(uint64_t previous, std::string_view line) {
  // The length goes in first, so that where one line ends and the next
  // begins is part of the hash.
  uint64_t hash = step(previous ^ kLineSeed, line.size());
  size_t at = 0;
  for (; at + 8 <= line.size(); at += 8) hash = step(hash, loadLittleEndian(line.data() + at));
  if (at < line.size()) {
    char tail[8] = {};
    std::memcpy(tail, line.data() + at, line.size() - at);
    hash = step(hash, loadLittleEndian(tail));
  }
  hash ^= hash >> 32;
  hash *= kMultiplier;
  return hash ^ (hash >> 32);
}

std::string formatIdentity(const InputIdentity& identity) {
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(identity.linesHash));
  return std::to_string(identity.device) + ":" + std::to_string(identity.inode) + ":" + hash;
}

std::optional<InputIdentity> parseIdentity(std::string_view text) {
  const size_t first = text.find(':');
  const size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string_view hash = text.substr(second + 1);
  InputIdentity identity;
  if (!readNumber(text.substr(0, first), 10, identity.device) ||
      !readNumber(text.substr(first + 1, second - first - 1), 10, identity.inode) || hash.size() != 16 ||
      !readNumber(hash, 16, identity.linesHash)) {
    return std::nullopt;
  }
  return identity;
}

}  // namespace nlx
