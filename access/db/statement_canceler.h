#pragma once
// Discards what is left of a statement's result when it goes out of scope,
// so a reader that stops early leaves no pending result behind.

#include "access/db/statement.h"

namespace nlx {

class NLXDBStatementCanceler {
 public:
  explicit NLXDBStatementCanceler(const NLXDBStatement& statement) : statement_(statement) {}
  NLXDBStatementCanceler(const NLXDBStatementCanceler&) = delete;
  NLXDBStatementCanceler& operator=(const NLXDBStatementCanceler&) = delete;
  // cancel().
  virtual ~NLXDBStatementCanceler();

  // Discards the rest of the result when the statement has one and its last
  // operation succeeded.
  void cancel();

 private:
  NLXDBStatement statement_;
};

}  // namespace nlx
