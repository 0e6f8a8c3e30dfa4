#pragma once
// vornel over queues: the input MQSource reads batches of messages from a
// queue, and the output OMQ puts each message on one. Both work through the
// queue interface only; "mq" URIs take the queue manager's product, "msmq"
// URIs the message-queuing service.
//
// On a transactional queue a batch is received inside one unit of work,
// committed once its last message is settled; on any other queue the batch
// is browsed and each settled message removed. A source that stops with a
// batch outstanding gives it back, so nothing read and not settled is lost.

#include <cstdint>
#include <memory>
#include <string>

#include "access/mq/queue.h"
#include "foundation/uri.h"
#include "sender/drivers.h"
#include "sender/source_node.h"

namespace nlx {

// The queue and its manager named by a queue URI: the path without leading
// slashes; with a "manager" parameter, also without trailing ones.
struct QueueAddress {
  UnicodeString name;
  UnicodeString manager;
};
QueueAddress queueAddressOf(const Uri& uri);

// The priority a queue message gets for a send kind: 0 -> 7, 1 -> 6, 3 -> 1,
// any other -> -1 (the queue's default).
int32_t queuePriorityOfKind(int32_t kind);

class MQSource : public SourceNode {
 public:
  // The product is the one of `uri`'s scheme, whatever the process-wide
  // queue type later holds. Throws 7104E, naming the URI as its log text
  // shows it and with Uri::refusalText as its reason, when its authority is
  // not whole (Uri::hasWholeAuthority).
  MQSource(ZMBBus* bus, const Uri& uri);
  // Backs out an outstanding batch, closes the queue and logs the stop.
  ~MQSource() override;

  // 0 a record; 1 nothing now (a batch still pending, or no message came).
  // A batch is read a message at a time: the first read of a batch waits a
  // while for a message, the others take what is there. Throws 7104E for a
  // queue that does not exist and 7101E for a failed batch.
  int32_t readRecord(std::string& record) override;
  // In the order read: a transactional batch is committed with its last
  // message, a browsed message removed. 0 while the batch is still being
  // read.
  int32_t acknowledge(MessagePtr& message) override;
  bool ackInOrder() override { return true; }
  int32_t open() override { return 0; }
  uint64_t defaultConcurrency() override { return 5; }
  bool recordReady() override { return batchOpen_ && batchRead_ > 0; }
  bool settlesAsBatch() override { return true; }

 private:
  // Opens the queue on the first batch, then starts a batch: begins the unit
  // of work of a transactional queue, or browses from the start.
  void startBatch();

  // Whether the current batch may read more messages, and how many it has.
  bool batchOpen_ = false;
  uint64_t batchRead_ = 0;
  std::unique_ptr<CZMBMQ> queue_;
  UnicodeString queueName_;
  UnicodeString manager_;
  QueueProduct product_;
  bool transactional_ = false;
};

class OMQ : public OInterface {
 public:
  // Makes the queue object of the process-wide queue type and opens it;
  // throws 7104E as the source does, before either, for a URI whose
  // authority is not whole.
  explicit OMQ(const Uri& uri);
  ~OMQ() override;

  // Puts `text` with the priority of `kind`, no expiry and the label "ZMB Message".
  int32_t send(int32_t kind, const UnicodeString& text, UnicodeString& status, UnicodeString* reply) override;
  // On a transactional queue: begin, commit and back out its unit of work;
  // commit and back-out do nothing when no unit of work is open. Each throws
  // 7101E when the queue answers failure; a commit that fails backs the unit
  // of work out first, so the message is surely not queued.
  void beginTransaction() override;
  void commitTransaction() override;
  void rollbackTransaction() override;

 private:
  // Logs which step of the unit of work failed, then throws 7101E: the
  // message it frames is not settled, and the run ends as it does for a
  // message that could not be sent.
  [[noreturn]] void failedStep(const char* step);

  std::unique_ptr<CZMBMQ> queue_;
  // A unit of work was begun and neither committed nor backed out yet.
  bool workOpen_ = false;
};

// The drivers of "mq" and "msmq": each sets the queue type to the URI's
// scheme just before it makes the transport.
class MQDriver : public SchemeDriver<SourceNodeDriver> {
 public:
  MQDriver() : SchemeDriver(u"mq", u"msmq") {}
  SourceNode* create(const UnicodeString& uri, ZMBBus* bus) override;
};

class OMQDriver : public SchemeDriver<OInterfaceDriver> {
 public:
  OMQDriver() : SchemeDriver(u"mq", u"msmq") {}
  OInterface* create(const UnicodeString& uri) override;
};

}  // namespace nlx
