#pragma once
// The one exception of the queue store: the store's files cannot be used
// (a directory that cannot be created or written, a file that is not a store,
// a lock held too long). The message names the path and, when SQLite gave
// it, SQLite's own error text.

#include <stdexcept>
#include <string>

namespace nlx::queuestore {

class StoreError : public std::runtime_error {
 public:
  enum class Cause {
    Unavailable,  // the directory or the database cannot be used
    InvalidName,  // a manager name that cannot name a store file
  };

  // `sqliteCode` is SQLite's extended result code, 0 when the failure did not come from SQLite.
  StoreError(Cause cause, const std::string& path, const std::string& what, int sqliteCode = 0);

  Cause cause() const { return cause_; }
  // The directory or database file concerned.
  const std::string& path() const { return path_; }
  // SQLite's extended result code, or 0.
  int sqliteCode() const { return sqliteCode_; }

 private:
  Cause cause_;
  std::string path_;
  int sqliteCode_;
};

}  // namespace nlx::queuestore
