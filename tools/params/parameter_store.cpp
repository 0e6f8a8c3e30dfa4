/*
 * Keeps a map of typed parameter records keyed by section and name, filled from a program's
 * definitions, from a derived store's source and from other stores. defineParameters picks the
 * current section and replaces the map by the definitions. setParameter is the one path through
 * which load, copyFrom and mergeStores write values. mergeStores logs conflicts between a database
 * store and an ini store, copies the database store and lays the ini values over it. It then logs
 * the defaulted records and validates, which throws on any issue.
 */
#include "tools/params/parameter_store.h"

#include "foundation/exception.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "tools/params/store_settings.h"

namespace nlx {

namespace {

// A required record counts as missing only when nothing set a value; its default does not help.
bool isMissing(const ZMBParameter& record) { return record.required && !record.hasValue; }

// Records the program did not define are never mismatched, whatever type the store gave them.
bool isMismatched(const ZMBParameter& record) {
  return record.definedByProgram && record.storeType != record.programmedType;
}

// Whether two values of one parameter say different things. Texts that
// differ may still agree: "Y" and "TRUE" as booleans, "05" and "5" as integers.
bool valuesConflict(const ZMBParameter& a, const ZMBParameter& b) {
  const UCString& aText = a.effectiveText();
  const UCString& bText = b.effectiveText();
  if (aText == bText) return false;
  // BOOLEAN is checked before INTEGER, so for a BOOLEAN and an INTEGER record "0" and "no" are
  // compared as booleans and agree.
  if (a.storeType == parametertype::BOOLEAN || b.storeType == parametertype::BOOLEAN) {
    return asBoolean(a) != asBoolean(b);
  }
  if (a.storeType == parametertype::INTEGER || b.storeType == parametertype::INTEGER) {
    return parseInt(aText) != parseInt(bText);
  }
  // Two STRING values conflict on any difference in text, so "05" and "5" conflict, and so do "a"
  // and "A".
  return true;
}

// The report line of one conflict; an internal parameter's values are not shown.
UnicodeString conflictLine(const ZMBParameter& ours, const ZMBParameter& theirs) {
  if (ours.internal) return UnicodeString(u"[...]");
  UnicodeString line(u"    ");
  line.append(ours.section).append(u':').append(ours.name).append(u" (");
  // Example: record S:Mode without a description and values a and A give "    S:Mode (Mode) [a]
  // vs. [A]".
  line.append(ours.description.isEmpty() ? ours.name : ours.description);
  line.append(u") [").append(ours.effectiveText()).append(u"] vs. [").append(theirs.effectiveText()).append(u"]");
  return line;
}

}  // namespace

void CZMBParameterStore::defineParameters(const UnicodeString& section, const ZMBParameterDefinition* definitions,
                                          uint16_t count) {
  bool found = false;
  if (!section.isEmpty()) {
    // Loaded only to test for the section; the clear below discards what it read.
    load();
    found = hasParameterInSection(section);
  }
  if (found) {
    currentSection_ = section;
  } else {
    getDefaultSection(currentSection_);
  }
  parameters_.clear();
  for (uint16_t i = 0; i < count; ++i) {
    const ZMBParameterDefinition& row = definitions[i];
    ZMBParameter record(row);
    // Only the literal row section "*" is rewritten; other rows keep their section as written.
    const bool inCurrentSection = row.section != nullptr && UnicodeString(row.section) == UnicodeString(u"*");
    if (inCurrentSection) record.section = currentSection_;
    // operator[] overwrites, so a later row whose key equals an earlier one replaces it whole;
    // without case sensitivity "S:n" and "s:N" collide.
    parameters_[makeParameterKey(record.section, record.name, caseSensitive_)] = record;
  }
}

ZMBParameter* CZMBParameterStore::findParameter(const UnicodeString& key) {
  UCString lookup(key);
  // Stored keys come from makeParameterKey, upper-cased unless case-sensitive, so the lookup is
  // upper-cased the same way.
  if (!caseSensitive_) lookup.toUpper();
  const auto it = parameters_.find(lookup);
  return it != parameters_.end() ? &it->second : nullptr;
}

bool CZMBParameterStore::hasParameterInSection(const UnicodeString& section) const {
  // A linear scan comparing each record's section exactly, so "MAIN" misses "Main" even in a store
  // that is not case-sensitive.
  for (const auto& [key, record] : parameters_) {
    if (record.section == section) return true;
  }
  return false;
}

ZMBParameter* CZMBParameterStore::setParameter(const UnicodeString& section, const UnicodeString& name,
                                               const UnicodeString& value, bool create) {
  const UCString key = makeParameterKey(section, name, caseSensitive_);
  auto it = parameters_.find(key);
  if (it == parameters_.end()) {
    if (!create) return nullptr;
    ZMBParameter record;
    record.section = section;
    record.name = name;
    it = parameters_.emplace(key, std::move(record)).first;
  }
  // An existing record keeps the section and name casing it was first stored with; only the value
  // and the flags change.
  ZMBParameter& record = it->second;
  record.value = value;
  record.touched = true;
  record.hasValue = true;
  return &record;
}

void CZMBParameterStore::reportDefaultedParameters() const {
  for (const auto& [key, record] : parameters_) {
    if (record.internal || record.required || record.hasValue) continue;
    logMessage(loglevel::DBUG, u"Defaulted parameter [%S] in section [%S], using value [%S]",
               terminatedText(record.name), terminatedText(record.section), terminatedText(record.defaultValue));
  }
}

bool CZMBParameterStore::validateParameters() const {
  bool anyIssue = false;
  // This pass also counts internal records, so issues of internal records alone still throw, with
  // only the heading line.
  for (const auto& [key, record] : parameters_) {
    if (isMissing(record) || isMismatched(record)) anyIssue = true;
  }
  // False means valid; any issue ends in the throw below, never in a return.
  if (!anyIssue) return false;

  NLX_Exception issues("", UnicodeString(u"The following issues were identified during configuration loading:"), 0,
                       4);
  bool first = true;
  for (const auto& [key, record] : parameters_) {
    if (record.internal || !isMissing(record)) continue;
    if (first) issues.addText("", UnicodeString(u"  Missing required parameters: "), 0, -1);
    first = false;
    issues.addText("", record.name, 0, -1);
  }
  first = true;
  for (const auto& [key, record] : parameters_) {
    if (record.internal || !isMismatched(record)) continue;
    if (first) issues.addText("", UnicodeString(u"  Datatype mismatch (programmed vs. store): "), 0, -1);
    first = false;
    UnicodeString line;
    formatUString(line, u"Group: %S Name: %S [%S] vs. [%S]", terminatedText(record.section),
                  terminatedText(record.name), terminatedText(parameterTypeName(record.programmedType)),
                  terminatedText(parameterTypeName(record.storeType)));
    issues.addText("", line, 0, -1);
  }
  throw issues;
}

UCString CZMBParameterStore::getParameter(const UnicodeString& key) {
  const ZMBParameter* record = findParameter(key);
  if (record == nullptr) {
    throw makeException(UnicodeString(u"9107E"), UnicodeString(u"Cannot get parameter [{0}] from parameter store"),
                        {key}, 0, 4);
  }
  return record->effectiveText();
}

int32_t CZMBParameterStore::getIntParameter(const UnicodeString& key) { return parseInt(getParameter(key)); }

void CZMBParameterStore::copyFrom(const CZMBParameterStore& other) {
  currentSection_ = other.currentSection_;
  for (const auto& [key, record] : other.parameters_) {
    // effectiveText turns a default into a value, and with create set a missing record is added,
    // so every copied record ends with a value.
    setParameter(record.section, record.name, record.effectiveText(), true);
  }
}

void CZMBParameterStore::mergeStores(const CZMBParameterStore& database, const CZMBParameterStore& ini) {
  // The two input stores are compared before the copy, not the merged result.
  database.reportConflicts(ini);
  copyFrom(database);
  const bool iniWins = ini.takesPrecedence() && !database.takesPrecedence();
  for (const auto& [key, iniRecord] : ini.parameters_) {
    const auto ours = parameters_.find(key);
    if (ours == parameters_.end()) {
      setParameter(iniRecord.section, iniRecord.name, iniRecord.effectiveText(), true);
    } else if (iniRecord.hasValue && (!ours->second.hasValue || iniWins)) {
      setParameter(ours->second.section, ours->second.name, iniRecord.value, false);
    }
  }
  reportDefaultedParameters();
  validateParameters();
}

int32_t CZMBParameterStore::reportConflicts(const CZMBParameterStore& other) const {
  NLX_Exception conflicts;
  int32_t count = 0;
  for (const auto& [key, record] : parameters_) {
    const auto theirs = other.parameters_.find(key);
    if (theirs == other.parameters_.end()) continue;
    const ZMBParameter& otherRecord = theirs->second;
    // A default is not a value, so a record that has only a default on either side never
    // conflicts.
    if (!record.hasValue || !otherRecord.hasValue || !valuesConflict(record, otherRecord)) continue;
    // The exception is built at the first conflict only; its severity 1 is logged as a warning.
    if (count++ == 0) {
      conflicts = NLX_Exception(
          "", UnicodeString(u"The following issues were identified during configuration loading:"), 0, 1);
      conflicts.addText("", UnicodeString(u"  Conflicting parameters: "), 0, -1);
    }
    conflicts.addText("", conflictLine(record, otherRecord), 0, -1);
  }
  if (count > 0) conflicts.log(conflicts.getSeverity(), true, true);
  return count;
}

}  // namespace nlx
