#include "tools/params/parameter_store.h"

#include "foundation/exception.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "tools/params/store_settings.h"

namespace nlx {

namespace {

bool isMissing(const ZMBParameter& record) { return record.required && !record.hasValue; }

bool isMismatched(const ZMBParameter& record) {
  return record.definedByProgram && record.storeType != record.programmedType;
}

}  // namespace

void CZMBParameterStore::defineParameters(const UnicodeString& section, const ZMBParameterDefinition* definitions,
                                          uint16_t count) {
  bool found = false;
  if (!section.isEmpty()) {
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
    const bool inCurrentSection = row.section != nullptr && UnicodeString(row.section) == UnicodeString(u"*");
    if (inCurrentSection) record.section = currentSection_;
    parameters_[makeParameterKey(record.section, record.name, caseSensitive_)] = record;
  }
}

ZMBParameter* CZMBParameterStore::findParameter(const UnicodeString& key) {
  UCString lookup(key);
  if (!caseSensitive_) lookup.toUpper();
  const auto it = parameters_.find(lookup);
  return it != parameters_.end() ? &it->second : nullptr;
}

bool CZMBParameterStore::hasParameterInSection(const UnicodeString& section) const {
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
  for (const auto& [key, record] : parameters_) {
    if (isMissing(record) || isMismatched(record)) anyIssue = true;
  }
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

}  // namespace nlx
