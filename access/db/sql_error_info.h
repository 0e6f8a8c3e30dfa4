#pragma once
// What a database product's native error number means to the system: one of
// sixteen categories shared by the three products, with a severity and a
// description. A failure of severity 3 or more is raised to the caller; one
// of 2 or less (a unique-key violation) is only logged and answered.

#include <cstdint>
#include <string>

namespace nlx {

namespace sqlcategory {
inline constexpr int32_t UNHANDLED = 1;
inline constexpr int32_t CRITICAL = 2;
inline constexpr int32_t MEMORY = 10;
inline constexpr int32_t TABLESPACE_OR_LOG = 20;
inline constexpr int32_t RESOURCE_CONTENTION = 30;
inline constexpr int32_t USER_PROCEDURE = 40;
inline constexpr int32_t CONNECTION_FAILURE = 50;
inline constexpr int32_t CONNECTION_LOST = 60;
inline constexpr int32_t DEADLOCK = 65;
inline constexpr int32_t PERMISSIONS = 70;
inline constexpr int32_t TRANSACTION = 80;
inline constexpr int32_t UNIQUE_CONSTRAINT = 90;
inline constexpr int32_t CONSTRAINT = 100;
inline constexpr int32_t SYNTAX = 110;
inline constexpr int32_t CURSOR = 120;
inline constexpr int32_t DATA_TYPE = 130;
}  // namespace sqlcategory

// The result of a classification. Before one: category 0, severity -1, no text.
struct SQLErrorInfo {
  int32_t category = 0;
  int32_t severity = -1;
  std::string text;
};

// The category, severity and text of a SQL Server error number; any number
// outside its tables (0 and negative ones too) is category 1.
SQLErrorInfo classifyMssqlError(int32_t number);
// The same for an Oracle error number without its prefix; category 1 outside
// its tables.
SQLErrorInfo classifyOciError(int32_t number);
// The same for a Carvex SQL code (negative for errors); category 2 outside
// its table.
SQLErrorInfo classifyCarvexError(int32_t sqlCode);

// The severity and text of `category` (one of sqlcategory); category 0,
// severity -1 and no text for any other number.
SQLErrorInfo sqlCategoryInfo(int32_t category);

// The log level of a handled failure: 0 INFO, 1 and 2 WARN, 3 ERR, 4 CRIT,
// any other value NOTE.
int32_t sqlSeverityLogLevel(int32_t severity);

}  // namespace nlx
