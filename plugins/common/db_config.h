#pragma once
// Where configuration rows come from: a source that opens cursors on fixed
// queries or on a table's columns and hands their rows to a sink. DBConfig
// reads them from a database session.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <unicode/unistr.h>

#include "foundation/row.h"
#include "plugins/common/nlx_cursor.h"

namespace nlx {

class NLXDB;

// Receives one row of a configuration query; the row is valid only during the call.
using RowSink = std::function<void(const CRow& row)>;

class ConfigSource {
 public:
  virtual ~ConfigSource() = default;

  // Hands every row of the fixed query `queryType` to `sink`, in order; 0.
  virtual int32_t forEachQueryRow(int32_t queryType, const RowSink& sink) = 0;
  // Hands every row of `columns` of `table` to `sink`, in order; 0.
  virtual int32_t forEachSelectRow(const UnicodeString& table, const std::vector<UnicodeString>& columns,
                                   const RowSink& sink) = 0;
  // A cursor on the fixed query `queryType`.
  virtual std::unique_ptr<NLXCursor> openPredefinedQuery(int32_t queryType) = 0;
  // A cursor on `columns` of `table`, in that order.
  virtual std::unique_ptr<NLXCursor> openSelect(const UnicodeString& table,
                                                const std::vector<UnicodeString>& columns) = 0;
};

class DBConfig : public ConfigSource {
 public:
  // A source over `database`, which is not owned and must outlive it.
  explicit DBConfig(NLXDB* database) : database_(database) {}

  int32_t forEachQueryRow(int32_t queryType, const RowSink& sink) override;
  int32_t forEachSelectRow(const UnicodeString& table, const std::vector<UnicodeString>& columns,
                           const RowSink& sink) override;
  // Query types 1 to 6 are the rule, hashing, address-rule and country
  // queries; any other type opens a cursor on the empty statement.
  std::unique_ptr<NLXCursor> openPredefinedQuery(int32_t queryType) override;
  // "SELECT <columns joined by ", "> FROM <table>".
  std::unique_ptr<NLXCursor> openSelect(const UnicodeString& table,
                                        const std::vector<UnicodeString>& columns) override;

  // The text of the fixed query `queryType`; empty for a type that is none.
  static UnicodeString predefinedQuery(int32_t queryType);

 private:
  NLXDB* database_;
};

}  // namespace nlx
