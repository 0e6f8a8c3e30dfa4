#pragma once
// Writes the table SYSTEM_PARAM into a database stand-in's file, as an
// administrator would with any SQLite client, for tests of the
// configuration load.

#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace nlx::plugin::testing {

struct SystemParamRow {
  const char* group;
  const char* code;
  const char* currentValue;  // null: NULL
  const char* dataType;
};

// Creates the SQLite file `path` (and its directory) when missing and the
// table SYSTEM_PARAM in it holding `rows`.
inline void writeSystemParam(const std::string& path, const std::vector<SystemParamRow>& rows) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    throw std::runtime_error("cannot open " + path);
  }
  const auto run = [&](const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
      const std::string message = sqlite3_errmsg(db);
      sqlite3_close(db);
      throw std::runtime_error(message);
    }
  };
  run("CREATE TABLE SYSTEM_PARAM (PARAM_GROUP VARCHAR(64), PARAM_CODE VARCHAR(64), CURRENT_VALUE VARCHAR(255), "
      "DEFAULT_VALUE VARCHAR(255), DATA_TYPE VARCHAR(16))");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO SYSTEM_PARAM VALUES (?, ?, ?, 'unused', ?)", -1, &insert, nullptr);
  for (const SystemParamRow& row : rows) {
    sqlite3_bind_text(insert, 1, row.group, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, row.code, -1, SQLITE_TRANSIENT);
    if (row.currentValue != nullptr) {
      sqlite3_bind_text(insert, 3, row.currentValue, -1, SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_null(insert, 3);
    }
    sqlite3_bind_text(insert, 4, row.dataType, -1, SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
}

}  // namespace nlx::plugin::testing
