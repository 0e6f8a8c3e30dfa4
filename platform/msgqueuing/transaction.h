#pragma once
// The transactions that MQBeginTransaction hands out: each a unit of work
// on a store connection of its own, so that one transaction can span queues
// and handles.

#include <memory>
#include <mutex>

#include "platform/msgqueuing/msgqueuing.h"
#include "platform/queuestore/queue_store.h"

namespace nlx::msgqueuing {

class Transaction final : public ITransaction {
 public:
  // Opens the transaction's connection. Throws StoreError.
  Transaction();
  // Undoes what was not committed.
  ~Transaction() override;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  HRESULT Commit() override;
  HRESULT Abort() override;
  std::uint32_t Release() override;

  // Runs `work` with the transaction's connection and returns its result, or
  // MQ_ERROR_TRANSACTION_SEQUENCE once the transaction is over.
  template <class Work>
  HRESULT use(Work&& work) {
    std::lock_guard lock(mutex_);
    if (over_) return MQ_ERROR_TRANSACTION_SEQUENCE;
    return work(*store_);
  }

 private:
  // Commits or aborts under the fault table's entry `entry`.
  HRESULT end(const char* entry, bool commit);

  std::mutex mutex_;
  std::unique_ptr<queuestore::QueueStore> store_;
  bool over_ = false;
};

// The transaction behind `transaction` until its Release; null for a
// pointer the service did not hand out or that was released.
std::shared_ptr<Transaction> findTransaction(ITransaction* transaction);

}  // namespace nlx::msgqueuing
