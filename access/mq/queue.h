#pragma once
// The one queue abstraction of the system. Two products implement it: the
// message-queuing service (CZMBMSMQ) and the queue manager reached through
// its client library (CZMBLorquin); the process-wide queue type chooses
// between them (queue_type.h).
//
// Results: 0 success; -1 a failure that was logged and recorded in the
// object's error record but not thrown, because its severity is below 3;
// -2 no message within the wait. A failure of severity 3 or more is thrown
// as NLXMQ_Exception and never returned. A queue object is used by one
// thread at a time.

#include <cstdint>
#include <initializer_list>
#include <string>

#include <unicode/unistr.h>

#include "access/mq/queue_errors.h"
#include "foundation/exception.h"

namespace nlx {

using icu::UnicodeString;

namespace queueresult {
inline constexpr int32_t OK = 0;
inline constexpr int32_t FAILED = -1;
inline constexpr int32_t NO_MESSAGE = -2;
}  // namespace queueresult

namespace queueaccess {
inline constexpr int32_t SEND = 0;
inline constexpr int32_t RECEIVE = 1;
inline constexpr int32_t BROWSE = 2;
}  // namespace queueaccess

enum class QueueProduct { MessageQueuing, Lorquin };

// The product a queue type selects: "msmq", exactly and with its case,
// selects the message-queuing service, every other text the other product.
QueueProduct queueProductOf(const UnicodeString& queueType);

class CZMBMQ {
 public:
  CZMBMQ() = default;
  // Closes the queue and gives back what the object holds.
  virtual ~CZMBMQ() = default;
  CZMBMQ(const CZMBMQ&) = delete;
  CZMBMQ& operator=(const CZMBMQ&) = delete;

  // Opens the queue: access 0 send, 1 receive, 2 browse. 0 or -1.
  virtual int32_t OpenQueue(int32_t access) = 0;
  virtual int32_t CloseQueue() = 0;
  // Makes sure that the queue is open with the access the next call needs.
  virtual int32_t SetAccessMode(int32_t access) = 0;
  // Creates the queue the object was made for. 0 or -1.
  virtual int32_t CreateQueue(int32_t maxDepth, bool transactional) = 0;
  virtual int32_t DeleteQueue() = 0;
  // Puts one message: the text as UTF-8, with priority, expiry in seconds
  // (negative: none) and label, as each product takes them. 0 or -1.
  virtual int32_t SendMsg(const UnicodeString& text, int32_t priority, int32_t expiry, const UnicodeString& label) = 0;
  // Removes one message, waiting up to `waitMs` (0: no wait): 0 with its
  // whole body in `out` (NUL bytes too), -2 when none came, -1 on failure.
  virtual int32_t ReceiveMessage(std::string& out, int32_t waitMs) = 0;
  // ReceiveMessage, the body converted with the process's default code
  // page up to its first NUL byte.
  virtual int32_t ReceiveMessageAsUnicode(UnicodeString& out, int32_t waitMs);
  // Copies the next message without removing it and moves the browse
  // cursor on; the first call after ResetCursor reads the first message.
  virtual int32_t PeekMsg(std::string& out, int32_t waitMs) = 0;
  virtual int32_t PeekMsgAsUnicode(UnicodeString& out, int32_t waitMs);
  // Removes the message the browse cursor stands on, then resets the cursor.
  virtual int32_t RemoveCurrentMsg() = 0;
  virtual void ResetCursor() = 0;
  // Starts a unit of work for the following receives and sends, discarding
  // one that is pending.
  virtual int32_t BeginTransaction() = 0;
  virtual int32_t AbortTransaction() = 0;
  virtual int32_t CommitTransaction() = 0;
  virtual bool IsTransactional(bool reread) = 0;
  virtual UnicodeString GetName() = 0;
  virtual UnicodeString GetQueueName() = 0;
  virtual int32_t GetMessageCount() = 0;
  virtual int32_t ReOpenQueue() = 0;

  // A new queue object of the product the queue type selects, owned by the
  // caller; not opened. Constructors' exceptions pass through.
  static CZMBMQ* create(UnicodeString name, UnicodeString manager);
  // The same for a caller that has fixed its product.
  static CZMBMQ* create(QueueProduct product, UnicodeString name, UnicodeString manager);
  // Whether the queue exists, asked of the product the queue type selects.
  static bool queueExists(UnicodeString name, UnicodeString manager);
  static bool queueExists(QueueProduct product, UnicodeString name, UnicodeString manager);

  // Every failure recorded so far; never cleared.
  const NLXMQ_Exception& errorRecord() const { return errorRecord_; }

  // Messages sent by this object.
  uint32_t sentCount = 0;

 protected:
  struct RecordEntry {
    UnicodeString text;
    int32_t code;
    int32_t severity;
  };
  // Records a failure the product has logged: the record takes the found
  // severity and the reason, then an entry with the category text and the
  // `further` entries. Throws a copy of the record at severity 3 or more;
  // else answers the category.
  int32_t recordFailure(const QueueFailureClass& found, int32_t reasonCode, const UnicodeString& reasonText,
                        std::initializer_list<RecordEntry> further);

  NLXMQ_Exception errorRecord_;
};

// 7101E, which the queue layer and the queue transports throw for a failure
// they cannot say more of.
NLXMQ_Exception unhandledQueueException();

// Commits the queue's unit of work. When the commit fails, the unit of work
// is backed out as well, so that none of it can become permanent later (the
// manager's product keeps open work when its connection is closed normally):
// what was put then is surely not in the queue. OK or FAILED.
int32_t commitOrBackOut(CZMBMQ& queue);

}  // namespace nlx
