/*
 * Table-driven loops check both products' lookups against the expected text, category and
 * severity, and also the category text for message queuing. The rows mix codes found in the tables
 * with codes in gaps or outside them, to pin down the fallbacks. A last test sweeps a span of
 * Lorquin reasons to show the binary search finds every row of the text table.
 */
#include "access/mq/queue_errors.h"

#include <gtest/gtest.h>

#include <string>

namespace nlx {
namespace {

// Copies the pointed-to text into a u16string so that EXPECT_EQ compares characters instead of
// pointer values.
std::u16string text(const char16_t* t) { return std::u16string(t); }

TEST(QueueErrors, MsmqResults) {
  struct Row {
    // Written unsigned so the hex literals read as they do in the table; the loop casts each one
    // to the signed type the functions take.
    uint32_t result;
    const char16_t* text;
    int32_t category;
    int32_t severity;
    const char16_t* categoryText;
  } rows[] = {
      {0xC00E001BU, u"IO timeout", 70, 0, u"Informational"},
      {0xC00E001AU, u"Buffer overflow", 30, 4, u"MQ Send Error"},
      {0xC00E0007U, u"Invalid handle", 60, 0, u"MQ Cursor Error"},
      {0xC00E001EU, u"Illegal format name", 10, 4, u"MQ Connection Failure - illegal formatname"},
      {0xC00E0037U, u"Cound not get account info", 20, 4, u"MQ Insufficient Permissions"},
      {0xC00E0056U, u"Stale handle", 40, 0, u"MQ Receive Error"},
      {0xC00E0069U, u"Remote machine not available", 10, 4, u"MQ Connection Failure"},
      {0xC00E0004U, u"Unknown error", 2, 4, u"MQ Critical Error"},
      {0U, u"Unknown error", 2, 4, u"MQ Critical Error"},
  };
  for (const Row& row : rows) {
    const int32_t result = static_cast<int32_t>(row.result);
    // Tags any failure with the row's result, so a failing row can be told apart from the others.
    SCOPED_TRACE(row.result);
    EXPECT_EQ(text(msmqResultText(result)), text(row.text));
    const QueueFailureClass found = classifyMsmqResult(result);
    EXPECT_EQ(found.category, row.category);
    EXPECT_EQ(found.severity, row.severity);
    EXPECT_EQ(text(found.categoryText), text(row.categoryText));
  }
}

// The rows include reasons with a class but no text (2225, 2123, 2246), one with text but no class
// (2162), and reasons outside both tables (2269, 2001).
TEST(QueueErrors, LorquinReasons) {
  struct Row {
    int32_t reason;
    const char16_t* text;
    int32_t category;
    int32_t severity;
  } rows[] = {
      {2002, u"Application already connected", 70, 0},
      {2033, u"No message available", 70, 0},
      {2225, u"Unknown error", 70, 0},
      {2003, u"Work backed out", 50, 4},
      {2123, u"Unknown error", 50, 4},
      {2059, u"Queue manager not available", 10, 4},
      {2037, u"Queue not open for input", 40, 4},
      {2080, u"Message too large to fit the supplied buffer", 25, 4},
      {2063, u"Security error", 20, 4},
      {2086, u"Unknown object queue manager", 30, 4},
      {2246, u"Unknown error", 60, 0},
      {2162, u"Queue namager stopping", 2, 4},
      {2269, u"Unknown error", 2, 4},
      {2001, u"Unknown error", 2, 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    EXPECT_EQ(text(lorquinReasonText(row.reason)), text(row.text));
    const QueueFailureClass found = classifyLorquinReason(row.reason);
    EXPECT_EQ(found.category, row.category);
    EXPECT_EQ(found.severity, row.severity);
  }
  // 2045 and 2046 are separate rows that carry the same text.
  EXPECT_EQ(text(lorquinReasonText(2045)), text(lorquinReasonText(2046)));
}

// The texts are looked up by binary search: every reason of the table must
// be found, which fails when the table is out of order.
TEST(QueueErrors, EveryLorquinReasonOfTheTableHasItsText) {
  int found = 0;
  // 2000 to 2300 spans every row of the text table, from 2002 to 2162. The table has 89 rows, so
  // any row the binary search misses lowers the count.
  for (int32_t reason = 2000; reason <= 2300; ++reason) {
    if (text(lorquinReasonText(reason)) != u"Unknown error") ++found;
  }
  EXPECT_EQ(found, 89);
}

}  // namespace
}  // namespace nlx
