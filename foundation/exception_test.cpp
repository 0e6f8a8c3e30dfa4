/*
 * Checks with GoogleTest the placeholder rules of ErrorMessage::format, how severity accumulates
 * over entries and resets on clear, that copies share no entries, and the exact lines, levels and
 * modules each log path produces. Each case catches log output in a CaptureLogger and compares its
 * records and lines with the expected text; tests that reuse one logger empty its records between
 * calls.
 */
#include "foundation/exception.h"

#include <gtest/gtest.h>

#include "foundation/log.h"
#include "foundation/testing/capture_logger.h"
#include "foundation/ucstring.h"

namespace nlx {
namespace {

using Lines = std::vector<std::string>;

// Builds, fills and formats a message in one step, so the exceptions below get entries whose text
// is already set.
ErrorMessage message(const char16_t* id, const char16_t* pattern, std::initializer_list<const char16_t*> args) {
  ErrorMessage m{UnicodeString(id), UnicodeString(pattern)};
  for (const char16_t* a : args) m.arg(UnicodeString(a));
  m.format();
  return m;
}

TEST(ErrorMessageTest, FormatReplacesOneDigitPlaceholders) {
  struct Case {
    const char16_t* pattern;
    std::vector<const char16_t*> args;
    const char16_t* expected;
  };
  // Each case traces one rule of format: a missing argument leaves {1}, inserted text is not
  // rescanned, two digits are no placeholder, an empty argument removes its placeholder, order
  // follows the digit, a pattern under three characters stays as is, and a non-ASCII digit does
  // not match.
  const std::vector<Case> cases = {
      {u"Queue [{0}] on [{1}]", {u"A"}, u"Queue [A] on [{1}]"},
      {u"{0}{0}", {u"{0}"}, u"{0}{0}"},
      {u"{10}", {u"a", u"b", u"c", u"d", u"e", u"f", u"g", u"h", u"i", u"j", u"k"}, u"{10}"},
      {u"{{0}}", {u"x"}, u"{x}"},
      {u"a{0}{1}b", {u"", u"Z"}, u"aZb"},
      {u"{0", {u"x"}, u"{0"},
      {u"{1}{0}", {u"A", u"B"}, u"BA"},
      {u"", {u"x"}, u""},
      {u"{\u0661}", {u"x", u"y"}, u"{\u0661}"},
  };
  for (const Case& c : cases) {
    ErrorMessage m{UnicodeString(u"1000E"), UnicodeString(c.pattern)};
    for (const char16_t* a : c.args) m.arg(UnicodeString(a));
    m.format();
    EXPECT_EQ(m.text, UnicodeString(c.expected)) << toUtf8String(UnicodeString(c.pattern));
  }
}

TEST(NLXExceptionTest, SeverityAccumulatesAndClearResets) {
  NLX_Exception e("", message(u"7312E", u"first", {}), 5, 1);
  EXPECT_EQ(e.getSeverity(), 1);
  e.addEntry("", message(u"7313E", u"second", {}), 0, 3);
  EXPECT_EQ(e.getSeverity(), 3);
  e.addText("", UnicodeString(u"third"), 0, 0);
  EXPECT_EQ(e.getSeverity(), 3);
  EXPECT_EQ(e.entryCount(), 3);
  EXPECT_EQ(e.getCode(0), 5);
  EXPECT_EQ(e.getCode(-1), 0);
  EXPECT_EQ(e.getCode(3), 0);
  EXPECT_STREQ(e.what(), "first");
  EXPECT_EQ(e.entries()[2].message().id, UnicodeString(u"0000E"));

  e.clear();
  EXPECT_EQ(e.getSeverity(), 4);
  EXPECT_EQ(e.entryCount(), 0);
  EXPECT_STREQ(e.what(), "");
  e.addText("", UnicodeString(u"later"), 0, 1);
  // Severity only rises, so after clear() has set 4, a later entry of severity 1 leaves it at 4.
  EXPECT_EQ(e.getSeverity(), 4);
}

TEST(NLXExceptionTest, CopiesAreIndependent) {
  // The arguments are native code 42, statement, error text, entry code 7 and severity 3; clearing
  // the copy shows it shares neither entries nor statement with the original.
  NLXSQL_Exception original("", message(u"9001E", u"bad {0}", {u"row"}), 42, "select 1", "syntax", 7, 3);
  NLXSQL_Exception copy(original);
  copy.clear();
  EXPECT_EQ(copy.entryCount(), 0);
  EXPECT_TRUE(copy.statement().empty());
  EXPECT_EQ(original.entryCount(), 1);
  EXPECT_STREQ(original.what(), "bad row");
  EXPECT_EQ(original.statement(), "select 1");

  NLXMQ_Exception mq("", UnicodeString(u"queue"), 2033, UnicodeString(u"no message"), 9, 2);
  NLXMQ_Exception assigned;
  assigned = mq;
  EXPECT_EQ(assigned.reasonCode(), 2033);
  EXPECT_STREQ(assigned.what(), "queue");
  EXPECT_EQ(assigned.component(), "MQ");
  EXPECT_EQ(assigned.getSeverity(), 2);
  mq.clear();
  // Clearing the source leaves the assigned copy alone, whose entries were rebuilt rather than
  // shared.
  EXPECT_STREQ(assigned.what(), "queue");

  // Slicing into the base class still copies component and log category.
  NLX_Exception base(original);
  EXPECT_EQ(base.component(), "SQL");
  EXPECT_EQ(base.logCategory(), "sql");
}

struct LogCase {
  const char* name;
  bool showOrigin;
  bool detailed;
  Lines expected;
};

TEST(NLXExceptionTest, LogLines) {
  NLX_Exception e("", message(u"7312E", u"first", {}), 5, 4);
  e.addEntry("", message(u"7313E", u"second", {}), 0, 4);
  // With showOrigin and an empty origin each entry line gains one space; the one-line form ignores
  // showOrigin and shows only the first entry with its padded code.
  const LogCase cases[] = {
      {"detailed", false, true, {"CRITICAL ERROR: ", "{", "  [QTA-00005]: first", "  second", "}"}},
      {"detailed with origin", true, true, {"CRITICAL ERROR: ", "{", "   [QTA-00005]: first", "   second", "}"}},
      {"one line", false, false, {"CRITICAL ERROR[QTA-00005]: first"}},
      {"one line ignores origin", true, false, {"CRITICAL ERROR[QTA-00005]: first"}},
  };
  for (const LogCase& c : cases) {
    testing::CaptureLogger logger;
    e.log(e.getSeverity(), c.showOrigin, c.detailed);
    EXPECT_EQ(logger.lines(), c.expected) << c.name;
    ASSERT_EQ(logger.records.size(), 1u);
    EXPECT_EQ(logger.records[0].level, loglevel::CRIT);
    // The base exception's log category is empty, so the record module is empty.
    EXPECT_TRUE(logger.records[0].module.isEmpty());
  }
}

TEST(NLXExceptionTest, LogLineWithCodeZeroAndLevels) {
  struct Case {
    int32_t severity;
    const char* header;
    int32_t level;
  };
  // Code 0 drops the bracketed prefix; severity 9 lies outside the mapped range and gives
  // UNSPECIFIED at the debug level.
  const Case cases[] = {{0, "INFORMATION: abc", loglevel::INFO},
                        {1, "WARNING: abc", loglevel::WARN},
                        {2, "MINOR ERROR: abc", loglevel::ERR},
                        {3, "MAJOR ERROR: abc", loglevel::ERR},
                        {4, "CRITICAL ERROR: abc", loglevel::CRIT},
                        {9, "UNSPECIFIED: abc", loglevel::DBUG}};
  for (const Case& c : cases) {
    testing::CaptureLogger logger;
    NLX_Exception e("", UnicodeString(u"abc"), 0, c.severity);
    e.log(e.getSeverity(), false, false);
    EXPECT_EQ(logger.lines(), Lines{c.header});
    EXPECT_EQ(logger.records.at(0).level, c.level);
  }
}

TEST(NLXExceptionTest, LogWithoutEntriesWritesOnlyTheHeader) {
  NLX_Exception e("", UnicodeString(u"gone"), 5, 2);
  e.clear();
  testing::CaptureLogger logger;
  e.log(e.getSeverity(), true, false);
  e.log(e.getSeverity(), true, true);
  e.logEntries(e.getSeverity(), true);
  // Three calls give two lines: both log forms print the header, and logEntries adds no line for
  // an empty exception; the word is CRITICAL ERROR because clear() set 4.
  EXPECT_EQ(logger.lines(), (Lines{"CRITICAL ERROR: ", "CRITICAL ERROR: "}));
}

TEST(NLXExceptionTest, SubclassLogLines) {
  NLXSQL_Exception sql("", message(u"9001E", u"failed", {}), 942, "select * from T", "no such table", 42, 3);
  NLXSQL_Exception noStatement("", message(u"9001E", u"failed", {}), 942, "", "no such table", 0, 3);
  NLXMQ_Exception mq("", message(u"8001E", u"get failed", {}), 2033, UnicodeString(u"no message"), 3, 2);

  testing::CaptureLogger logger;
  sql.log(sql.getSeverity(), false, true);
  // The header carries the error text, the statement line repeats the prefix, and the detailed
  // entry shows its code with the component.
  EXPECT_EQ(logger.lines(), (Lines{"MAJOR ERROR[SQL-00042]: no such table",
                                   "SQL Statement[SQL-00042]: select * from T", "{",
                                   "  [SQL-00042]: failed", "}"}));
  EXPECT_EQ(logger.records.at(0).module, UnicodeString(u"sql"));

  logger.records.clear();
  noStatement.log(noStatement.getSeverity(), false, false);
  // An empty statement drops its line, and code 0 still prints as padded zeros in the SQL prefix.
  EXPECT_EQ(logger.lines(), Lines{"MAJOR ERROR[SQL-00000]: no such table"});

  logger.records.clear();
  mq.log(mq.getSeverity(), false, true);
  // The header shows the unpadded reason code and the entry its padded code; severity 2 maps to
  // the error level.
  EXPECT_EQ(logger.lines(), (Lines{"MINOR ERROR[MQ-2033]: no message", "{", "  [MQ-00003]: get failed", "}"}));
  EXPECT_EQ(logger.records.at(0).module, UnicodeString(u"mq"));
  EXPECT_EQ(logger.records.at(0).level, loglevel::ERR);
}

TEST(NLXExceptionTest, LogTextAndCodesOutsideFiveDigits) {
  NLX_Exception e("", UnicodeString(u"x"), 123456, 4);
  e.addText("", UnicodeString(u"y"), -5, 4);
  testing::CaptureLogger logger;
  e.logText(1, "[pre]", "t\xc3\xa9xt");
  e.logEntries(4, false);
  // logText(1, ...) prints the stored word CRITICAL ERROR at the warning level; 123456 is wider
  // than five digits and prints whole, and -5 pads to 000-5 with no component, as it is not the
  // first entry.
  EXPECT_EQ(logger.lines(), (Lines{"CRITICAL ERROR[pre]: t\xc3\xa9xt", "{", "  [QTA-123456]: x", "  [000-5]: y", "}"}));
  EXPECT_EQ(logger.records.at(0).level, loglevel::WARN);
}

TEST(NLXExceptionTest, LogExceptionHasComponentLog) {
  NLXLog_Exception e("", UnicodeString(u"cannot open"), 2, 4);
  EXPECT_EQ(e.component(), "LOG");
  // The defaulted copy keeps component LOG.
  NLXLog_Exception copy = e;
  EXPECT_EQ(copy.component(), "LOG");
  EXPECT_STREQ(copy.what(), "cannot open");
}

}  // namespace
}  // namespace nlx
