#pragma once
// A message travelling from a source over the bus to the output thread: a
// body, a processing result with its text, and a reference count. The
// message is finished when only the source's pending list still holds it.

#include <cstdint>
#include <memory>
#include <mutex>

#include <unicode/unistr.h>

#include "foundation/port/counted_pointer.h"
#include "foundation/port/event.h"
#include "foundation/port/pipe_drain.h"

namespace nlx {

using icu::UnicodeString;

// Processing results.
namespace result {
inline constexpr int32_t PROCESSED = 0;
inline constexpr int32_t PROCESSED_WITH_INFO = 1;
inline constexpr int32_t UNHANDLED = 2;
inline constexpr int32_t FAILED = 3;
inline constexpr int32_t RETRY = 4;
inline constexpr int32_t EMPTY_LINE = 5;
inline constexpr int32_t BAD_XML = 6;
}  // namespace result

class MessageBody {
 public:
  explicit MessageBody(const UnicodeString& type) : type_(type) {}
  virtual ~MessageBody() = default;
  MessageBody(const MessageBody&) = delete;
  MessageBody& operator=(const MessageBody&) = delete;

  // The name under which the bus delivers the message.
  const UnicodeString& type() const { return type_; }
  // The body as text.
  virtual void toString(UnicodeString& out) const = 0;

 protected:
  void setType(const UnicodeString& type) { type_ = type; }

 private:
  UnicodeString type_;
};

// Told on the thread that finishes a message, right after it finished, with
// no lock of the message held.
class FinishedListener {
 public:
  virtual ~FinishedListener() = default;
  virtual void messageFinished() noexcept = 0;
};

class MessageImp {
 public:
  explicit MessageImp(std::unique_ptr<MessageBody> body);
  virtual ~MessageImp() = default;
  MessageImp(const MessageImp&) = delete;
  MessageImp& operator=(const MessageImp&) = delete;

  void addReference();
  // Answers the new count; the count falling from 2 to 1 finishes the message
  // and then tells its listener, if it has one.
  int32_t removeReference();
  // The listener told each time the message finishes; null for none. It
  // must outlive every reference but the last.
  void setFinishedListener(FinishedListener* listener);

  // Takes effect when the current result is below 3, or is 4 and the new one is 3 or more.
  void setResult(int32_t newResult, const UnicodeString& text);
  int32_t getResult() const;
  UnicodeString getResultText() const;

  // Answers whether the message is finished, without waiting.
  bool isComplete() const { return completion_.isSet(); }
  // Blocks until the message is finished.
  void waitComplete() const { completion_.wait(); }
  // Waits up to `milliseconds` for the message to finish; answers whether it is.
  bool waitCompleteFor(uint32_t milliseconds) const { return completion_.waitFor(milliseconds); }
  // Drops the reply body and the delivery mark, sets the result to 2 and
  // makes the message unfinished.
  void resetForRetry();

  // Where the message's text ended in what a reader has yet to take, set by
  // the send before the message finishes: a message written into a pipe or
  // a socket is delivered only once its reader has read it.
  void setDeliveryMark(const DeliveryMark& mark);
  // Whether the message's reader has taken it; Taken when it has none.
  ReaderProgress::Delivery delivery() const;
  // Waits up to `milliseconds` for the message to be taken or lost.
  ReaderProgress::Delivery waitForDelivery(uint32_t milliseconds) const;

  const MessageBody& body() const { return *body_; }
  // A body a consumer may attach as the answer; null when none.
  const MessageBody* replyBody() const { return replyBody_.get(); }
  void setReplyBody(std::unique_ptr<MessageBody> reply) { replyBody_ = std::move(reply); }

 private:
  DeliveryMark deliveryMark() const;

  mutable std::mutex lock_;
  UnicodeString resultText_;
  std::unique_ptr<MessageBody> body_;
  std::unique_ptr<MessageBody> replyBody_;
  int32_t result_ = result::UNHANDLED;
  int32_t references_ = 0;
  FinishedListener* listener_ = nullptr;
  DeliveryMark deliveryMark_;
  Event completion_;
};

using MessagePtr = CountedPointer<MessageImp>;

}  // namespace nlx
