/*
 * Runs helper threads that take batches from a waiting queue, build each record's message with
 * their own parser, and mark the batch parsed. Every batch also sits in a second queue in
 * submission order, from which takeOldest hands out only the front one, so the order holds however
 * the helpers finish. One mutex guards both queues and the counters; work_ wakes helpers and
 * parsed_ wakes the taker.
 */
#include "sender/parse_workers.h"

#include <algorithm>
#include <chrono>

namespace nlx {

ParseWorkers::ParseWorkers(size_t threads, Build build) : build_(std::move(build)) {
  threads = std::max<size_t>(threads, 1);
  try {
    for (size_t i = 0; i < threads; ++i) {
      threads_.push_back(std::make_unique<Thread>([this] { work(); }));
      threads_.back()->start();
    }
  } catch (...) {
    {
      // A thread that failed to start ends the pool: the flag makes the helpers already started
      // return from their wait.
      std::lock_guard guard(mutex_);
      stopping_ = true;
    }
    work_.notify_all();
    threads_.clear();  // joins the helpers already started
    throw;
  }
}

ParseWorkers::~ParseWorkers() {
  {
    std::lock_guard guard(mutex_);
    stopping_ = true;
    // Batches no helper has started are dropped; a helper in the middle of a batch finishes it,
    // then sees the flag.
    waiting_.clear();
  }
  work_.notify_all();
  for (const auto& thread : threads_) thread->join();
}

void ParseWorkers::submit(std::vector<std::string> records, std::list<MessagePtr> spent) {
  auto batch = std::make_shared<Batch>();
  batch->records = std::move(records);
  batch->spent = std::move(spent);
  for (const std::string& record : batch->records) batch->bytes += record.size();
  {
    std::lock_guard guard(mutex_);
    records_ += batch->records.size();
    bytes_ += batch->bytes;
    batches_.push_back(batch);
    waiting_.push_back(std::move(batch));
  }
  work_.notify_one();
}

bool ParseWorkers::takeOldest(Batch& out, uint32_t milliseconds) {
  std::unique_lock lock(mutex_);
  const auto oldestParsed = [this] { return !batches_.empty() && batches_.front()->parsed; };
  // A newer parsed batch is never handed out ahead of an older unparsed one.
  if (!oldestParsed()) {
    if (batches_.empty() || milliseconds == 0) return false;
    takerWaiting_ = true;
    parsed_.wait_for(lock, std::chrono::milliseconds(milliseconds), oldestParsed);
    takerWaiting_ = false;
    if (!oldestParsed()) return false;
  }
  std::shared_ptr<Batch> batch = std::move(batches_.front());
  batches_.pop_front();
  records_ -= batch->records.size();
  bytes_ -= batch->bytes;
  out = std::move(*batch);
  return true;
}

size_t ParseWorkers::batchCount() const {
  std::lock_guard guard(mutex_);
  return batches_.size();
}

size_t ParseWorkers::recordCount() const {
  std::lock_guard guard(mutex_);
  return records_;
}

size_t ParseWorkers::byteCount() const {
  std::lock_guard guard(mutex_);
  return bytes_;
}

void ParseWorkers::work() {
  UntrustedXmlParser parser;
  for (;;) {
    std::shared_ptr<Batch> batch;
    {
      std::unique_lock lock(mutex_);
      work_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
      // Stopping wins over batches still waiting.
      if (stopping_) return;
      batch = std::move(waiting_.front());
      waiting_.pop_front();
    }
    batch->spent.clear();
    batch->messages.reserve(batch->records.size());
    batch->sizes.reserve(batch->records.size());
    for (std::string& record : batch->records) {
      const size_t size = record.size();
      try {
        batch->messages.push_back(build_(record, parser));
      } catch (...) {
        batch->failure = std::current_exception();
        break;
      }
      // Sizes are pushed only for built messages, so sizes and messages stay the same length.
      batch->sizes.push_back(size);
      // The message holds what it needs of the record.
      std::string().swap(record);
    }
    bool wake = false;
    {
      std::lock_guard guard(mutex_);
      // Set under the lock so that the taker's predicate sees it.
      batch->parsed = true;
      // Only the oldest batch is ever waited for.
      wake = takerWaiting_ && !batches_.empty() && batches_.front() == batch;
    }
    if (wake) parsed_.notify_one();
  }
}

}  // namespace nlx
