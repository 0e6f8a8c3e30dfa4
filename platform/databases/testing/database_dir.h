#pragma once
// A fresh database directory and journal for one test, named in NLX_DB_DIR
// and NLX_DB_JOURNAL while the object lives (so that programs and child
// processes started by the test use them too), and removed at the end.

#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/testing/temp_dir.h"

namespace nlx::dbstandin::testing {

class DatabaseDir {
 public:
  DatabaseDir() {
    path_ = dir_.file("databases");
    journal_ = dir_.file("journal.txt");
    set("NLX_DB_DIR", path_);
    set("NLX_DB_JOURNAL", journal_);
  }
  ~DatabaseDir() {
    for (const auto& [name, old] : old_) {
      if (old) {
        ::setenv(name.c_str(), old->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  DatabaseDir(const DatabaseDir&) = delete;
  DatabaseDir& operator=(const DatabaseDir&) = delete;

  // Sets environment variable `name` until the end of the test.
  void set(const std::string& name, const std::string& value) {
    if (old_.find(name) == old_.end()) {
      const char* old = std::getenv(name.c_str());
      old_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    }
    ::setenv(name.c_str(), value.c_str(), 1);
  }

  // The database directory (not created until a database opens it).
  const std::string& path() const { return path_; }
  // The file of host `host`'s database.
  std::string file(const std::string& host) const { return path_ + "/" + host + ".db"; }
  const std::string& journal() const { return journal_; }
  // The temporary directory that holds both, for other files of the test.
  const nlx::testing::TempDir& parent() const { return dir_; }

  // The journal's lines without their first three fields (pid, product,
  // host): "event" or "event<TAB>detail[<TAB>values]".
  std::vector<std::string> events() const {
    std::vector<std::string> lines;
    std::istringstream in(nlx::testing::readFile(journal_));
    for (std::string line; std::getline(in, line);) {
      std::size_t at = 0;
      for (int field = 0; field < 3 && at != std::string::npos; ++field) {
        at = line.find('\t', at);
        if (at != std::string::npos) ++at;
      }
      lines.push_back(at == std::string::npos ? line : line.substr(at));
    }
    return lines;
  }

 private:
  nlx::testing::TempDir dir_;
  std::string path_;
  std::string journal_;
  std::map<std::string, std::optional<std::string>> old_;
};

}  // namespace nlx::dbstandin::testing
