#include "platform/msgqueuing/transaction.h"

#include <unordered_map>

#include "platform/msgqueuing/service.h"

namespace nlx::msgqueuing {

namespace {

// Transactions by the pointer their owner holds. A pointer is checked here
// before it is used, so that a stray one is refused rather than followed.
class TransactionTable {
 public:
  void add(std::shared_ptr<Transaction> transaction) {
    std::lock_guard lock(mutex_);
    ITransaction* key = transaction.get();
    transactions_.emplace(key, std::move(transaction));
  }
  std::shared_ptr<Transaction> find(ITransaction* transaction) {
    std::lock_guard lock(mutex_);
    const auto found = transactions_.find(transaction);
    return found == transactions_.end() ? nullptr : found->second;
  }
  // Takes the transaction out; it is freed when no call uses it any more.
  std::shared_ptr<Transaction> remove(ITransaction* transaction) {
    std::lock_guard lock(mutex_);
    const auto found = transactions_.find(transaction);
    if (found == transactions_.end()) return nullptr;
    std::shared_ptr<Transaction> removed = std::move(found->second);
    transactions_.erase(found);
    return removed;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<ITransaction*, std::shared_ptr<Transaction>> transactions_;
};

TransactionTable& transactions() {
  static TransactionTable table;
  return table;
}

}  // namespace

Transaction::Transaction() : store_(connectToStore()) {}

// The store connection backs out its unit of work when it closes.
Transaction::~Transaction() = default;

HRESULT Transaction::Commit() { return end("Commit", true); }

HRESULT Transaction::Abort() { return end("Abort", false); }

HRESULT Transaction::end(const char* entry, bool commit) {
  return guarded([&] {
    return use([&](queuestore::QueueStore& store) {
      if (auto injected = injectedResult(store, entry, "", "")) return *injected;
      if (commit) {
        store.commit();
      } else {
        store.backOut();
      }
      over_ = true;
      return MQ_OK;
    });
  });
}

std::uint32_t Transaction::Release() {
  // Freed here, or when the last call that still uses it returns.
  transactions().remove(this);
  return 0;
}

std::shared_ptr<Transaction> findTransaction(ITransaction* transaction) { return transactions().find(transaction); }

}  // namespace nlx::msgqueuing

using namespace nlx::msgqueuing;

HRESULT MQBeginTransaction(ITransaction** transaction) {
  return guarded([&] {
    if (transaction == nullptr) return MQ_ERROR;
    auto begun = std::make_shared<Transaction>();
    const HRESULT injected =
        begun->use([](QueueStore& store) { return injectedResult(store, "MQBeginTransaction", "", "").value_or(MQ_OK); });
    if (injected != MQ_OK) return injected;
    *transaction = begun.get();
    transactions().add(std::move(begun));
    return MQ_OK;
  });
}
