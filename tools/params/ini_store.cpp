#include "tools/params/ini_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "foundation/exception.h"
#include "foundation/text.h"
#include "tools/params/store_settings.h"

namespace nlx {

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

NLX_Exception fileError(const char* id, const char* pattern, const std::string& path) {
  return makeException(UnicodeString(id), UnicodeString(pattern), {UCString(path)}, 0, 4);
}

// The regular file at `path` opened for reading, or null. Anything else (a
// folder, a device, a FIFO) is refused: read as an ini file it would give
// nothing, or never end. The open does not wait for a FIFO's writer.
File openRegularFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, "r");
  if (file == nullptr) ::close(fd);
  return File(file);
}

enum class LineRead { Line, TooLong, End, Failed };

// Reads the next line of `file` into `line`, without its line feed. A line
// of more than kMaxLineBytes bytes is read to its end, its bytes dropped as
// they come, and answers TooLong. End when nothing is left, Failed when a
// read fails; a last line without a line feed is a line too.
LineRead readLine(std::FILE* file, std::string& line) {
  line.clear();
  bool tooLong = false;
  int c = std::getc(file);
  if (c == EOF) return std::ferror(file) ? LineRead::Failed : LineRead::End;
  for (; c != EOF && c != '\n'; c = std::getc(file)) {
    if (tooLong) continue;
    if (line.size() == CZMBParameterINIStore::kMaxLineBytes) {
      tooLong = true;
      line.clear();
      continue;
    }
    line.push_back(static_cast<char>(c));
  }
  if (std::ferror(file)) return LineRead::Failed;
  return tooLong ? LineRead::TooLong : LineRead::Line;
}

}  // namespace

CZMBParameterINIStore::CZMBParameterINIStore(const char* iniPath, const UnicodeString& section,
                                             const ZMBParameterDefinition* definitions, uint16_t count) {
  if (iniPath != nullptr) {
    iniPath_ = iniPath;
  } else {
    getConfigFileName(iniPath_);
  }
  // Here rather than in the base: the load it may call must be this store's.
  defineParameters(section, definitions, count);
}

void CZMBParameterINIStore::load() {
  File file = openRegularFile(iniPath_);
  if (!file) throw fileError("9113E", "Failed to open ini file for reading [{0}]", iniPath_);
  struct Pair {
    UnicodeString section, key, value;
  };
  // Stored only once the whole file has been read: a read that fails part
  // way leaves the store as it was.
  std::vector<Pair> pairs;
  UCString section;
  std::string bytes;
  for (;;) {
    const LineRead read = readLine(file.get(), bytes);
    if (read == LineRead::End) break;
    if (read == LineRead::Failed) throw fileError("9113E", "Failed to open ini file for reading [{0}]", iniPath_);
    if (read == LineRead::TooLong) continue;
    UnicodeString line = UCString(bytes.data(), static_cast<int32_t>(bytes.size()));
    line.trim();
    if (line.isEmpty() || line.charAt(0) == u'#') continue;
    if (line.charAt(0) == u'[') {
      // Between the first and the last character, whatever the last one is.
      section = UnicodeString(line, 1, line.length() > 2 ? line.length() - 2 : 0);
      continue;
    }
    const int32_t equals = line.indexOf(u'=');
    if (equals < 0) continue;
    UnicodeString key(line, 0, equals);
    UnicodeString value(line, equals + 1);
    key.trim();
    value.trim();
    pairs.push_back({section, key, value});
  }
  for (const Pair& pair : pairs) setParameter(pair.section, pair.key, pair.value, true);
}

void CZMBParameterINIStore::save() {
  File file(std::fopen(iniPath_.c_str(), "w+"));
  if (!file) throw fileError("9112E", "Failed to open ini file for writing [{0}]", iniPath_);
  UnicodeString previousSection;
  for (const auto& [key, record] : parameters()) {
    const int32_t colon = key.indexOf(u':');
    const UnicodeString section = colon >= 0 ? UnicodeString(key, 0, colon) : UnicodeString();
    const UnicodeString name = colon >= 0 ? UnicodeString(key, colon + 1) : UnicodeString(key);
    if (section != previousSection) {
      std::string header = "[";
      header.append(toStdString(section)).append("]\n");
      std::fwrite(header.data(), 1, header.size(), file.get());
    }
    previousSection = section;
    std::string line = toStdString(name);
    line.append("=").append(toStdString(record.effectiveText())).append("\n");
    std::fwrite(line.data(), 1, line.size(), file.get());
  }
}

}  // namespace nlx
