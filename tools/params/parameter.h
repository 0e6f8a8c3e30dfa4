#pragma once
// One configuration parameter: the definition row a program declares it
// with, the record the parameter store keeps for it, the type codes and the
// key under which the store files it.

#include <cstdint>
#include <map>

#include <unicode/unistr.h>

#include "foundation/text.h"
#include "foundation/ucstring.h"

namespace nlx {

using icu::UnicodeString;

// The datatype codes of a parameter.
namespace parametertype {
inline constexpr int STRING = 0;
inline constexpr int INTEGER = 1;
inline constexpr int BOOLEAN = 2;
}  // namespace parametertype

// "STRING", "INTEGER" or "BOOLEAN", compared without case, to its code; any
// other name is STRING.
int parameterTypeFromName(const UnicodeString& name);
// The name of a type code; "UNKNOWN TYPE" for a code that is none.
UCString parameterTypeName(int type);

// One parameter a program declares, as seven NUL-terminated texts. A section
// of exactly "*" stands for the store's current section. `required` and
// `internal` are set only by exactly "Y" or "y"; internal parameters are left
// out of the reports about defaults and missing values.
struct ZMBParameterDefinition {
  const char* section;
  const char* name;
  const char* datatype;
  const char* description;
  const char* defaultValue;
  const char* required;
  const char* internal;
};

// One parameter held by a store.
struct ZMBParameter {
  UCString section;
  UCString name;
  UCString description;
  // The type the program declared, and the type the store found.
  int programmedType = parametertype::STRING;
  int storeType = parametertype::STRING;
  UCString defaultValue;
  UCString value;
  // Set whenever the record is created or its value is set.
  bool touched = true;
  // A value was stored; until then the default stands.
  bool hasValue = false;
  bool required = false;
  // The record comes from a definition row.
  bool definedByProgram = false;
  bool internal = false;

  // An empty record: STRING, optional, not defined by the program.
  ZMBParameter() = default;
  // The record of a definition row: types from its datatype, no value yet.
  explicit ZMBParameter(const ZMBParameterDefinition& definition);
  // A copy is a fresh record of the same parameter: every field but the
  // value, which is empty, with touched set and hasValue clear.
  ZMBParameter(const ZMBParameter& other);
  // Moving keeps every field, the value too.
  ZMBParameter(ZMBParameter&& other) = default;
  // Assignment copies every field, the value too.
  ZMBParameter& operator=(const ZMBParameter& other) = default;
  ZMBParameter& operator=(ZMBParameter&& other) = default;

  // The value when one was stored, else the default.
  const UCString& effectiveText() const { return hasValue ? value : defaultValue; }
};

// Whether the record's effective text, upper-cased, is "YES", "Y", "TRUE",
// "T" or "1".
bool asBoolean(const ZMBParameter& record);

// The key of a parameter: section, ":" and name, upper-cased unless
// `caseSensitive`. A ":" inside the section is not escaped.
UCString makeParameterKey(const UnicodeString& section, const UnicodeString& name, bool caseSensitive);

// The records of a store by key, in case-insensitive key order; reports and
// saved files follow this order.
using ZMBParameterMap = std::map<UCString, ZMBParameter, TypeKeyLess>;

}  // namespace nlx
