/*
 * Pins the shared constants table: its size and chosen positions, the exact text of many
 * constants, that empty and repeated constants are distinct valid objects, and that each constant
 * is ASCII and NUL-terminated in its own buffer. The static kReadDuringStaticInit is initialised
 * before main, so comparing it later shows that a read during static initialisation found the
 * table built.
 */
#include "foundation/constants.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/text.h"

namespace nlx {
namespace {

// Read while this file's statics are built: the table must already be there,
// whatever the order in which the program's files are initialised.
const UnicodeString kReadDuringStaticInit = sharedConstants().attrTypeId;

std::string utf8(const UnicodeString& text) { return toUtf8String(text); }

TEST(SharedConstantsTest, TableHoldsEveryConstantInOrder) {
  const SharedConstants& c = sharedConstants();
  // The count is fixed at 375. Adding or removing an entry in constants.def changes this and the
  // index checks below, which pin the first, last and some boundary positions.
  EXPECT_EQ(SharedConstants::kCount, 375u);
  EXPECT_EQ(std::size(SharedConstants::kAll), 375u);
  EXPECT_EQ(utf8(c.*SharedConstants::kAll[0]), "NULL");
  EXPECT_EQ(utf8(c.*SharedConstants::kAll[28]), " ,\t");
  EXPECT_EQ(utf8(c.*SharedConstants::kAll[29]), "0");
  EXPECT_EQ(utf8(c.*SharedConstants::kAll[60]), "y");
  EXPECT_EQ(utf8(c.*SharedConstants::kAll[61]), "&amp;");
  EXPECT_EQ(utf8(c.*SharedConstants::kAll[373]), "SEQUENCE_NAME");
  EXPECT_EQ(utf8(c.*SharedConstants::kAll[374]), "UTF-16LE");
  // Members lie in memory in declaration order, which is the order they are built in.
  for (size_t i = 1; i < SharedConstants::kCount; ++i) {
    // A kAll entry out of declaration order shows as a non-increasing address at that index, which
    // the message reports.
    EXPECT_LT(&(c.*SharedConstants::kAll[i - 1]), &(c.*SharedConstants::kAll[i])) << i;
  }
}

TEST(SharedConstantsTest, ExactTexts) {
  const SharedConstants& c = sharedConstants();
  struct Case {
    const UCString& constant;
    std::u16string expected;
  };
  const Case cases[] = {
      {c.nullWord, u"NULL"},
      {c.blank, u" "},
      {c.emptyText, u""},
      {c.emptyValue, u""},
      {c.dash, u"-"},
      {c.minus, u"-"},
      {c.bar, u"|"},
      {c.commaBlank, u", "},
      {c.blankComma, u" ,"},
      {c.blankCommaTab, std::u16string{u' ', u',', u'\t'}},
      {c.questionMark, u"?"},
      {c.apostrophe, u"'"},
      {c.twoApostrophes, u"''"},
      {c.doubleQuote, u"\""},
      {c.ampersand, u"&"},
      {c.lessThan, u"<"},
      {c.greaterThan, u">"},
      {c.smallLetterN, u"n"},
      {c.entityApos, u"&apos;"},
      {c.quotedI, u"'I'"},
      {c.quotedR, u"'R'"},
      {c.exactMatch, u"EXACT MATCH"},
      {c.commaPlaceholder, u", ?"},
      {c.specialCharacters, u"[]|&+/-*.@$()<> "},
      {c.vowels, u"aeiouAEIOU"},
      {c.attrTypeId, u"ATTR_TYPE_ID"},
      {c.attrLargeData, u"ATTR_LARGE_DATA"},
      {c.mm, u"MM"},
      {c.qtaPrefix, u"QTA__"},
      {c.soaMessageProcessingSucceeded, u"SOA_MESSAGE_PROCESSING_SUCCEEDED"},
      {c.utf16le, u"UTF-16LE"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(k.constant, UnicodeString(k.expected.data(), static_cast<int32_t>(k.expected.size())))
        << utf8(k.constant);
  }
  // The lengths show no character is lost at the ends: blankCommaTab is three units with the tab
  // last, and specialCharacters ends in a blank at index 15.
  EXPECT_EQ(c.blankCommaTab.length(), 3);
  EXPECT_EQ(c.specialCharacters.length(), 16);
  EXPECT_EQ(c.specialCharacters.charAt(15), u' ');
}

TEST(SharedConstantsTest, EmptyConstantsAreValidEmptyTexts) {
  const SharedConstants& c = sharedConstants();
  for (const UCString* empty : {&c.emptyText, &c.emptyValue}) {
    EXPECT_FALSE(empty->isBogus());
    EXPECT_TRUE(empty->isEmpty());
  }
}

TEST(SharedConstantsTest, RepeatedTextsAreEqualCopies) {
  const SharedConstants& c = sharedConstants();
  const std::pair<const UCString*, const UCString*> copies[] = {
      {&c.dash, &c.minus},
      {&c.emptyText, &c.emptyValue},
      {&c.letterF, &c.valueF},
      {&c.letterP, &c.valueP},
      {&c.search, &c.sourceTypeSearch},
      {&c.nameCompareNone, &c.noneValue},
      {&c.event, &c.sourceTypeEvent},
      {&c.actStatusCode, &c.roleAlertsActStatusCode},
  };
  for (const auto& [first, second] : copies) {
    // Distinct addresses with equal texts: each name is its own member, so equal spellings are
    // separate copies.
    EXPECT_NE(first, second);
    EXPECT_EQ(*first, *second) << utf8(*first);
  }
}

TEST(SharedConstantsTest, EveryConstantIsTerminatedAsciiText) {
  const SharedConstants& c = sharedConstants();
  for (const auto member : SharedConstants::kAll) {
    const UCString& constant = c.*member;
    EXPECT_FALSE(constant.isBogus());
    EXPECT_TRUE(isAllAscii(constant)) << utf8(constant);
    const UChar* buffer = constant.getBuffer();
    ASSERT_NE(buffer, nullptr) << utf8(constant);
    // Length below capacity proves there is room for the terminator, which is then read directly
    // from the buffer.
    ASSERT_LT(constant.length(), constant.getCapacity()) << utf8(constant);
    EXPECT_EQ(buffer[constant.length()], 0) << utf8(constant);
    // The terminated buffer is the constant's own: nothing is copied.
    EXPECT_EQ(terminatedText(constant), buffer) << utf8(constant);
  }
}

TEST(SharedConstantsTest, CopiesLeaveTheConstantsBufferAlone) {
  const UCString& constant = sharedConstants().soaMessageProcessingSucceeded;
  const UChar* before = constant.getBuffer();
  const UnicodeString copy(constant);
  // Building a copy reads the constant, yet its buffer address is unchanged, so terminatedText
  // still returns the constant's own storage.
  EXPECT_EQ(terminatedText(constant), before);
  EXPECT_EQ(constant.getBuffer(), before);
  EXPECT_EQ(copy, constant);
}

TEST(SharedConstantsTest, BuiltOnceBeforeMain) {
  // Both calls return the same object, the function-local static.
  EXPECT_EQ(&sharedConstants(), &sharedConstants());
  EXPECT_EQ(kReadDuringStaticInit, UnicodeString(u"ATTR_TYPE_ID"));
}

}  // namespace
}  // namespace nlx
