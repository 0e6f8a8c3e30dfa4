#pragma once
// Parses a source's records on helper threads, a batch at a time, while the
// source thread goes on reading. Parsing is most of the work of a message,
// more than writing it out: with the parsing spread over helpers the output
// thread, not the source, sets the pace. Batches come back in the order they
// were handed over, so messages are published in the order of their records;
// each helper keeps one XML parser.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/port/thread.h"
#include "foundation/xml_parser.h"
#include "sender/message.h"

namespace nlx {

class ParseWorkers {
 public:
  // Builds the message of one record with the calling helper's parser.
  using Build = std::function<MessagePtr(std::string& record, UntrustedXmlParser& parser)>;

  struct Batch {
    // Emptied as they are parsed; only their number stays.
    std::vector<std::string> records;
    // The bytes of all the records, and of each one built.
    size_t bytes = 0;
    std::vector<size_t> sizes;
    // The messages built, in the order of the records.
    std::vector<MessagePtr> messages;
    // What building the record after the last message threw; the records
    // after it were not built.
    std::exception_ptr failure;
    bool parsed = false;
    // Messages the source is done with, dropped by the helper before it
    // parses: see submit().
    std::list<MessagePtr> spent;
  };

  // Starts `threads` helpers (at least one) that build messages with `build`.
  ParseWorkers(size_t threads, Build build);
  // Stops the helpers and waits for them; batches not taken are dropped.
  ~ParseWorkers();
  ParseWorkers(const ParseWorkers&) = delete;
  ParseWorkers& operator=(const ParseWorkers&) = delete;

  // Hands over a batch of records to be parsed, and `spent`, messages the
  // source has settled. A helper lets go of them: a document is freed on the
  // thread that built it, where freeing takes no lock another thread holds.
  void submit(std::vector<std::string> records, std::list<MessagePtr> spent = {});
  // Takes the oldest batch once it is parsed, waiting up to `milliseconds`;
  // false when there is none or it is not parsed yet.
  bool takeOldest(Batch& out, uint32_t milliseconds);

  // Batches handed over and not yet taken.
  size_t batchCount() const;
  // Records handed over and not yet taken, and their bytes.
  size_t recordCount() const;
  size_t byteCount() const;

 private:
  void work();

  Build build_;
  mutable std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable parsed_;
  // Every batch not yet taken, oldest first; the helpers take theirs from
  // `waiting_`, which holds those not yet started.
  std::deque<std::shared_ptr<Batch>> batches_;
  std::deque<std::shared_ptr<Batch>> waiting_;
  size_t records_ = 0;
  size_t bytes_ = 0;
  bool takerWaiting_ = false;
  bool stopping_ = false;
  std::vector<std::unique_ptr<Thread>> threads_;
};

}  // namespace nlx
