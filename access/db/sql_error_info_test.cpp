/*
 * Checks the three classifiers against chosen numbers, mostly run edges and numbers where a single
 * row and a range overlap, so a reordered table shows up as a wrong category. It also checks each
 * category's severity and text and the severity-to-log-level mapping.
 */
#include "access/db/sql_error_info.h"

#include <gtest/gtest.h>

#include "foundation/log.h"

namespace nlx {
namespace {

struct Case {
  int32_t number;
  int32_t category;
};

// Takes the classifier as a function pointer so one helper serves all three products; the number
// is streamed into the failure message to show which case failed.
void expectCategories(SQLErrorInfo (*classify)(int32_t), std::initializer_list<Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(classify(c.number).category, c.category) << "number " << c.number;
}

TEST(SqlErrorInfoTest, MssqlNumbersBeforeRangesAndRangesInOrder) {
  // 9003 lies between the single rows 9001-9002 and 9004 and in no range, so it is unhandled; 1224
  // is one past the run 1201-1223; 233 and 258 miss the data-type run 234-257 and fall to syntax
  // 102-420.
  expectCategories(classifyMssqlError, {
      {21, 2}, {210, 130}, {426, 130}, {3607, 130}, {229, 70}, {15247, 70}, {557, 110}, {2706, 110},
      {547, 100}, {551, 100}, {667, 20}, {1102, 20}, {9004, 20}, {9003, 1}, {701, 10}, {818, 10},
      {1205, 65}, {4062, 50}, {18451, 50}, {2601, 90}, {2627, 90}, {2812, 40}, {15019, 40}, {6006, 60},
      {6401, 80}, {15626, 80},
      // Ranges.
      {427, 2}, {911, 2}, {7300, 2}, {7403, 2}, {10025, 2}, {1201, 30}, {1223, 30}, {1224, 1},
      {913, 50}, {953, 50}, {15008, 50}, {18485, 50}, {245, 130}, {234, 130}, {257, 130}, {291, 130},
      {233, 110}, {258, 110}, {300, 110}, {102, 110}, {420, 110}, {1050, 110}, {10030, 110},
      {16902, 120}, {16999, 120},
      // Nothing holds these.
      {421, 1}, {424, 1}, {912, 1}, {0, 1}, {-5, 1}, {101, 1}, {17000, 1}, {99999, 1},
  });
}

// 1072 is past the single run 1070-1071, so it lands in the range 1070-1399 as critical (2); 2 and
// 16 lie below 17, the lowest range start.
TEST(SqlErrorInfoTest, OracleNumbersBeforeRangesAndRangesInOrder) {
  expectCategories(classifyOciError, {
      {1, 90}, {54, 30}, {104, 30}, {60, 65}, {107, 50}, {1071, 50}, {21521, 50}, {903, 2}, {942, 2},
      {1021, 2}, {1005, 70}, {9911, 70}, {1013, 60}, {3135, 60}, {1016, 120}, {1555, 120}, {1062, 10},
      {1539, 20}, {6576, 40}, {1086, 80}, {1400, 130}, {1460, 130}, {2017, 130}, {1463, 100}, {2291, 100},
      // Ranges.
      {3232, 20}, {3299, 20}, {12541, 50}, {12699, 50}, {900, 110}, {1069, 110}, {1402, 110}, {1499, 110},
      {1700, 110}, {2000, 110}, {17, 2}, {899, 2}, {1072, 2}, {1399, 2}, {1500, 2}, {1699, 2},
      // Nothing holds these.
      {2001, 1}, {0, 1}, {16, 1}, {2, 1}, {-1, 1}, {3300, 1},
  });
}

TEST(SqlErrorInfoTest, CarvexCodes) {
  // -409 and -402 lie just outside the run -408 to -404; 0, 100 and the positive 803 match no row
  // and take the CRITICAL fallback.
  expectCategories(classifyCarvexError, {
      {-1013, 50}, {-911, 65}, {-913, 65}, {-803, 90}, {-401, 130}, {-404, 130}, {-408, 130},
      {-410, 130}, {-413, 130}, {-409, 2}, {-402, 2}, {-912, 2}, {0, 2}, {100, 2}, {803, 2},
  });
}

// One SQL Server number per category reaches every row of the category table through the public
// classifier; 1 is in no SQL Server run and so yields UNHANDLED.
TEST(SqlErrorInfoTest, EachCategoryHasItsTextAndSeverity) {
  struct Row {
    int32_t mssqlNumber;
    int32_t category;
    int32_t severity;
    const char* text;
  };
  const Row rows[] = {
      {1, 1, 4, "Unhandled Database Error"},
      {21, 2, 4, "Critical Database Error"},
      {701, 10, 4, "Database Memory Error"},
      {667, 20, 4, "Table Space or Log Violation"},
      {1204, 30, 3, "Resource Contention"},
      {2812, 40, 4, "User Defined Procedure or Function Error"},
      {4060, 50, 4, "Database Connection Failure"},
      {6001, 60, 3, "Database Connection Lost"},
      {1205, 65, 3, "Deadlock Error"},
      {229, 70, 4, "Insufficient Permissions"},
      {6401, 80, 3, "Transaction Error"},
      {2627, 90, 2, "Unique Constraint Violation"},
      {547, 100, 3, "Constraint Violation"},
      {102, 110, 3, "Syntax Error"},
      {16950, 120, 3, "Cursor Error"},
      {245, 130, 3, "Data Type Error"},
  };
  // EXPECT_EQ compares info.text, a std::string, with a const char*, so the texts are compared by
  // content.
  for (const Row& row : rows) {
    const SQLErrorInfo info = classifyMssqlError(row.mssqlNumber);
    EXPECT_EQ(info.category, row.category) << row.mssqlNumber;
    EXPECT_EQ(info.severity, row.severity) << row.mssqlNumber;
    EXPECT_EQ(info.text, row.text) << row.mssqlNumber;
  }
  // Oracle 1 and Carvex -911 confirm that the other products map to the same category rows.
  const SQLErrorInfo oracleUnique = classifyOciError(1);
  EXPECT_EQ(oracleUnique.severity, 2);
  EXPECT_EQ(oracleUnique.text, "Unique Constraint Violation");
  const SQLErrorInfo carvexDeadlock = classifyCarvexError(-911);
  EXPECT_EQ(carvexDeadlock.severity, 3);
  EXPECT_EQ(carvexDeadlock.text, "Deadlock Error");
}

TEST(SqlErrorInfoTest, LogLevelBySeverity) {
  // Each pair is a severity and its expected level; 5 and -1 exercise the default branch.
  const int32_t expected[][2] = {{0, loglevel::INFO}, {1, loglevel::WARN}, {2, loglevel::WARN},
                                 {3, loglevel::ERR},  {4, loglevel::CRIT}, {5, loglevel::NOTE},
                                 {-1, loglevel::NOTE}};
  for (const auto& pair : expected) EXPECT_EQ(sqlSeverityLogLevel(pair[0]), pair[1]) << pair[0];
}

}  // namespace
}  // namespace nlx
