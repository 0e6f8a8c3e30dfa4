#include "sender/source_node.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "foundation/exception.h"
#include "foundation/log.h"
#include "foundation/ucstring.h"
#include "foundation/port/date_time.h"
#include "foundation/port/vendor_error.h"
#include "foundation/xml_document.h"
#include "sender/record_limit.h"
#include "sender/xml_message.h"

namespace nlx {

namespace {

constexpr int32_t kPublishPriority = 1;
constexpr int32_t kMaxConcurrency = 4096;
// The fewest messages a source may read and parse ahead of the messages in
// flight: enough that waking it up is paid once for several messages.
constexpr uint64_t kMinReadAhead = 64;
// Reading ahead with parse helpers: records per batch, and batches out at
// once (enough to keep every helper busy while the oldest is published).
constexpr size_t kBatchRecords = 32;
constexpr size_t kBatchesAhead = 4;
// The most records of a settling batch handed to one helper at a time.
constexpr uint64_t kMaxBatchShare = 8;
// However long the records, reading ahead holds a few MiB of them: a batch
// ends at 1 MiB, no new batch starts beyond 4 MiB out, and staged messages
// stop at 4 MiB of records (a record of up to the record limit goes alone).
constexpr size_t kBatchBytes = 1024 * 1024;
constexpr size_t kReadAheadBytes = 4 * 1024 * 1024;
constexpr uint64_t kStagedBytes = 4 * 1024 * 1024;

std::string decimal(uint64_t value) { return std::to_string(value); }

// Runs `step` and swallows what it throws: used on the way out of a failed
// run, where the first failure is the one to report.
template <class Step>
void quietly(Step step) {
  try {
    step();
  } catch (...) {
  }
}

}  // namespace

SourceNode::SourceNode(ZMBBus* bus, const Uri& uri) : BusNode(bus), uri_(uri), gate_(bus, kPublishPriority) {
  if (uri_.hasParameter(UnicodeString(u"concurrency"))) {
    const int32_t concurrency = parseInt(uri_.parameter(UnicodeString(u"concurrency")));
    maxInFlight = (concurrency < 1 || concurrency > kMaxConcurrency) ? 0 : static_cast<uint64_t>(concurrency);
  }
  if (uri_.hasParameter(UnicodeString(u"encoding"))) encoding = toUtf8String(uri_.parameter(UnicodeString(u"encoding")));
}

SourceNode::~SourceNode() {
  if (!statisticsPrinted) quietly([this] { SourceNode::printStatistics(false); });
  gate_.dropStaged();
  // A message still held elsewhere must not tell the gate, which goes with
  // this node, that it finished.
  for (MessagePtr& message : pending) {
    if (message) message->setFinishedListener(nullptr);
  }
  pending.clear();
}

void SourceNode::run() {
  try {
    runLoop();
  } catch (const NLX_Exception& e) {
    endAfterFailure();
    throw ThreadError(e.what());
  } catch (...) {
    // Any other failure ends the run in the same order and reaches main as it is.
    endAfterFailure();
    throw;
  }
}

void SourceNode::endAfterFailure() {
  quietly([this] { bus()->shutdown(); });
  // What finished is settled first, so that a rerun does not send it again.
  quietly([this] {
    gate_.dropStaged();
    processCompleted();
  });
  quietly([this] { detach(); });
  quietly([this] { printStatistics(false); });
}

void SourceNode::runLoop() {
  if (open() == 1) {
    running = 0;
    statisticsPrinted = true;
    detach();
    return;
  }
  if (settlesAsBatch()) {
    writesMessageText = parseThreads() > 0;
    sendsWhenOutputIdle = true;
  }
  if (parseThreads() > 0) {
    runReadingAhead();
    return;
  }
  for (;;) {
    if (!bus()->isRunning()) {
      stopAtShutdown();
      return;
    }
    processCompleted();
    if (!hasRoom()) {
      waitForRoom();
      continue;
    }
    MessagePtr message;
    const int32_t code = readMessage(message);
    switch (code) {
      case readcode::RECORD:
        if (pushToBus(std::move(message)) == 1) {
          bus()->shutdown();
          stopAtShutdown();
          return;
        }
        break;
      case readcode::NOTHING_NOW:
        // A source that waits for its messages in flight (a batch to settle
        // before the next is read) goes on as soon as one finishes; with
        // none in flight this is the ordinary idle policy.
        waitForProgress();
        break;
      case readcode::STOP:
        bus()->shutdown();
        return;
      case readcode::END_OF_INPUT:
        finishInput();
        return;
      default:
        failUnknownReadCode();
    }
  }
}

void SourceNode::runReadingAhead() {
  if (!workers_) {
    workers_ = std::make_unique<ParseWorkers>(
        parseThreads(), [this](std::string& record, UntrustedXmlParser& parser) { return buildMessage(record, parser); });
  }
  // A single helper is given back the messages settled, to let go of them:
  // their documents are then freed on the thread that built them. Memory of
  // another thread is freed under a lock that the helper's own allocations
  // take too, and the two threads contended for it on every message. With
  // several helpers a message would go back to any of them, which gains
  // nothing and takes time from the threads that set the pace.
  recyclesToHelper_ = parseThreads() == 1;
  bool inputEnded = false;
  for (;;) {
    if (!bus()->isRunning()) {
      stopAtShutdown();
      return;
    }
    processCompleted();
    bool busy = false;
    // Parsed batches go to the bus in the order they were read, as far as
    // the stage has room.
    ParseWorkers::Batch batch;
    while (hasRoom() && workers_->takeOldest(batch, 0)) {
      if (!publishBatch(batch)) return;
      busy = true;
    }
    // A read that may wait for input waits only when no batch is out.
    const size_t out = workers_->batchCount();
    if (!inputEnded && out < kBatchesAhead && (out == 0 || (recordReady() && workers_->byteCount() < kReadAheadBytes))) {
      // Such a read may wait for input as long as it takes: the messages
      // kept for the helper are let go of here rather than held meanwhile.
      if (out == 0 && !recordReady()) spent_.clear();
      std::vector<std::string> records;
      size_t bytes = 0;
      int32_t code = readcode::RECORD;
      const size_t batchRecords = parseBatchRecords();
      while (records.size() < batchRecords && bytes < kBatchBytes && (records.empty() || recordReady())) {
        std::string record;
        code = readRecord(record);
        if (code != readcode::RECORD) break;
        bytes += record.size();
        records.push_back(std::move(record));
      }
      if (!records.empty()) {
        workers_->submit(std::move(records), std::move(spent_));
        spent_.clear();
        busy = true;
      }
      switch (code) {
        case readcode::RECORD:
          break;
        case readcode::NOTHING_NOW:
          if (!busy && workers_->batchCount() == 0) waitForProgress();
          continue;
        case readcode::STOP:
          bus()->shutdown();
          return;
        case readcode::END_OF_INPUT:
          inputEnded = true;
          break;
        default:
          failUnknownReadCode();
      }
    }
    if (busy) continue;
    if (inputEnded && workers_->batchCount() == 0) {
      finishInput();
      return;
    }
    // Nothing to do until the oldest batch is parsed or the stage has room.
    if (!hasRoom()) {
      waitForRoom();
    } else if (workers_->takeOldest(batch, std::max<uint32_t>(idleInterval, 1)) && !publishBatch(batch)) {
      return;
    }
  }
}

bool SourceNode::publishBatch(ParseWorkers::Batch& batch) {
  for (size_t i = 0; i < batch.messages.size(); ++i) {
    if (pushWeighed(std::move(batch.messages[i]), batch.sizes[i]) == 1) {
      bus()->shutdown();
      stopAtShutdown();
      return false;
    }
  }
  // The records before a failure are published; the failing one stays
  // unread as far as settling goes.
  if (batch.failure) std::rethrow_exception(batch.failure);
  return true;
}

void SourceNode::stopAtShutdown() {
  // What finished is settled; staged messages and records read ahead were
  // never published: they stay unsettled.
  gate_.dropStaged();
  processCompleted();
  spent_.clear();
  detach();
}

void SourceNode::finishInput() {
  while (!pending.empty() && bus()->isRunning()) {
    if (processCompleted() == 0) waitForProgress();
  }
  // The bus may have stopped while messages finished: settle those too, or a
  // restart would send them again.
  if (!pending.empty()) processCompleted();
  if (pending.empty()) running = 0;
  spent_.clear();
  detach();
}

bool SourceNode::hasRoom() {
  // The messages finished and not yet taken by the reader of a pipe count
  // against the limit too: a reader that falls behind slows the source
  // down instead of piling up its messages.
  return gate_.hasRoom() && pending.size() < maxPublished() + kBatchRecords;
}

void SourceNode::waitForRoom() {
  if (idleInterval == 0) {
    idle();
  } else if (!gate_.hasRoom()) {
    gate_.waitForRoom(idleInterval);
  } else {
    waitForProgress();
  }
}

void SourceNode::failUnknownReadCode() {
  bus()->shutdown();
  throw makeException(u"7323E", u"Unknown error when reading from source.", {}, 0, 4);
}

void SourceNode::idle() {
  if (idleInterval == 0) return;
  const int64_t now = DateTime::currentTime().milliseconds();
  if (now - lastYieldTime_ < static_cast<int64_t>(idleInterval)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(idleInterval));
  } else {
    lastYieldTime_ = now;
    std::this_thread::yield();
  }
}

