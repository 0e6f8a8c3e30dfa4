/*
 * Keeps the fixed answers in NLXSTANDIN_ANSWERS, one row per name. setAnswer writes a row, and
 * readAnswer prefers that row and otherwise falls back to defaultAnswer, which gives nothing for
 * names other than the three constants.
 */
#include "platform/databases/answer_table.h"

namespace nlx::dbstandin {

std::optional<std::string> defaultAnswer(const std::string& name) {
  if (name == kVersionAnswer) return "Microsoft SQL Server 2008 (SP4) - 10.0.6000.29 (X64) on a stand-in over SQLite";
  if (name == kCharacterSetAnswer) return "AL32UTF8";
  if (name == kNationalCharacterSetAnswer) return "AL16UTF16";
  return std::nullopt;
}

std::optional<std::string> readAnswer(SqliteConnection& connection, const std::string& name) {
  SqliteStatement query = connection.prepare("SELECT VALUE FROM NLXSTANDIN_ANSWERS WHERE NAME = ?");
  query.bind(1, name);
  if (query.step()) return query.text(0);
  return defaultAnswer(name);
}

void setAnswer(SqliteConnection& connection, const std::string& name, const std::string& value) {
  // NAME is the primary key, so setting a name again replaces its row.
  SqliteStatement update = connection.prepare("INSERT OR REPLACE INTO NLXSTANDIN_ANSWERS (NAME, VALUE) VALUES (?, ?)");
  update.bind(1, name);
  update.bind(2, value);
  update.step();
}

}  // namespace nlx::dbstandin
