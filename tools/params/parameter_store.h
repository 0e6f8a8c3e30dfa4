#pragma once
// The parameter store: typed parameters keyed by section and name, kept in
// memory. A program declares the parameters it knows, loads the store (which
// adds whatever its source holds), reports the defaulted ones and validates
// the rest. Reading and writing the source is left to the derived stores.
//
// A store has no lock; one thread uses it at a time. Pointers to records stay
// valid until the map is cleared or the store is destroyed.

#include <cstdint>

#include "foundation/ucstring.h"
#include "tools/params/parameter.h"

namespace nlx {

class CZMBParameterStore {
 public:
  // An empty store: not case-sensitive, not taking precedence, no current section.
  CZMBParameterStore() = default;
  CZMBParameterStore(const CZMBParameterStore&) = delete;
  CZMBParameterStore& operator=(const CZMBParameterStore&) = delete;
  virtual ~CZMBParameterStore() = default;

  // Reads the store's source into the map with setParameter. Throws
  // NLX_Exception when the source cannot be read.
  virtual void load() = 0;
  // Writes every record to the store's source. Throws NLX_Exception when the
  // source cannot be written.
  virtual void save() = 0;

  // Chooses the current section and replaces the whole map by the `count`
  // definitions. With a non-empty `section` the source is loaded first, only
  // to learn whether it has that section (compared exactly): then it becomes
  // the current section, otherwise (also for an empty one) the default
  // section does. What the load read is discarded; call load() again for the
  // source's values. Rows of section "*" are filed under the current
  // section; a later row with the key of an earlier one replaces it.
  void defineParameters(const UnicodeString& section, const ZMBParameterDefinition* definitions, uint16_t count);

  // The record under `key` (upper-cased first unless case-sensitive); null
  // when there is none. No other section is tried.
  ZMBParameter* findParameter(const UnicodeString& key);

  // Whether some record's section is exactly `section`.
  bool hasParameterInSection(const UnicodeString& section) const;

  // Stores `value` in the record of `section` and `name`, which keeps its
  // types and flags. Without such a record: with `create` a new STRING record
  // with section and name as given, else nothing. Returns the record, or null.
  ZMBParameter* setParameter(const UnicodeString& section, const UnicodeString& name, const UnicodeString& value,
                             bool create);

  // Logs at DBUG one line per record that is neither internal nor required
  // and has no value, in key order.
  void reportDefaultedParameters() const;

  // False when every record defined by the program has the type the store
  // found and every required record has a value. Otherwise throws one
  // NLX_Exception listing the missing required parameters and the type
  // mismatches of the records that are not internal.
  bool validateParameters() const;

  // The effective text of the record under `key`. Throws NLX_Exception 9107E
  // when there is none.
  UCString getParameter(const UnicodeString& key);
  // The same read as a number; a text without digits gives 0.
  int32_t getIntParameter(const UnicodeString& key);

  // Takes the other store's current section, then stores the effective text
  // of each of its records under the record's section and name (new records
  // are STRING records with a value; records this store has keep their
  // types and flags).
  void copyFrom(const CZMBParameterStore& other);

  // Fills this store from a database store and an ini store: the database
  // store's section and records, where the ini store's value wins only when
  // `ini` takes precedence and `database` does not, plus every record that
  // only the ini store has. Conflicts between the two are logged first
  // (reportConflicts). Every record ends with a value.
  void mergeStores(const CZMBParameterStore& database, const CZMBParameterStore& ini);

  // Logs one NLX_Exception of severity WARNING listing each record of this
  // store that `other` holds under the same key where both have values
  // that disagree: as booleans (asBoolean) when either is BOOLEAN, else as
  // integers when either is INTEGER, else as texts. Logs nothing without a
  // conflict. Returns the number of conflicts.
  int32_t reportConflicts(const CZMBParameterStore& other) const;

  bool caseSensitive() const { return caseSensitive_; }
  void setCaseSensitive(bool caseSensitive) { caseSensitive_ = caseSensitive; }
  // Whether this store's values win when it is merged with another.
  bool takesPrecedence() const { return takesPrecedence_; }
  void setTakesPrecedence(bool takesPrecedence) { takesPrecedence_ = takesPrecedence; }
  const UCString& currentSection() const { return currentSection_; }
  void setCurrentSection(const UnicodeString& section) { currentSection_ = section; }
  const ZMBParameterMap& parameters() const { return parameters_; }

 private:
  bool caseSensitive_ = false;
  ZMBParameterMap parameters_;
  bool takesPrecedence_ = false;
  UCString currentSection_;
};

}  // namespace nlx
