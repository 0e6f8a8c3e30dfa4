#include "platform/databases/journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace nlx::dbstandin {

std::string journalField(const std::string& text) {
  std::string field;
  for (const char c : text) {
    switch (c) {
      case '\t': field += "\\t"; break;
      case '\n': field += "\\n"; break;
      case '\r': field += "\\r"; break;
      case '\\': field += "\\\\"; break;
      default: field += c;
    }
  }
  return field;
}

Journal::Journal(Product product, std::string host) {
  const char* path = std::getenv("NLX_DB_JOURNAL");
  if (path != nullptr) path_ = path;
  prefix_ = std::to_string(::getpid()) + "\t" + productName(product) + "\t" + journalField(host) + "\t";
}

void Journal::record(const std::string& event, const std::string& detail, const std::vector<std::string>& values) {
  if (path_.empty()) return;
  std::string line = prefix_ + event;
  // Appended piece by piece: a literal put in front of a temporary string
  // draws a false -Wrestrict from GCC 12 at -O3.
  if (!detail.empty() || !values.empty()) {
    line += '\t';
    line += journalField(detail);
  }
  if (!values.empty()) {
    line += '\t';
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) line += ", ";
      line += journalField(values[i]);
    }
  }
  line += "\n";
  const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;  // a journal that cannot be written must not fail the database
  const ssize_t written = ::write(fd, line.data(), line.size());
  static_cast<void>(written);
  ::close(fd);
}

}  // namespace nlx::dbstandin
