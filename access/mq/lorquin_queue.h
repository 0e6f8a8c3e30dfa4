#pragma once
// A queue of the queue manager reached through the LorquinMQ client library
// (lorquin_binding.h). Each object holds its own connection to its manager
// from construction to destruction and always reports itself transactional:
// every receive and every put runs under sync point and the caller ends the
// unit of work; browsing and the removal under the cursor run outside it.

#include <cstdint>
#include <string>
#include <vector>

#include "access/mq/queue.h"
#include "platform/lorquin/lorquin_api.h"

namespace nlx {

// Asks the operator to start the command server of queue manager `manager`
// (empty: the default one), naming the command that does it.
UnicodeString lorquinCommandServerHint(const UnicodeString& manager);

class CZMBLorquin : public CZMBMQ {
 public:
  // `queueText` is the queue name, optionally followed by "[" and an
  // alternate name (up to "]"); `manager` the manager's name (empty: the
  // default manager). Loads the library on the process's first construction
  // and connects; a failed connection is thrown (severity 4).
  CZMBLorquin(const UnicodeString& queueText, const UnicodeString& manager);
  // Closes the queue and disconnects; commits and backs out nothing.
  ~CZMBLorquin() override;

  int32_t OpenQueue(int32_t access) override;
  int32_t CloseQueue() override;
  int32_t SetAccessMode(int32_t) override { return queueresult::OK; }
  int32_t CreateQueue(int32_t maxDepth, bool transactional) override;
  int32_t DeleteQueue() override;
  int32_t SendMsg(const UnicodeString& text, int32_t priority, int32_t expiry, const UnicodeString& label) override;
  int32_t ReceiveMessage(std::string& out, int32_t waitMs) override;
  int32_t PeekMsg(std::string& out, int32_t waitMs) override;
  int32_t RemoveCurrentMsg() override;
  void ResetCursor() override { browseNext_ = false; }
  int32_t BeginTransaction() override;
  int32_t AbortTransaction() override;
  int32_t CommitTransaction() override;
  bool IsTransactional(bool) override { return transactional_; }
  UnicodeString GetName() override { return queueName_; }
  UnicodeString GetQueueName() override { return queueName_; }
  int32_t GetMessageCount() override;
  int32_t ReOpenQueue() override { return queueresult::OK; }

  // Connects to `manager`, opens the queue `name` for output and closes it
  // again: whether the open succeeded. A failed connection is thrown.
  static bool queueExists(const UnicodeString& name, const UnicodeString& manager);

  // The error funnel: logs the failure (module "mq"), records it with
  // `operation` as a further entry when given, throws at severity 3 or
  // more; else answers the category.
  int32_t raiseError(int32_t reason, const char16_t* operation);
  void logError(int32_t reason) const;

  const UnicodeString& alternateName() const { return alternateName_; }
  // The length the next get offers: 24,576 at first, twice the length of
  // the last message that did not fit.
  int32_t bufferLength() const { return bufferLength_; }

 private:
  enum class Read { Receive, Browse };
  // One get with the options of `kind` into the message buffer, growing it
  // while the message does not fit: the completion code and reason, the
  // whole body in `out` on success.
  void getGrowing(int32_t options, int32_t waitMs, std::string& out, int32_t& completionCode, int32_t& reason);
  // Sends an administration command of `command` built by `fill` on the
  // connection; answers the completion code and reason, with the command
  // server's own in `serverCode`/`serverReason` for reason 3008.
  struct AdminAnswer;
  void closeObject();

  UnicodeString queueName_;
  UnicodeString alternateName_;
  UnicodeString managerName_;
  lq_object_descriptor objectDescriptor_{};
  int32_t objectHandle_ = 0;
  std::vector<char> buffer_;
  lq_message_descriptor messageDescriptor_{};
  lq_get_options getOptions_{};
  int32_t bufferLength_ = 0;
  bool transactional_ = true;
  bool browseNext_ = false;
  int32_t connection_ = 0;
  int32_t connectionCount_ = 0;
};

}  // namespace nlx
