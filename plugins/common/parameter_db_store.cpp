/*
 * Reads SYSTEM_PARAM through DBConfig into a parameter store, row by row. It also builds a
 * plug-in's configuration by loading an ini store first and then, when a session is given, a
 * second database store that is merged with it.
 */
#include "plugins/common/parameter_db_store.h"

#include <memory>
#include <vector>

#include "foundation/exception.h"
#include "foundation/log.h"
#include "plugins/common/db_config.h"
#include "tools/params/ini_store.h"

namespace nlx {

namespace {

// The columns read from SYSTEM_PARAM, in this order.
enum SystemParamColumn { kGroup, kCode, kCurrentValue, kDefaultValue, kDataType };

// The order must match SystemParamColumn, whose values are the column indexes that load reads.
const std::vector<UnicodeString>& systemParamColumns() {
  static const std::vector<UnicodeString> columns = {
      UnicodeString(u"PARAM_GROUP"), UnicodeString(u"PARAM_CODE"), UnicodeString(u"CURRENT_VALUE"),
      UnicodeString(u"DEFAULT_VALUE"), UnicodeString(u"DATA_TYPE")};
  return columns;
}

constexpr char16_t kLoadFailed[] = u"Failed to load general configuration, please check the SYSTEM_PARAM file or table!";

}  // namespace

void CZMBParameterDBStore::load() {
  logMessage(loglevel::DBUG, u"Reading configuration from SYSTEM_PARAM...");
  try {
    DBConfig config(database_);
    // With a null database_ the cursor fails to open and is not valid, so the loop reads nothing.
    const std::unique_ptr<NLXCursor> cursor = config.openSelect(UnicodeString(u"SYSTEM_PARAM"), systemParamColumns());
    for (; cursor->isValid(); cursor->next()) {
      ZMBParameter* record = setParameter(cursor->getColumn(kGroup), cursor->getColumn(kCode),
                                          cursor->getColumn(kCurrentValue), true);
      record->storeType = parameterTypeFromName(cursor->getColumn(kDataType));
    }
  } catch (NLX_Exception& e) {
    // Rethrown as caught: an NLXSQL_Exception stays one.
    e.addText("", UnicodeString(kLoadFailed), 0, -1);
    // A bare throw rethrows the caught object, so a derived class such as NLXSQL_Exception reaches
    // the caller intact, with the added entry.
    throw;
  }
}

void CZMBParameterDBStore::save() {
  // The database's parameters are maintained in the database itself.
}

void CZMBParameterDBStore::loadParameters(NLXDB* database, const std::string& iniPath, const UnicodeString& section,
                                          const ZMBParameterDefinition* definitions, uint16_t count) {
  CZMBParameterINIStore ini(iniPath.c_str(), section, definitions, count);
  ini.setTakesPrecedence(true);
  ini.load();
  if (database == nullptr) {
    copyFrom(ini);
    return;
  }
  // A separate store with the same definitions holds the database values, so that mergeStores can
  // compare them with the ini ones.
  CZMBParameterDBStore stored(database);
  stored.defineParameters(section, definitions, count);
  stored.load();
  mergeStores(stored, ini);
}

}  // namespace nlx
