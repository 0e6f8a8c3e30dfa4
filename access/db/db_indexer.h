#pragma once
// The process-wide table of the connected schema's indexes: for every table
// its indexes, for every index its columns in key order. The first
// connection of the process fills it; the others wait until it is ready.
// States: 0 not filled, 1 being filled, 2 ready. A connection that fails
// while filling leaves it at 1, so the others give up after their wait.

#include <atomic>
#include <cstdint>
#include <map>
#include <vector>

#include <unicode/unistr.h>

namespace nlx {

using icu::UnicodeString;

class DBIndexer {
 public:
  // Index name to its columns, in the order they were added.
  using TableIndexes = std::map<UnicodeString, std::vector<UnicodeString>>;
  using Indexes = std::map<UnicodeString, TableIndexes>;
  // Pauses the calling thread for the given milliseconds.
  using Sleeper = void (*)(int32_t milliseconds);

  static constexpr int32_t kMaxPolls = 100;
  static constexpr int32_t kPollIntervalMs = 100;

  // The process's table, made on first use and destroyed at exit.
  static DBIndexer& instance();

  // Not filled. Programs use instance(); tests may build their own.
  DBIndexer() = default;
  DBIndexer(const DBIndexer&) = delete;
  DBIndexer& operator=(const DBIndexer&) = delete;

  // From state 0 to 1, answering true: the caller must fill the table. Of
  // callers on any threads, exactly one gets true. False in any other state.
  bool beginInit();
  // From state 1 to 2, answering true; false in any other state.
  bool finishInit();
  bool isReady() const;
  // Appends `column` to index `index` of table `table`. Only the caller
  // that began the filling calls it, before finishInit().
  void add(const UnicodeString& table, const UnicodeString& index, const UnicodeString& column);

  // Returns once the table is ready, polling up to 100 times 100 ms apart;
  // throws NLXSQL_Exception "Difficulties initializing index query
  // structure." (999999, code 999, severity 4) when it is still not ready.
  void waitUntilReady() const;

  // The table; read it only once isReady() answered true.
  const Indexes& indexes() const { return indexes_; }

  // Replaces the pause of waitUntilReady() for every table; null restores
  // the real one. Tests set it before the code under test runs.
  static void setSleeper(Sleeper sleeper);
  // Empties the table and returns it to state 0, for tests that fill it again.
  void resetForTests();

 private:
  Indexes indexes_;
  std::atomic<int32_t> state_{0};
};

}  // namespace nlx