void SourceNode::waitForProgress() {
  if (idleInterval == 0) return;
  // Waits for `message` to finish, or, finished, for its reader to take it
  // when the last pass left a message for the reader of a pipe (at once
  // when the reader has taken it since): false when neither applies.
  const auto waitFor = [this](const MessagePtr& message) {
    if (!message) return false;
    if (!message->isComplete()) {
      message->waitCompleteFor(idleInterval);
      return true;
    }
    if (!leftForReader_) return false;
    message->waitForDelivery(idleInterval);
    return true;
  };
  // A batch settles when its newest message has finished and been taken;
  // waiting for that one wakes this thread once a batch instead of once a
  // message.
  if (!pending.empty() && settlesAsBatch() && waitFor(pending.back())) return;
  if (!pending.empty() && waitFor(pending.front())) return;
  // A message that can be settled, or none in flight, would make a wait
  // return at once: then the ordinary idle policy applies.
  idle();
}

size_t SourceNode::parseBatchRecords() {
  if (!settlesAsBatch()) return kBatchRecords;
  // A batch settles only once its last message is written: its first
  // records go to the helpers at once, in shares that keep all of them busy.
  const uint64_t share = (maxConcurrency() + parseThreads() - 1) / std::max<uint32_t>(parseThreads(), 1);
  return static_cast<size_t>(std::clamp<uint64_t>(share, 1, kMaxBatchShare));
}

