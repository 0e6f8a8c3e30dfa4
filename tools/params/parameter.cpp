/*
 * Turns definition rows into ZMBParameter records, maps type names to codes and back, reads a
 * record as a boolean and builds the key a store files records under. A record's copy constructor
 * starts it afresh without its value, while assignment and moves keep the value.
 */
#include "tools/params/parameter.h"

#include <cstring>

#include <unicode/uchar.h>

namespace nlx {

namespace {

// A definition's "required" and "internal" texts: exactly "Y" or "y".
bool isYes(const char* text) { return text != nullptr && (std::strcmp(text, "Y") == 0 || std::strcmp(text, "y") == 0); }

// A definition's text; a missing one reads as empty.
UCString definitionText(const char* text) { return UCString(text != nullptr ? text : ""); }

}  // namespace

int parameterTypeFromName(const UnicodeString& name) {
  // Names are matched whole and without case, so "integer" gives INTEGER but " INTEGER" or "INT"
  // gives STRING.
  if (name.caseCompare(UnicodeString(u"INTEGER"), U_FOLD_CASE_DEFAULT) == 0) return parametertype::INTEGER;
  if (name.caseCompare(UnicodeString(u"BOOLEAN"), U_FOLD_CASE_DEFAULT) == 0) return parametertype::BOOLEAN;
  // An empty or unknown name, such as "FLOAT", lands here.
  return parametertype::STRING;
}

UCString parameterTypeName(int type) {
  switch (type) {
    case parametertype::STRING: return UCString("STRING");
    case parametertype::INTEGER: return UCString("INTEGER");
    case parametertype::BOOLEAN: return UCString("BOOLEAN");
    default: return UCString("UNKNOWN TYPE");
  }
}

// storeType starts equal to programmedType. The value stays empty, and hasValue stays false from
// its member default, so effectiveText() gives the default text.
ZMBParameter::ZMBParameter(const ZMBParameterDefinition& definition)
    : section(definitionText(definition.section)),
      name(definitionText(definition.name)),
      description(definitionText(definition.description)),
      programmedType(parameterTypeFromName(definitionText(definition.datatype))),
      storeType(programmedType),
      defaultValue(definitionText(definition.defaultValue)),
      required(isYes(definition.required)),
      definedByProgram(true),
      internal(isYes(definition.internal)) {}

// The value is not copied and hasValue is cleared, so effectiveText() of the copy is the default
// text, not the original's value.
ZMBParameter::ZMBParameter(const ZMBParameter& other)
    : section(other.section),
      name(other.name),
      description(other.description),
      programmedType(other.programmedType),
      storeType(other.storeType),
      defaultValue(other.defaultValue),
      touched(true),
      hasValue(false),
      required(other.required),
      definedByProgram(other.definedByProgram),
      internal(other.internal) {}

bool asBoolean(const ZMBParameter& record) {
  UnicodeString text(record.effectiveText());
  text.toUpper();
  // Compared after upper-casing, so "yes", "True" and "t" give true. " yes" with a blank, "2" and
  // empty text give false.
  for (const char16_t* yes : {u"YES", u"Y", u"TRUE", u"T", u"1"}) {
    if (text == UnicodeString(yes)) return true;
  }
  return false;
}

UCString makeParameterKey(const UnicodeString& section, const UnicodeString& name, bool caseSensitive) {
  // Section "Main" and name "qout0" give "MAIN:QOUT0"; an empty section gives ":QOUT0".
  UnicodeString key(section);
  key.append(u':').append(name);
  if (!caseSensitive) key.toUpper();
  return UCString(key);
}

}  // namespace nlx
