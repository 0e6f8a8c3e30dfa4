#pragma once
// A queue of the message-queuing service (platform/msgqueuing). A queue is
// named by its label: the object finds it in the directory by label, falls
// back to the local path ".\" followed by the label, and from then on works
// with the queue's format name. The service's library is loaded on its first
// call; when it is missing, the lookup reports message 7102E.

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include <unicode/ucnv.h>

#include "access/mq/queue.h"
#include "platform/msgqueuing/msgqueuing.h"

namespace nlx {

class CZMBMSMQ : public CZMBMQ {
 public:
  // Looks the queue up by `label` (7103E when empty); `path` is the path
  // name for creating it, ".\" followed by the label when empty. A failed
  // lookup is not thrown: the first open fails instead. The queue is not
  // opened.
  CZMBMSMQ(const UnicodeString& label, const UnicodeString& path);
  // Releases a pending transaction without committing it and closes the queue.
  ~CZMBMSMQ() override;

  int32_t OpenQueue(int32_t access) override;
  int32_t CloseQueue() override;
  int32_t SetAccessMode(int32_t access) override;
  int32_t CreateQueue(int32_t maxDepth, bool transactional) override;
  int32_t DeleteQueue() override;
  int32_t SendMsg(const UnicodeString& text, int32_t priority, int32_t expiry, const UnicodeString& label) override;
  int32_t ReceiveMessage(std::string& out, int32_t waitMs) override;
  int32_t PeekMsg(std::string& out, int32_t waitMs) override;
  // Removes the oldest message browsed since ResetCursor that is not removed
  // yet, by its identity (a message that arrived ahead of it, or a reader
  // that took another, never makes it remove something unread); -2 when
  // that message is gone. With nothing browsed, the first message.
  int32_t RemoveCurrentMsg() override;
  void ResetCursor() override;
  int32_t BeginTransaction() override;
  int32_t AbortTransaction() override;
  int32_t CommitTransaction() override;
  bool IsTransactional(bool reread) override;
  UnicodeString GetName() override { return pathName_; }
  UnicodeString GetQueueName() override { return pathName_; }
  int32_t GetMessageCount() override;
  int32_t ReOpenQueue() override;

  // Finds the queue labelled `label`: its format name and, when found,
  // whether it is transactional. The service's result (negative: failure).
  // Throws 7102E when the service's library is missing.
  static HRESULT lookupQueue(const std::u16string& label, std::u16string& formatName, bool& transactional);
  // Whether the lookup of `name` succeeds; `manager` is not used.
  static bool queueExists(const UnicodeString& name, const UnicodeString& manager);

  // The steps of the error funnel.
  void logError(HRESULT result) const;
  static int32_t classifyResult(HRESULT result, int32_t& severity, UnicodeString& categoryText);
  static UnicodeString resultText(HRESULT result);
  int32_t raiseError(HRESULT result);

  const std::u16string& formatName() const { return formatName_; }
  int32_t bufferSize() const { return bufferSize_; }

 private:
  // The transaction a send, receive or removal runs under: the current one,
  // or one of its own on a transactional queue (begun here), or none.
  struct OwnTransaction;
  // Begins the operation's own transaction when the queue asks for one;
  // false when beginning failed (recorded).
  bool beginOwn(ITransaction*& own);
  static void endOwn(ITransaction*& own, bool commit);
  // On a queue that is not transactional none is passed.
  ITransaction* transactionFor(ITransaction* own) const {
    if (!transactional_) return nullptr;
    return own != nullptr ? own : transaction_;
  }
  void closeCursor();
  void growBuffer(uint32_t bodySize);
  int32_t receiveSteps(std::string& out, int32_t waitMs);
  int32_t peekSteps(std::string& out, int32_t waitMs);
  int32_t removeSteps();
  int32_t removeBrowsed(uint64_t lookupId);

  std::u16string path_;
  std::u16string label_;
  std::u16string machine_;
  std::u16string formatName_;
  UnicodeString pathName_;
  int32_t access_ = 0;
  MQCursorHandle cursor_{};
  bool cursorOpen_ = false;
  // The identities of the messages browsed and not removed, oldest first.
  std::deque<uint64_t> browsed_;
  ITransaction* transaction_ = nullptr;
  MQQueueHandle queue_{};
  bool queueOpen_ = false;
  int32_t bufferSize_ = 0;
  std::vector<uint8_t> buffer_;
  bool transactional_ = false;
  UConverter* converter_ = nullptr;
};

}  // namespace nlx