uint64_t SourceNode::maxPublished() {
  // A published batch may go past the stage's limit by one batch.
  return maxConcurrency() + std::max(maxConcurrency(), kMinReadAhead) + kBatchRecords;
}

uint64_t SourceNode::maxUnsettledRecords() {
  // Every message in flight or staged may finish before the next settling
  // pass, and pending messages hold up the publishing of more only past
  // maxPublished() and a batch (hasRoom).
  const uint64_t readAhead = parseThreads() > 0 ? (kBatchesAhead + 1) * kBatchRecords : 0;
  return 2 * maxPublished() + readAhead;
}

UntrustedXmlParser& SourceNode::parser() {
  if (!parser_) parser_ = std::make_unique<UntrustedXmlParser>();
  return *parser_;
}

int32_t SourceNode::readMessage(MessagePtr& out) {
  std::string record;
  const int32_t code = readRecord(record);
  if (code != readcode::RECORD) return code;
  out = buildMessage(record, parser());
  return readcode::RECORD;
}

MessagePtr SourceNode::buildMessage(std::string& record, UntrustedXmlParser& parser) const {
  if (!encoding.empty()) fixEncoding(record);
  // XML never holds a NUL byte, and the parser reads only up to the first
  // one: a record with a NUL byte would parse as the text before it and lose
  // the rest unseen. It is bad XML as a whole.
  if (record.find('\0') == std::string::npos) {
    // Running out of memory is not bad XML: it passes on and stops the run,
    // with the record unsettled.
    try {
      auto body = std::make_unique<CXMLMessage>(record, UnicodeString(), parser);
      if (writesMessageText) body->writeText();
      return MessagePtr(new MessageImp(std::move(body)));
    } catch (const NLX_Exception&) {
    }
  } else {
    // Upper-cased as a parse would have left it; the record is bad XML
    // whatever the walk makes of it.
    static_cast<void>(upcaseMarkup(record.data(), record.size()));
  }
  MessagePtr out(new MessageImp(std::make_unique<CXMLMessage>()));
  trimTrailing(record);
  if (!record.empty()) {
    // A long record is logged cut: the log line is not worth many copies of it.
    const size_t shown = utf8PrefixLength(record, recordlimit::MAX_LOGGED_RECORD_BYTES);
    std::string text = escapeControlCharacters(record.substr(0, shown));
    if (shown < record.size()) text += "...[truncated]";
    logMessage(UnicodeString(u"bad_xml"), loglevel::ERR, u"%s", text.c_str());
    out->setResult(result::BAD_XML, UCString(record));
  } else {
    logMessage(UnicodeString(u"empty_line"), loglevel::DBUG, u"Read in an empty line.");
    out->setResult(result::EMPTY_LINE, UnicodeString());
  }
  return out;
}

