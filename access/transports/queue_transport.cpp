#include "access/transports/queue_transport.h"

#include "access/mq/queue_type.h"
#include "foundation/exception.h"
#include "foundation/log.h"
#include "foundation/text.h"

namespace nlx {

namespace {

DriverRegistration<MQDriver> mqDriver{driverorder::MQ};
DriverRegistration<OMQDriver> omqDriver{driverorder::OMQ};

constexpr int32_t kFirstWaitMs = 1000;
const char16_t kMessageLabel[] = u"ZMB Message";

// The URI parser has already turned the path's "/" into "\" for some
// schemes: both count as slashes here.
bool isSlash(UChar c) { return c == u'/' || c == u'\\'; }

// Logs that the queue `shown` names does not exist and throws 7104E, with
// `why` as its reason text when there is more to say.
[[noreturn]] void throwNoSuchQueue(const UnicodeString& shown, const UnicodeString& why = UnicodeString()) {
  logMessage(loglevel::ERR, u"Queue Name [%S] does not exist", terminatedText(shown));
  throw NLXMQ_Exception("", ErrorMessage::formatted(u"7104E", u"Queue Name {0} does not exist", {shown}), 0, why, 0,
                        4);
}

}  // namespace

QueueAddress queueAddressOf(const Uri& uri) {
  QueueAddress address;
  address.name = uri.path;
  int32_t start = 0;
  while (start < address.name.length() && isSlash(address.name.charAt(start))) ++start;
  address.name.remove(0, start);
  if (uri.hasParameter(u"manager")) {
    address.manager = uri.parameter(u"manager");
    int32_t end = address.name.length();
    while (end > 0 && isSlash(address.name.charAt(end - 1))) --end;
    address.name.truncate(end);
  }
  return address;
}

int32_t queuePriorityOfKind(int32_t kind) {
  switch (kind) {
    case 0:
      return 7;
    case 1:
      return 6;
    case 3:
      return 1;
    default:
      return -1;
  }
}

// ---- MQSource

MQSource::MQSource(ZMBBus* bus, const Uri& uri) : SourceNode(bus, uri), product_(queueProductOf(queueType())) {
  // A URI whose port is no number, or with an "@" after its host, names no
  // queue: its path is most likely the rest of a password holding "/". It is
  // refused before any queue is looked at, quoted as its log text shows it,
  // with the reason why; like a queue that does not exist it leaves no
  // statistics.
  if (!uri.hasWholeAuthority()) {
    statisticsPrinted = true;
    throwNoSuchQueue(uri.loggedText(), uri.refusalText());
  }
  const QueueAddress address = queueAddressOf(uri);
  queueName_ = address.name;
  manager_ = address.manager;
}

MQSource::~MQSource() {
  printStatistics(false);
  // What was received and not settled goes back to the queue: a unit of
  // work left open would be made permanent by a normal disconnect.
  if (queue_ && transactional_) {
    try {
      queue_->AbortTransaction();
    } catch (...) {
    }
  }
  queue_.reset();
  logMessage(loglevel::INFO, u"MQSource %S stopping", terminatedText(queueName_));
}

int32_t MQSource::readRecord(std::string& record) {
  if (!batchOpen_) {
    if (pendingCount() > 0) return readcode::NOTHING_NOW;
    startBatch();
  }
  const int32_t result = transactional_ ? queue_->ReceiveMessage(record, batchRead_ == 0 ? kFirstWaitMs : 0)
                                        : queue_->PeekMsg(record, batchRead_ == 0 ? kFirstWaitMs : 0);
  if (result == queueresult::OK) {
    if (++batchRead_ >= maxConcurrency()) batchOpen_ = false;
    // Never cut to the limit of a record: the queue stored the message
    // whole, and a message cut to fit would be lost when it is settled.
    trimTrailing(record);
    return readcode::RECORD;
  }
  batchOpen_ = false;
  if (batchRead_ > 0) return readcode::NOTHING_NOW;
  if (transactional_ && queue_->AbortTransaction() == queueresult::FAILED) throw unhandledQueueException();
  if (result == queueresult::NO_MESSAGE) return readcode::NOTHING_NOW;
  throw unhandledQueueException();
}

void MQSource::startBatch() {
  if (!queue_) {
    if (!CZMBMQ::queueExists(product_, queueName_, manager_)) {
      statisticsPrinted = true;
      throwNoSuchQueue(queueName_);
    }
    queue_.reset(CZMBMQ::create(product_, queueName_, manager_));
    if (queue_->OpenQueue(queueaccess::BROWSE) == queueresult::FAILED) statisticsPrinted = true;
    transactional_ = queue_->IsTransactional(false);
  }
  if (transactional_) {
    if (queue_->BeginTransaction() == queueresult::FAILED) throw unhandledQueueException();
  } else {
    queue_->ResetCursor();
  }
  batchOpen_ = true;
  batchRead_ = 0;
}

int32_t MQSource::acknowledge(MessagePtr&) {
  if (batchOpen_) return 0;
  if (transactional_) {
    if (pendingCount() == 1 && queue_->CommitTransaction() == queueresult::FAILED) throw unhandledQueueException();
    return 1;
  }
  if (queue_->RemoveCurrentMsg() == queueresult::FAILED) throw unhandledQueueException();
  return 1;
}

// ---- OMQ

OMQ::OMQ(const Uri& uri) {
  // As for the source: nothing is opened for such a URI.
  if (!uri.hasWholeAuthority()) throwNoSuchQueue(uri.loggedText(), uri.refusalText());
  const QueueAddress address = queueAddressOf(uri);
  queue_.reset(CZMBMQ::create(address.name, address.manager));
  queue_->OpenQueue(queueaccess::BROWSE);
}

OMQ::~OMQ() {
  if (!queue_) return;
  try {
    queue_->CloseQueue();
  } catch (...) {
  }
}

int32_t OMQ::send(int32_t kind, const UnicodeString& text, UnicodeString&, UnicodeString* reply) {
  if (reply != nullptr) reply->remove();
  return queue_->SendMsg(text, queuePriorityOfKind(kind), -1, UnicodeString(kMessageLabel));
}

void OMQ::beginTransaction() {
  if (!queue_->IsTransactional(false)) return;
  if (queue_->BeginTransaction() == queueresult::FAILED) failedStep("begin");
  workOpen_ = true;
}

void OMQ::commitTransaction() {
  if (!workOpen_) return;
  // Over either way: a commit that fails has backed the work out.
  workOpen_ = false;
  if (commitOrBackOut(*queue_) == queueresult::FAILED) failedStep("commit");
}

void OMQ::rollbackTransaction() {
  if (!workOpen_) return;
  workOpen_ = false;
  if (queue_->AbortTransaction() == queueresult::FAILED) failedStep("back-out");
}

void OMQ::failedStep(const char* step) {
  // The products answer these steps without a word of their own.
  logMessage(loglevel::ERR, u"Unit of work %s failed on queue [%S]", step,
             terminatedText(queue_->GetName()));
  throw unhandledQueueException();
}

// ---- Drivers

SourceNode* MQDriver::create(const UnicodeString& uri, ZMBBus* bus) {
  const Uri parsed(uri);
  setQueueType(parsed.scheme);
  return new MQSource(bus, parsed);
}

OInterface* OMQDriver::create(const UnicodeString& uri) {
  const Uri parsed(uri);
  setQueueType(parsed.scheme);
  return new OMQ(parsed);
}

}  // namespace nlx
