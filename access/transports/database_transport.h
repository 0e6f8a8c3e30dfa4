#pragma once
// vornel over database tables. A transport table has the columns MSG (the
// message text) and LOAD_SEQ (an integer class, lower classes read first).
// The sources of the three products delete a batch of rows and read their
// messages in one statement (on Oracle: lock, read, delete by row id) inside
// the connection's open transaction, hand the messages out one by one and
// commit when the last one of the batch is settled; a batch not committed
// comes back to the table when the source stops. The output inserts one row
// per message, each in a transaction of its own.

#include <cstdint>
#include <deque>
#include <string>

#include "access/db/nlxdb.h"
#include "foundation/uri.h"
#include "sender/drivers.h"
#include "sender/source_node.h"

namespace nlx {

// The source of a transport table on one product.
class DatabaseSource : public SourceNode {
 public:
  // Rolls back a batch not yet committed, then writes the statistics.
  ~DatabaseSource() override;

  // 0 a record; 1 nothing now (a batch still pending, or the table empty).
  // A deadlock while reading a batch is retried twice, each time after a
  // rollback; the third is logged at CRIT and raised.
  int32_t readRecord(std::string& record) override;
  // In the order read: 0 while the batch is still being handed out; the
  // last message of the batch commits its deletion.
  int32_t acknowledge(MessagePtr& message) override;
  bool ackInOrder() override { return true; }
  int32_t open() override { return 0; }
  uint64_t defaultConcurrency() override { return 5; }
  bool recordReady() override { return !rows_.empty(); }
  bool settlesAsBatch() override { return true; }

 protected:
  // Connects, checks the table option and prepares `readStatement(table,
  // batch size, ordered)`. Throws what connecting throws, and NLX_Exception
  // for a missing table option or a table name that is no SQL name.
  DatabaseSource(ZMBBus* bus, const Uri& uri);
  void prepare(const UnicodeString& sql);
  // Reads the next batch into rows_.
  virtual void fetchBatch() = 0;
  // MSG values, trailing blanks removed, into rows_; the row ids of the
  // ROWID column into `rowIds` when given.
  void readRows(NLXDBStatement& statement, std::vector<std::string>* rowIds);

  std::deque<std::string> rows_;
  Uri uri_;
  NLXDB database_;
  NLXDBStatement read_;
  UnicodeString table_;
  bool ordered_ = true;
};

class CarvexSource : public DatabaseSource {
 public:
  CarvexSource(ZMBBus* bus, const Uri& uri);

 private:
  void fetchBatch() override;
};

class MSSQLSource : public DatabaseSource {
 public:
  MSSQLSource(ZMBBus* bus, const Uri& uri);

 private:
  // Ordered: classes 0 to 3 in turn, the first that has rows.
  void fetchBatch() override;
};

class OracleSource : public DatabaseSource {
 public:
  OracleSource(ZMBBus* bus, const Uri& uri);

 private:
  // Locks and reads a batch, then deletes it by row id, at most 1,000 ids a
  // statement.
  void fetchBatch() override;
};

class ODB : public OInterface {
 public:
  // Connects (a failure of the connection is thrown) and prepares the insert.
  explicit ODB(const Uri& uri);
  ~ODB() override;

  // Inserts the text with LOAD_SEQ `kind`: 0; a serious failure is thrown.
  int32_t send(int32_t kind, const UnicodeString& text, UnicodeString& status, UnicodeString* reply) override;
  void beginTransaction() override {}
  void commitTransaction() override;
  void rollbackTransaction() override;

 private:
  NLXDB database_;
  NLXDBStatement insert_;
};

using CarvexDriver = SourceDriverOf<CarvexSource>;
using MSSQLDriver = SourceDriverOf<MSSQLSource>;
using OracleDriver = SourceDriverOf<OracleSource>;
using ODBDriver = OutputDriverOf<ODB>;

}  // namespace nlx