void SourceNode::fixEncoding(std::string& record) const {
  const size_t declaration = record.find("<?xml");
  if (declaration == std::string::npos) {
    const size_t start = record.find('<');
    if (start == std::string::npos) return;
    // A declaration must open the document: blanks before the first markup go.
    if (record.find_first_not_of(" \t\r\n") == start) record.erase(0, start);
    const size_t at = record.find('<');
    record.insert(at, "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?>");
    return;
  }
  const size_t end = record.find("?>");
  // A declaration that is never closed is left as it is; the parse reports it.
  if (end == std::string::npos) return;
  if (std::string_view(record).substr(0, end).find("encoding=") == std::string_view::npos) {
    record.insert(end, " encoding=\"" + encoding + "\"");
  }
}

int32_t SourceNode::pushToBus(MessagePtr message) { return pushWeighed(std::move(message), 0); }

int32_t SourceNode::pushWeighed(MessagePtr message, uint64_t bytes) {
  if (!message) throw InvalidPointerError();
  if (!gateLimitsSet_) {
    gate_.setLimits(maxConcurrency(), std::max(maxConcurrency(), kMinReadAhead), kStagedBytes);
    gateLimitsSet_ = true;
  }
  try {
    gate_.submit(message, bytes, sendsWhenOutputIdle);
  } catch (const NLX_Exception&) {
    // A bus already shut down (the output failed to start, say) is not a
    // failure of this push.
    if (bus()->isRunning()) {
      logMessage(UnicodeString(u"bus error"), loglevel::ERR, u"Failed to push message to ZMB bus.");
    }
    return 1;
  }
  pending.push_back(std::move(message));
  return 0;
}

void SourceNode::detach() { bus()->unsubscribe(&busInterface().queue()); }

uint64_t SourceNode::processCompleted() {
  uint64_t settled = 0;
  // A finished message written into a pipe or a socket settles only once
  // its reader has taken it: the system throws away what a reader that
  // leaves has not read. One that the reader left unread is a failed send,
  // as if its write had failed: the run ends (the output reports it) and
  // the message goes by the rules of an unhandled one, so that a source
  // that is not tolerant keeps it at its input.
  leftForReader_ = false;
  const auto settleable = [this](MessageImp& message) {
    switch (message.delivery()) {
      case ReaderProgress::Delivery::Taken:
        return true;
      case ReaderProgress::Delivery::Unread:
        leftForReader_ = true;
        return false;
      case ReaderProgress::Delivery::Lost:
        // The bus goes down first: a message left unhandled by a stopping
        // run is no message that nobody understood.
        bus()->shutdown();
        message.setResult(result::UNHANDLED, UnicodeString());
        return message.getResult() == result::UNHANDLED;
    }
    return false;
  };
  auto it = pending.begin();
  while (it != pending.end()) {
    MessagePtr& message = *it;
    if (!message) throw InvalidPointerError();
    uint64_t* counter = nullptr;
    bool retried = false;
    if (message->isComplete() && settleable(*message)) {
      const int32_t result = message->getResult();
      switch (result) {
        case result::PROCESSED:
          if (acknowledge(message) != 0) counter = &processedCount;
          break;
        case result::PROCESSED_WITH_INFO:
          if (acknowledge(message) != 0) {
            counter = &infoCount;
            if (!isTolerant()) {
              UnicodeString text;
              message->body().toString(text);
              logMessage(UnicodeString(u"msg"), loglevel::WARN, u"%S", terminatedText(text));
            }
          }
          break;
        case result::UNHANDLED:
          if (isTolerant()) {
            if (acknowledge(message) != 0) counter = &unhandledCount;
          } else {
            UnicodeString text;
            message->body().toString(text);
            if (dispatchUnhandledMessage(text, busInterface()) == 0 && acknowledge(message) != 0) {
              counter = &unhandledCount;
            }
          }
          break;
        case result::FAILED:
          if (!isTolerant()) {
            pending.erase(it);
            throw makeException(u"7321E", u"UMF message processed with FATAL error returned.", {}, 0, 4);
          }
          if (acknowledge(message) != 0) counter = &fatalCount;
          break;
        case result::RETRY: {
          ++retryCount;
          message->resetForRetry();
          gate_.publishNow(message);
          retried = true;
          break;
        }
        case result::EMPTY_LINE:
          if (acknowledge(message) != 0) counter = &emptyLineCount;
          break;
        case result::BAD_XML:
          if (acknowledge(message) != 0) counter = &badXmlCount;
          break;
        default: {
          pending.erase(it);
          const UnicodeString code = toUString(result);
          throw makeException(u"7322E", u"UMF message processed with unknown error returned {0}.", {code}, 0, 4);
        }
      }
    }
    if (counter != nullptr) {
      ++*counter;
      ++settled;
      if (recyclesToHelper_) {
        spent_.splice(spent_.end(), pending, it++);
      } else {
        it = pending.erase(it);
      }
      continue;
    }
    // A retried message is looked at again at once, at its place.
    if (retried) continue;
    if (ackInOrder()) break;
    ++it;
  }
  return settled;
}

