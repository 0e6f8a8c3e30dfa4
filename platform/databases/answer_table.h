#pragma once
// The answers the stand-ins give to the products' fixed inquiries (the
// server's version text, the database's character sets), kept in the
// database file so that a test or standinctl can change them for every
// process. An answer not set has the product's default.

#include <optional>
#include <string>

#include "platform/databases/sqlite_connection.h"

namespace nlx::dbstandin {

// Names of the answers.
inline constexpr const char* kVersionAnswer = "VERSION";
inline constexpr const char* kCharacterSetAnswer = "NLS_CHARACTERSET";
inline constexpr const char* kNationalCharacterSetAnswer = "NLS_NCHAR_CHARACTERSET";

// The default of answer `name`: a version text of a supported server, the
// character sets of a database that takes every character; nothing for
// other names.
std::optional<std::string> defaultAnswer(const std::string& name);

// The answer `name` set in the database, else its default; nothing when
// neither exists.
std::optional<std::string> readAnswer(SqliteConnection& connection, const std::string& name);

// Sets answer `name` for every connection from now on.
void setAnswer(SqliteConnection& connection, const std::string& name, const std::string& value);

}  // namespace nlx::dbstandin
