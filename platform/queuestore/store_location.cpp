/*
 * Turns queue manager names into store file names and back, and picks the store directory.
 * fileName wraps encodeName's output in "qm-" and ".db" and enforces a length limit; listManagers
 * undoes this with decodeName, which refuses text encodeName could not have written, so each file
 * maps to one name.
 */
#include "platform/queuestore/store_location.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>

#include "platform/queuestore/store_error.h"

namespace nlx::queuestore {

const char* const kDefaultManagerName = "DEFAULT";

namespace {

// Manager files are "qm-<encoded name>.db"; the Message Queuing file has no
// "qm-" prefix, so that no manager name can produce it.
constexpr std::string_view kManagerPrefix = "qm-";
constexpr std::string_view kDatabaseSuffix = ".db";
constexpr const char* kMessageQueuingFile = "msgq.db";
// Leaves room below the usual limit of 255 bytes for SQLite's "-wal" and "-shm".
constexpr size_t kLongestFileName = 240;

bool keptAsIs(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

// Every byte but letters, digits, ".", "_" and "-" as "%XX" (upper-case hex).
std::string encodeName(const std::string& name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (keptAsIs(c)) {
      encoded += ch;
    } else {
      encoded += '%';
      // High nibble first: '/' (0x2F) becomes "%2F", so the name "a/b" is stored as "qm-a%2Fb.db".
      encoded += kHex[c >> 4];
      encoded += kHex[c & 15];
    }
  }
  return encoded;
}

// Only upper-case digits count, as encodeName writes them, so "%2f" is refused rather than read as
// a second spelling of "%2F".
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The name that encodeName turned into `encoded`; none for text that
// encodeName never produces, so that each file maps to one name only.
std::optional<std::string> decodeName(std::string_view encoded) {
  std::string name;
  for (size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] != '%') {
      if (!keptAsIs(static_cast<unsigned char>(encoded[i]))) return std::nullopt;
      name += encoded[i];
      continue;
    }
    // Fewer than two characters follow the '%', as in a trailing "%4".
    if (encoded.size() - i < 3) return std::nullopt;
    const int high = hexDigit(encoded[i + 1]);
    const int low = hexDigit(encoded[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    const auto c = static_cast<unsigned char>(high * 16 + low);
    // "%41" would decode to "A", which encodeName writes plainly; refusing it keeps "qm-%41.db"
    // from listing a second "A".
    if (keptAsIs(c)) return std::nullopt;
    name += static_cast<char>(c);
    i += 2;
  }
  if (name.empty()) return std::nullopt;
  return name;
}

}  // namespace

StoreAddress StoreAddress::manager(const std::string& name) {
  // An empty name and "DEFAULT" share one address and one file.
  return StoreAddress(false, name.empty() ? kDefaultManagerName : name);
}

StoreAddress StoreAddress::messageQueuing() { return StoreAddress(true, ""); }

std::string StoreAddress::fileName() const {
  if (messageQueuing_) return kMessageQueuingFile;
  std::string file = std::string(kManagerPrefix) + encodeName(managerName_) + std::string(kDatabaseSuffix);
  // Checked after encoding, which can triple a name: 200 '/' give 600 + 6 bytes and are refused,
  // 200 'M' give 206 and pass.
  if (file.size() > kLongestFileName) {
    throw StoreError(StoreError::Cause::InvalidName, "",
                     "queue manager name too long for the queue store (" + std::to_string(managerName_.size()) +
                         " bytes)");
  }
  return file;
}

std::string queueDirectory() {
  const char* dir = std::getenv("NLX_QUEUE_DIR");
  if (dir && *dir) return dir;
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/nlx-queues";
}

std::vector<std::string> listManagers(const std::string& directory) {
  std::vector<std::string> names;
  std::error_code error;
  // With the error_code overloads a missing directory yields an empty list instead of throwing,
  // and a failure mid-scan ends the listing with what was found.
  for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
    const std::string file = it->path().filename().string();
    // Skips "qm-.db" (nothing between prefix and suffix), "msgq.db", and the "-wal" and "-shm"
    // companions.
    if (file.size() <= kManagerPrefix.size() + kDatabaseSuffix.size() || !file.starts_with(kManagerPrefix) ||
        !file.ends_with(kDatabaseSuffix)) {
      continue;
    }
    const std::optional<std::string> name = decodeName(std::string_view(file).substr(
        kManagerPrefix.size(), file.size() - kManagerPrefix.size() - kDatabaseSuffix.size()));
    if (name) names.push_back(*name);
  }
  // Directory order is unspecified; names are sorted by byte value.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace nlx::queuestore