uint64_t SourceNode::maxConcurrency() {
  if (maxInFlight == 0) maxInFlight = defaultConcurrency();
  return maxInFlight;
}

void SourceNode::printStatistics(bool force) {
  if (statisticsPrinted && !force) return;
  const uint64_t thisRun = emptyLineCount + processedCount + infoCount + badXmlCount + unhandledCount;
  const uint64_t total = thisRun + carriedCount;
  LogRecord record;
  record.set(UnicodeString(), loglevel::NOTE);
  if (running != 0) {
    record.addLine(u"Transport Stopping [%S] :", terminatedText(uri_.loggedText()));
    record.addLine(u" SubTotal Records Processed   [%s]", decimal(total).c_str());
  } else {
    record.addLine(u"Finished Processing [%S] :", terminatedText(uri_.loggedText()));
    record.addLine(u" Total Records Processed      [%s]", decimal(total).c_str());
  }
  record.addLine(u" Records this Run             [%s]", decimal(thisRun).c_str());
  record.addLine(u"   Processed                  [%s]", decimal(processedCount).c_str());
  record.addLine(u"   Processed w/ Info          [%s]", decimal(infoCount).c_str());
  record.addLine(u"   Unhandled                  [%s]", decimal(unhandledCount).c_str());
  record.addLine(u"   Empty Lines                [%s]", decimal(emptyLineCount).c_str());
  record.addLine(u"   Bad XML                    [%s]", decimal(badXmlCount).c_str());
  record.addLine(u"   (retries)                  [%s]", decimal(retryCount).c_str());
  logRecord(record);
  if (!force) statisticsPrinted = true;
}

// ---- Unhandled messages

namespace {

std::mutex& handlerLock() {
  static std::mutex lock;
  return lock;
}

SourceCBInterface*& handler() {
  static SourceCBInterface* registered = nullptr;
  return registered;
}

// The process-wide default: registered before main, unregistered at exit.
class DefaultSourceCB : public ShutdownSourceCB {
 public:
  DefaultSourceCB() { setUnhandledMessageHandler(this); }
  ~DefaultSourceCB() override {
    std::lock_guard guard(handlerLock());
    if (handler() == this) handler() = nullptr;
  }
};

DefaultSourceCB defaultSourceCB;

}  // namespace

int32_t ShutdownSourceCB::onUnhandled(const UnicodeString& text, ZMBBusInterface& bus) {
  if (!bus.bus()->isRunning()) return 1;
  LogRecord record;
  record.set(UnicodeString(), loglevel::CRIT);
  record.addLine(u"CRITICAL ERROR:");
  record.addLine(u"{");
  record.addLine(u"  Unrecognized Message Received");
  record.addLine(u"  %S", terminatedText(text));
  record.addLine(u"}");
  logRecord(record);
  bus.bus()->shutdown();
  return 1;
}

SourceCBInterface* setUnhandledMessageHandler(SourceCBInterface* newHandler) {
  std::lock_guard guard(handlerLock());
  SourceCBInterface* previous = handler();
  handler() = newHandler;
  return previous;
}

int32_t dispatchUnhandledMessage(const UnicodeString& text, ZMBBusInterface& bus) {
  std::lock_guard guard(handlerLock());
  SourceCBInterface* registered = handler();
  return registered == nullptr ? 1 : registered->onUnhandled(text, bus);
}

}  // namespace nlx
