/*
 * Maps each product's native error number to one of the sqlcategory codes, then to that category's
 * severity and text. The three public classifiers share one search, classifyByRuns, over a
 * per-product table of inclusive number runs. The first run that holds the number decides the
 * category, and a number that no run holds falls to a fixed category for that product. infoOf then
 * looks the category up in kCategories, so each category's severity and text are kept in one place
 * for all products. sqlSeverityLogLevel turns a severity into the log level used for a handled
 * failure.
 */
#include "access/db/sql_error_info.h"

#include <iterator>

#include "foundation/log.h"

namespace nlx {

namespace {

// One category's severity (2 to 4 in this table) and its display text; the table has one row for
// each sqlcategory constant.
struct CategoryRow {
  int32_t category;
  int32_t severity;
  const char* text;
};

// infoOf scans this table linearly, so row order does not matter, but a category missing here
// yields the empty result (category 0, severity -1, no text).
constexpr CategoryRow kCategories[] = {
    {sqlcategory::UNHANDLED, 4, "Unhandled Database Error"},
    {sqlcategory::CRITICAL, 4, "Critical Database Error"},
    {sqlcategory::MEMORY, 4, "Database Memory Error"},
    {sqlcategory::TABLESPACE_OR_LOG, 4, "Table Space or Log Violation"},
    {sqlcategory::RESOURCE_CONTENTION, 3, "Resource Contention"},
    {sqlcategory::USER_PROCEDURE, 4, "User Defined Procedure or Function Error"},
    {sqlcategory::CONNECTION_FAILURE, 4, "Database Connection Failure"},
    {sqlcategory::CONNECTION_LOST, 3, "Database Connection Lost"},
    {sqlcategory::DEADLOCK, 3, "Deadlock Error"},
    {sqlcategory::PERMISSIONS, 4, "Insufficient Permissions"},
    {sqlcategory::TRANSACTION, 3, "Transaction Error"},
    {sqlcategory::UNIQUE_CONSTRAINT, 2, "Unique Constraint Violation"},
    {sqlcategory::CONSTRAINT, 3, "Constraint Violation"},
    {sqlcategory::SYNTAX, 3, "Syntax Error"},
    {sqlcategory::CURSOR, 3, "Cursor Error"},
    {sqlcategory::DATA_TYPE, 3, "Data Type Error"},
};

// A run of native numbers, both ends included, and its category. A
// product's rows are searched in order and the first that holds the number
// wins: its single numbers come first, then its ranges in their order.
struct NumberRun {
  int32_t first;
  int32_t last;
  int32_t category;
};

// Order decides overlaps. 547 lies in the range {427, 911, 2}, but its single row {547, 547, 100}
// is met first, so it is a constraint violation (100), not critical (2). Ranges overlap too: 245
// is in both {234, 257, 130} and {102, 420, 110}, and the earlier data-type run wins.
constexpr NumberRun kMssqlRuns[] = {
    // Single numbers and short runs.
    {21, 21, 2},
    {210, 210, 130}, {260, 260, 130}, {425, 426, 130}, {515, 515, 130}, {517, 518, 130}, {529, 529, 130},
    {535, 535, 130}, {2736, 2736, 130}, {3245, 3245, 130}, {3606, 3607, 130},
    {229, 230, 70}, {259, 259, 70}, {262, 262, 70}, {1777, 1777, 70}, {2734, 2734, 70}, {2760, 2760, 70},
    {2763, 2764, 70}, {4604, 4604, 70}, {4834, 4834, 70}, {5011, 5011, 70}, {5063, 5063, 70},
    {5065, 5065, 70}, {5828, 5828, 70}, {10024, 10024, 70}, {10028, 10028, 70}, {15247, 15247, 70},
    {506, 507, 110}, {512, 512, 110}, {536, 536, 110}, {542, 542, 110}, {544, 545, 110}, {556, 558, 110},
    {2706, 2706, 110},
    {547, 547, 100}, {551, 551, 100},
    {667, 667, 20}, {1101, 1103, 20}, {1105, 1105, 20}, {1109, 1109, 20}, {1703, 1703, 20}, {1804, 1804, 20},
    {2523, 2523, 20}, {2529, 2529, 20}, {9001, 9002, 20}, {9004, 9004, 20},
    {701, 701, 10}, {708, 708, 10}, {802, 802, 10}, {804, 804, 10}, {809, 809, 10}, {818, 818, 10},
    {1205, 1205, 65},
    {2502, 2502, 50}, {2521, 2521, 50}, {2525, 2525, 50}, {4060, 4064, 50}, {4301, 4301, 50}, {5002, 5002, 50},
    {7413, 7413, 50}, {7415, 7415, 50}, {14415, 14415, 50}, {15015, 15015, 50}, {18450, 18452, 50},
    {2601, 2601, 90}, {2627, 2627, 90},
    {2812, 2812, 40}, {15019, 15019, 40},
    {6001, 6006, 60},
    {6401, 6401, 80}, {15626, 15626, 80},
    // Ranges.
    {427, 911, 2}, {7300, 7403, 2}, {10000, 10025, 2},
    {1201, 1223, 30},
    {913, 953, 50}, {15007, 15010, 50}, {18456, 18485, 50},
    {234, 257, 130}, {291, 299, 130},
    {102, 420, 110}, {1045, 1062, 110}, {10026, 10035, 110},
    {16902, 16999, 120},
};

// The same rule holds for Oracle. 1062 is memory (10) through its single row, although the range
// 900-1069 is syntax (110). 1070 is a connection failure (50) before the range 1070-1399 could
// make it critical (2). Numbers 2 to 16 reach no row.
constexpr NumberRun kOciRuns[] = {
    // Single numbers and short runs.
    {1, 1, 90},
    {54, 54, 30}, {104, 104, 30},
    {60, 60, 65},
    {107, 107, 50}, {1017, 1017, 50}, {1034, 1034, 50}, {1061, 1061, 50}, {1070, 1071, 50}, {1090, 1090, 50},
    {1092, 1092, 50}, {21520, 21521, 50},
    {903, 904, 2}, {942, 942, 2}, {1002, 1002, 2}, {1020, 1022, 2},
    {1004, 1005, 70}, {1015, 1015, 70}, {1032, 1032, 70}, {1035, 1035, 70}, {1039, 1040, 70}, {9911, 9911, 70},
    {1012, 1014, 60}, {1033, 1033, 60}, {1089, 1089, 60}, {1219, 1220, 60}, {3113, 3114, 60}, {3135, 3135, 60},
    {1016, 1016, 120}, {1555, 1555, 120},
    {1019, 1019, 10}, {1037, 1037, 10}, {1043, 1043, 10}, {1062, 1062, 10},
    {1046, 1046, 20}, {1050, 1050, 20}, {1536, 1536, 20}, {1539, 1539, 20},
    {1047, 1047, 40}, {6575, 6576, 40},
    {1086, 1086, 80},
    {1400, 1401, 130}, {1406, 1406, 130}, {1412, 1412, 130}, {1454, 1455, 130}, {1457, 1462, 130},
    {1465, 1465, 130}, {1476, 1476, 130}, {1526, 1526, 130}, {1704, 1704, 130}, {1722, 1722, 130},
    {1768, 1768, 130}, {2017, 2017, 130},
    {1463, 1463, 100}, {2290, 2293, 100},
    // Ranges.
    {3232, 3299, 20},
    {12500, 12699, 50},
    {900, 1069, 110}, {1402, 1499, 110}, {1700, 2000, 110},
    {17, 899, 2}, {1070, 1399, 2}, {1500, 1699, 2},
};

// Carvex codes are negative, and the run {-408, -404} is written low to high so that first is the
// smaller value; -406 falls in it.
constexpr NumberRun kCarvexRuns[] = {
    {-1013, -1013, 50},
    {-911, -911, 65}, {-913, -913, 65},
    {-803, -803, 90},
    {-401, -401, 130}, {-408, -404, 130}, {-410, -410, 130}, {-413, -413, 130},
};

// Returns the default SQLErrorInfo (category 0, severity -1, empty text) when no row matches, for
// example for 0 or 5.
SQLErrorInfo infoOf(int32_t category) {
  SQLErrorInfo info;
  // Categories are unique in kCategories, so the first matching row is the only one, and it fills
  // all three fields.
  for (const CategoryRow& row : kCategories) {
    if (row.category == category) {
      info.category = row.category;
      info.severity = row.severity;
      info.text = row.text;
      break;
    }
  }
  return info;
}

// The array size is a template parameter, so each product table is passed by reference and
// iterated without a separate count.
template <size_t N>
SQLErrorInfo classifyByRuns(int32_t number, const NumberRun (&runs)[N], int32_t otherwise) {
  for (const NumberRun& run : runs) {
    // Both ends are inclusive: the run {4060, 4064} holds 4060 and 4064.
    if (number >= run.first && number <= run.last) return infoOf(run.category);
  }
  // The fallback also goes through infoOf, so it carries that category's severity and text;
  // UNHANDLED gives severity 4.
  return infoOf(otherwise);
}

}  // namespace

SQLErrorInfo sqlCategoryInfo(int32_t category) { return infoOf(category); }

SQLErrorInfo classifyMssqlError(int32_t number) {
  // SQL Server numbers that match no run, including 0 and negatives, become UNHANDLED.
  return classifyByRuns(number, kMssqlRuns, sqlcategory::UNHANDLED);
}

SQLErrorInfo classifyOciError(int32_t number) { return classifyByRuns(number, kOciRuns, sqlcategory::UNHANDLED); }

SQLErrorInfo classifyCarvexError(int32_t sqlCode) {
  // Unlike the other two products, a Carvex code that matches no run, positive or zero included,
  // becomes CRITICAL.
  return classifyByRuns(sqlCode, kCarvexRuns, sqlcategory::CRITICAL);
}

int32_t sqlSeverityLogLevel(int32_t severity) {
  // 4 is the highest severity the category table uses; -1, the severity of an unclassified result,
  // lands in the default branch as NOTE.
  switch (severity) {
    case 0: return loglevel::INFO;
    case 1:
    case 2: return loglevel::WARN;
    case 3: return loglevel::ERR;
    case 4: return loglevel::CRIT;
    default: return loglevel::NOTE;
  }
}

}  // namespace nlx
