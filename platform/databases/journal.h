#pragma once
// The stand-ins' journal: when $NLX_DB_JOURNAL names a file, every session
// appends a line per event to it, so that a test can read what the system
// sent to its database. A line is tab-separated:
//
//   pid  product  host  event  [detail  [values]]
//
// event: connect (detail "user=U database=D properties=P"), disconnect,
// begin, commit, rollback, or execute (detail: the statement's text; values:
// the bound values joined by ", ", text in single quotes, NULL for null).
// Tabs, line ends and backslashes in the fields are written as \t, \n, \r
// and \\. Each line is one write to a file opened for appending, so the
// lines of several processes do not mix.

#include <string>
#include <vector>

#include "platform/databases/native_errors.h"

namespace nlx::dbstandin {

class Journal {
 public:
  // A journal of `product`'s session with `host`, into $NLX_DB_JOURNAL as
  // it is set now; writes nothing when it is unset or empty.
  Journal(Product product, std::string host);

  void record(const std::string& event, const std::string& detail = {}, const std::vector<std::string>& values = {});

 private:
  std::string path_;
  std::string prefix_;  // pid, product and host, each followed by a tab
};

// `text` as a journal field: tabs, line ends and backslashes escaped.
std::string journalField(const std::string& text);

}  // namespace nlx::dbstandin
