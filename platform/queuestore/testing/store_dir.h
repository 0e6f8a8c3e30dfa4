#pragma once
// A fresh queue store directory for one test, named in NLX_QUEUE_DIR while
// the object lives (so that programs started by the test use it too), and
// removed with everything in it at the end.

#include <cstdlib>
#include <optional>
#include <string>

#include "foundation/testing/temp_dir.h"

namespace nlx::queuestore::testing {

class StoreDir {
 public:
  StoreDir() {
    if (const char* old = std::getenv("NLX_QUEUE_DIR")) old_ = old;
    path_ = dir_.file("queues");
    ::setenv("NLX_QUEUE_DIR", path_.c_str(), 1);
  }
  ~StoreDir() {
    if (old_) {
      ::setenv("NLX_QUEUE_DIR", old_->c_str(), 1);
    } else {
      ::unsetenv("NLX_QUEUE_DIR");
    }
  }
  StoreDir(const StoreDir&) = delete;
  StoreDir& operator=(const StoreDir&) = delete;

  // The store directory (not created until a store opens it).
  const std::string& path() const { return path_; }
  // The temporary directory that holds it, for other files of the test.
  const nlx::testing::TempDir& parent() const { return dir_; }

 private:
  nlx::testing::TempDir dir_;
  std::string path_;
  std::optional<std::string> old_;
};

}  // namespace nlx::queuestore::testing
