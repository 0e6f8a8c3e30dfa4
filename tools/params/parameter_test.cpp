/*
 * Table-driven checks of the parameter helpers. They cover how type names map to codes and back,
 * and how a definition row fills a parameter record. They also cover how copy construction differs
 * from assignment, how section and name form a key, and how the parameter map orders and finds
 * keys.
 */
#include "tools/params/parameter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nlx {
namespace {

TEST(ParameterTypeTest, NamesAndCodes) {
  struct Case {
    const char16_t* name;
    int type;
  };
  // Matching ignores letter case but not spacing or length. "integer" and "Boolean" match, while
  // "INT", "BOOLEAN " with its trailing space, "date" and empty text all fall back to STRING.
  const Case cases[] = {
      {u"STRING", parametertype::STRING},   {u"integer", parametertype::INTEGER},
      {u"Boolean", parametertype::BOOLEAN}, {u"INT", parametertype::STRING},
      {u"BOOLEAN ", parametertype::STRING}, {u"", parametertype::STRING},
      {u"date", parametertype::STRING},
  };
  for (const Case& c : cases) {
    // The streamed length tells apart failing cases whose names look alike, such as the empty name
    // or the one with a trailing space.
    EXPECT_EQ(parameterTypeFromName(UnicodeString(c.name)), c.type) << std::u16string(c.name).size();
  }
  EXPECT_EQ(parameterTypeName(parametertype::STRING), UnicodeString(u"STRING"));
  EXPECT_EQ(parameterTypeName(parametertype::INTEGER), UnicodeString(u"INTEGER"));
  EXPECT_EQ(parameterTypeName(parametertype::BOOLEAN), UnicodeString(u"BOOLEAN"));
  // Any code outside the three named types, above or below, gets the same fallback name.
  EXPECT_EQ(parameterTypeName(3), UnicodeString(u"UNKNOWN TYPE"));
  EXPECT_EQ(parameterTypeName(-1), UnicodeString(u"UNKNOWN TYPE"));
}

TEST(ZMBParameterTest, RecordOfADefinitionRow) {
  // The seven columns are, in order: section, name, type name, description, default, required flag
  // and internal flag. Here "Y" sets required and "n" leaves internal unset.
  const ZMBParameterDefinition row = {"MM", "CIRCARANGETYPE", "integer", "range type", "2", "Y", "n"};
  const ZMBParameter record(row);
  EXPECT_EQ(record.section, UnicodeString(u"MM"));
  EXPECT_EQ(record.name, UnicodeString(u"CIRCARANGETYPE"));
  EXPECT_EQ(record.description, UnicodeString(u"range type"));
  EXPECT_EQ(record.defaultValue, UnicodeString(u"2"));
  EXPECT_EQ(record.programmedType, parametertype::INTEGER);
  EXPECT_EQ(record.storeType, parametertype::INTEGER);
  EXPECT_TRUE(record.value.isEmpty());
  // A record fresh from a row is touched and holds no value, so effectiveText falls back to the
  // default "2".
  EXPECT_TRUE(record.touched);
  EXPECT_FALSE(record.hasValue);
  EXPECT_TRUE(record.definedByProgram);
  EXPECT_TRUE(record.required);
  EXPECT_FALSE(record.internal);
  EXPECT_EQ(record.effectiveText(), UnicodeString(u"2"));
}

TEST(ZMBParameterTest, OnlyExactlyYesLetterSetsAFlag) {
  struct Case {
    const char* text;
    bool set;
  };
  // Only the single letter Y, in either case, sets a flag. Text is not trimmed, so "Y " and " Y"
  // fail, as do "yes" and "1".
  const Case cases[] = {{"Y", true}, {"y", true}, {"yes", false}, {"YES", false}, {"Y ", false},
                        {" Y", false}, {"N", false}, {"", false}, {"1", false}};
  for (const Case& c : cases) {
    // The same text goes once into the required column and once into the internal column, so one
    // table checks both flags.
    const ZMBParameter required(ZMBParameterDefinition{"S", "n", "STRING", "", "", c.text, ""});
    const ZMBParameter internal(ZMBParameterDefinition{"S", "n", "STRING", "", "", "", c.text});
    EXPECT_EQ(required.required, c.set) << "[" << c.text << "]";
    EXPECT_EQ(internal.internal, c.set) << "[" << c.text << "]";
  }
}

TEST(ZMBParameterTest, CopyIsAFreshRecordAssignmentCopiesAll) {
  ZMBParameter original(ZMBParameterDefinition{"S", "n", "BOOLEAN", "d", "N", "y", ""});
  original.value = UCString("Y");
  original.hasValue = true;
  original.touched = false;
  original.storeType = parametertype::STRING;

  // Copy construction keeps the definition fields, including the changed storeType. It starts
  // value, hasValue and touched afresh, so effectiveText gives the default "N" rather than "Y".
  const ZMBParameter copy(original);
  EXPECT_TRUE(copy.value.isEmpty());
  EXPECT_FALSE(copy.hasValue);
  EXPECT_TRUE(copy.touched);
  EXPECT_EQ(copy.effectiveText(), UnicodeString(u"N"));
  EXPECT_EQ(copy.storeType, parametertype::STRING);
  EXPECT_EQ(copy.programmedType, parametertype::BOOLEAN);
  EXPECT_TRUE(copy.required);
  EXPECT_EQ(copy.description, UnicodeString(u"d"));

  // Assignment, unlike copy construction, carries over value, hasValue and touched as well.
  ZMBParameter assigned;
  assigned = original;
  EXPECT_EQ(assigned.value, UnicodeString(u"Y"));
  EXPECT_TRUE(assigned.hasValue);
  EXPECT_FALSE(assigned.touched);
  EXPECT_EQ(assigned.effectiveText(), UnicodeString(u"Y"));

  const ZMBParameter moved(std::move(assigned));
  EXPECT_EQ(moved.effectiveText(), UnicodeString(u"Y"));
}

TEST(ParameterKeyTest, SectionColonNameUpperCasedUnlessCaseSensitive) {
  struct Case {
    const char16_t* section;
    const char16_t* name;
    bool caseSensitive;
    const char16_t* key;
  };
  // Upper-casing uses full case mapping, so ß becomes SS. A colon already inside the section is
  // kept as is, and an empty section still leaves the separator.
  const Case cases[] = {
      {u"Main", u"qout0", false, u"MAIN:QOUT0"},
      {u"Main", u"qout0", true, u"Main:qout0"},
      {u"a:b", u"c", false, u"A:B:C"},
      {u"", u"x", false, u":X"},
      {u"stra\u00dfe", u"\u00e9t\u00e9", false, u"STRASSE:\u00c9T\u00c9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(makeParameterKey(UnicodeString(c.section), UnicodeString(c.name), c.caseSensitive),
              UnicodeString(c.key));
  }
}

TEST(ParameterMapTest, KeysAreOrderedWithoutRegardToCase) {
  ZMBParameterMap map;
  // The map compares keys without regard to case. So "A:y" sorts before "a:z", iteration gives
  // each key's original spelling, and a lookup of "A:Z" finds "a:z".
  for (const char* key : {"b:x", "A:y", "a:z", "C:a"}) map[UCString(key)] = ZMBParameter();
  std::vector<std::string> order;
  for (const auto& [key, record] : map) order.push_back(toUtf8String(key));
  EXPECT_EQ(order, (std::vector<std::string>{"A:y", "a:z", "b:x", "C:a"}));
  EXPECT_EQ(map.count(UCString("A:Z")), 1u);
}

}  // namespace
}  // namespace nlx
