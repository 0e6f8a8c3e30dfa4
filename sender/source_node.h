#pragma once
// The base of every input transport: reads records, turns them into
// messages, publishes them, keeps them pending, and settles each finished
// message by its result through the transport's acknowledgement.

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "foundation/uri.h"
#include "foundation/xml_parser.h"
#include "sender/bus.h"
#include "sender/parse_workers.h"
#include "sender/publish_gate.h"

namespace nlx {

// Answers of readRecord.
namespace readcode {
inline constexpr int32_t RECORD = 0;
inline constexpr int32_t NOTHING_NOW = 1;
inline constexpr int32_t STOP = 2;
inline constexpr int32_t END_OF_INPUT = 3;
}  // namespace readcode

class SourceNode : public BusNode {
 public:
  SourceNode(ZMBBus* bus, const Uri& uri);
  // Writes the statistics unless written, with this class's
  // printStatistics; a transport that writes none sets statisticsPrinted.
  ~SourceNode() override;

  // The source thread's loop.
  void run() override;
  // Writes the statistics record; without `force` only once.
  virtual void printStatistics(bool force);
  // Reads one record and builds its message; `out` is set only for code 0.
  virtual int32_t readMessage(MessagePtr& out);
  // Reads one raw record: 0 record, 1 nothing now, 2 stop, 3 end of input.
  virtual int32_t readRecord(std::string& record) = 0;
  // Publishes the message, or stages it while the limit of messages in
  // flight is reached, and keeps it pending: 0 pushed, 1 failed.
  virtual int32_t pushToBus(MessagePtr message);
  // Leaves the bus; the last essential queue leaving closes it.
  virtual void detach();
  // One settling pass; answers the number of messages settled. A finished
  // message written where a reader has yet to take it (a pipe) is passed
  // over until taken; one whose reader left without it is a failed send:
  // the bus is shut down and the message goes as an unhandled one.
  virtual uint64_t processCompleted();
  // Settles a finished message at its source: nonzero settled, 0 stays pending.
  virtual int32_t acknowledge(MessagePtr& message) = 0;
  virtual bool ackInOrder() { return false; }
  // Called once at the start of run(): 0 go on, 1 nothing to do.
  virtual int32_t open() { return 0; }
  virtual uint64_t maxConcurrency();
  virtual uint64_t defaultConcurrency() = 0;
  virtual bool isTolerant() { return false; }
  // Messages not yet settled, with the records read ahead and not yet
  // published among them.
  virtual uint64_t pendingCount() { return pending.size() + (workers_ ? workers_->recordCount() : 0); }
  // How many helper threads parse this source's records while it reads on
  // (0: the source thread parses each record itself). Sources whose records
  // can be read ahead without waiting on the messages in flight have some,
  // and so do sources that settle in batches of kMinHelperBatch messages or
  // more. A smaller batch is parsed sooner on the source thread: handing a
  // share to a helper and taking it back costs two wake-ups, more than the
  // parsing spread over the helpers saves.
  virtual uint32_t parseThreads() {
    return settlesAsBatch() && maxConcurrency() >= kMinHelperBatch ? readAheadParseThreads() : 0;
  }
  static constexpr uint64_t kMinHelperBatch = 12;
  // The parse helpers of a source that reads ahead: one keeps up with one
  // message in flight; with more in flight, three let the source outrun the
  // output.
  uint32_t readAheadParseThreads() { return maxConcurrency() > 1 ? 3 : 1; }
  // Whether the messages in flight settle together, as one batch read after
  // the one before has settled: then the batch is spread over the parse
  // helpers as it is read, the helpers also write each message's text, a
  // message finding the output idle is sent on the source thread (sparing
  // two wake-ups for each message of a small batch), and a wait for
  // progress waits for the batch's newest message, not the oldest.
  virtual bool settlesAsBatch() { return false; }
  // The most records read and not yet settled at any time: in flight,
  // finished and not yet settled, staged, and read ahead.
  uint64_t maxUnsettledRecords();
  // Whether readRecord would answer at once, without waiting for input:
  // only then is a record read into a batch that already holds one.
  virtual bool recordReady() { return false; }

  // Replaces the parser records are parsed with (tests give one whose
  // memory runs out).
  void setParser(std::unique_ptr<UntrustedXmlParser> parser) { parser_ = std::move(parser); }

  // Inserts or completes the XML declaration of `record` with `encoding`.
  void fixEncoding(std::string& record) const;

  const Uri& uri() const { return uri_; }

