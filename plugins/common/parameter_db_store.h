#pragma once
// The parameter store over the table SYSTEM_PARAM of a database session, and
// the configuration load of the configuring plug-ins: an ini store merged
// with the database store when there is a database, the ini values winning.

#include <cstdint>
#include <string>

#include <unicode/unistr.h>

#include "tools/params/parameter_store.h"

namespace nlx {

class NLXDB;

class CZMBParameterDBStore : public CZMBParameterStore {
 public:
  // A store over `database` (not owned, may be null): empty, not
  // case-sensitive, not taking precedence.
  explicit CZMBParameterDBStore(NLXDB* database = nullptr) : database_(database) {}
  ~CZMBParameterDBStore() override = default;

  // Adds each row of SYSTEM_PARAM (PARAM_GROUP, PARAM_CODE, CURRENT_VALUE,
  // DEFAULT_VALUE, DATA_TYPE) as the value CURRENT_VALUE (empty when null)
  // of section PARAM_GROUP and name PARAM_CODE, with the store type named by
  // DATA_TYPE. Without a database nothing is read. A failure of the read is
  // raised again, in its own class, with the entry "Failed to load general
  // configuration, please check the SYSTEM_PARAM file or table!" added.
  void load() override;
  // Writes nothing.
  void save() override;

  // Fills this store with the configuration: the ini file `iniPath` read
  // with the `count` definitions under `section`, taking precedence; and,
  // when `database` is given, SYSTEM_PARAM read with the same definitions
  // and merged with it (mergeStores: conflicts logged, the ini values win).
  // Throws what the stores throw: 9113E when the ini file cannot be read,
  // the database's failures as load() raises them.
  void loadParameters(NLXDB* database, const std::string& iniPath, const UnicodeString& section,
                      const ZMBParameterDefinition* definitions, uint16_t count);

  NLXDB* database() const { return database_; }

 private:
  NLXDB* database_;
};

}  // namespace nlx
