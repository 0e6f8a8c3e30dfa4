#pragma once
// Damages a closed queue store file the way a stray write does: the first
// page of its messages table is overwritten with the faults table's empty
// page. SQLite then reads the messages table as empty without an error,
// while every queue's depth still counts its messages.

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "foundation/testing/temp_dir.h"

namespace nlx::queuestore::testing {

inline void hideMessages(const std::string& storeFile) {
  int64_t pageSize = 0, messagesPage = 0, emptyPage = 0;
  sqlite3* db = nullptr;
  if (sqlite3_open(storeFile.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot open " + storeFile);
  sqlite3_stmt* q = nullptr;
  const int prepared = sqlite3_prepare_v2(db,
                                          "SELECT (SELECT page_size FROM pragma_page_size),"
                                          " (SELECT rootpage FROM sqlite_schema WHERE name = 'messages'),"
                                          " (SELECT rootpage FROM sqlite_schema WHERE name = 'faults')",
                                          -1, &q, nullptr);
  if (prepared == SQLITE_OK && sqlite3_step(q) == SQLITE_ROW) {
    pageSize = sqlite3_column_int64(q, 0);
    messagesPage = sqlite3_column_int64(q, 1);
    emptyPage = sqlite3_column_int64(q, 2);
  }
  sqlite3_finalize(q);
  // Everything into the file itself, so that the overwritten page is the one read.
  const int checkpointed = sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  if (pageSize <= 0 || messagesPage <= 0 || emptyPage <= 0 || checkpointed != SQLITE_OK) {
    throw std::runtime_error("not a queue store: " + storeFile);
  }
  std::string file = nlx::testing::readFile(storeFile);
  if (file.size() < static_cast<size_t>(std::max(messagesPage, emptyPage) * pageSize)) {
    throw std::runtime_error("queue store shorter than its pages: " + storeFile);
  }
  file.replace((messagesPage - 1) * pageSize, pageSize, file.substr((emptyPage - 1) * pageSize, pageSize));
  nlx::testing::writeFile(storeFile, file);
}

}  // namespace nlx::queuestore::testing