  std::list<MessagePtr> pending;
  int32_t running = 1;
  uint64_t emptyLineCount = 0;
  uint64_t carriedCount = 0;
  uint64_t processedCount = 0;
  uint64_t infoCount = 0;
  uint64_t fatalCount = 0;
  uint64_t retryCount = 0;
  uint64_t badXmlCount = 0;
  uint64_t unhandledCount = 0;
  bool statisticsPrinted = false;
  std::string encoding;
  uint32_t idleInterval = 100;
  uint64_t maxInFlight = 0;
  // Whether each message's text is written out on the thread that parsed
  // it, before it is published: for sources that run many threads into the
  // one output thread.
  bool writesMessageText = false;
  // Whether a message published while the output is idle is sent on the
  // publishing thread itself, where the output allows it, sparing the
  // wake-ups of handing it to the output thread and back: for sources whose
  // many threads each wait for their one message.
  bool sendsWhenOutputIdle = false;

 protected:
  // Sleeps or yields by the idle policy.
  void idle();
  // Idles while messages are in flight: waits at most the idle interval for
  // the oldest pending message to finish, or, when the last settling pass
  // left it for the reader of a pipe, to be taken (the newest, for a source
  // that settles as a batch), so that a draining source goes on as soon as
  // the output or the reader lets go of a message instead of sleeping. With
  // nothing in flight to wait for, idles by the idle policy.
  void waitForProgress();
  // The parser this source's records are parsed with, kept from one record
  // to the next.
  UntrustedXmlParser& parser();

  // The loop of run() without its exception handling.
  void runLoop();
  // The loop with parse helpers: reads batches of records ahead while the
  // helpers parse the batches before.
  void runReadingAhead();
  // The most records handed to one parse helper at a time.
  size_t parseBatchRecords();
  // pushToBus for a message whose record held `bytes`, which count against
  // the stage's limit of bytes.
  int32_t pushWeighed(MessagePtr message, uint64_t bytes);
  // Pushes the messages of a parsed batch in order and raises what building
  // the batch failed with; false when a push failed (the loop then ends).
  bool publishBatch(ParseWorkers::Batch& batch);
  // The end of a loop once the bus is shut down.
  void stopAtShutdown();
  // The end of a loop at the end of the input: settles what is pending.
  void finishInput();
  // The most messages published or staged at once, in flight or not.
  uint64_t maxPublished();
  // Whether another message may be staged: the stage has room, and not too
  // many messages are pending (finished ones among them, while the reader
  // of a pipe has yet to take them).
  bool hasRoom();
  // Waits for room to stage another message.
  void waitForRoom();
  [[noreturn]] void failUnknownReadCode();
  // The message of one record (bad XML and empty lines included), parsed
  // with `parser`; throws std::bad_alloc when memory runs out. Safe to call
  // from the parse helpers.
  MessagePtr buildMessage(std::string& record, UntrustedXmlParser& parser) const;
  // The orderly end after a failure: the bus shut down, the source detached
  // and the statistics written, each step whatever the others threw.
  void endAfterFailure();

 private:
  Uri uri_;
  int64_t lastYieldTime_ = 0;
  PublishGate gate_;
  // The gate takes its limits from maxConcurrency() at the first push.
  bool gateLimitsSet_ = false;
  std::unique_ptr<UntrustedXmlParser> parser_;
  // The last settling pass passed over a finished message that the reader
  // of a pipe had yet to take.
  bool leftForReader_ = false;
  // Settled messages the single parse helper is to let go of.
  bool recyclesToHelper_ = false;
  std::list<MessagePtr> spent_;
  // Last, so that the helpers stop before anything they use goes.
  std::unique_ptr<ParseWorkers> workers_;
};

// The process-wide handler of messages that nobody handled.
class SourceCBInterface {
 public:
  virtual ~SourceCBInterface() = default;
  // 0: settle the message as unhandled; anything else: leave it pending.
  virtual int32_t onUnhandled(const UnicodeString& text, ZMBBusInterface& bus) = 0;
};

// Logs the message as a critical error and shuts the bus down.
class ShutdownSourceCB : public SourceCBInterface {
 public:
  int32_t onUnhandled(const UnicodeString& text, ZMBBusInterface& bus) override;
};

// Installs `handler` as the process-wide handler (null: none); answers the previous one.
SourceCBInterface* setUnhandledMessageHandler(SourceCBInterface* handler);
// The registered handler's answer; 1 when none is registered.
int32_t dispatchUnhandledMessage(const UnicodeString& text, ZMBBusInterface& bus);

}  // namespace nlx
