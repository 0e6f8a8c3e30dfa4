/*
 * Keeps one message's result, reference count and delivery mark under a single mutex, and finishes
 * the message through an event when its count falls from 2 to 1. The finish wakes the event's
 * waiters and then calls the listener outside the lock; resetForRetry clears the event so that a
 * later fall finishes the message again.
 */
#include "sender/message.h"

namespace nlx {

MessageImp::MessageImp(std::unique_ptr<MessageBody> body) : body_(std::move(body)) {}

void MessageImp::addReference() {
  std::lock_guard guard(lock_);
  ++references_;
}

int32_t MessageImp::removeReference() {
  FinishedListener* listener = nullptr;
  int32_t left;
  {
    std::lock_guard guard(lock_);
    // The count is read before the decrement, so only a call taking it from 2 to 1 finishes the
    // message; going from 3 to 2 or from 1 to 0 does not.
    if (references_ == 2) {
      completion_.set();
      listener = listener_;
    }
    left = --references_;
  }
  // Called after the lock is released, so the listener may take its own locks without this one
  // held.
  if (listener != nullptr) listener->messageFinished();
  return left;
}

void MessageImp::setFinishedListener(FinishedListener* listener) {
  std::lock_guard guard(lock_);
  listener_ = listener;
}

void MessageImp::setResult(int32_t newResult, const UnicodeString& text) {
  std::lock_guard guard(lock_);
  // Example: a current 4 with a new 3 takes; a current 3 with a new 0 is ignored.
  const bool takes = result_ < result::FAILED || (result_ == result::RETRY && newResult >= result::FAILED);
  if (!takes) return;
  result_ = newResult;
  resultText_ = text;
}

int32_t MessageImp::getResult() const {
  std::lock_guard guard(lock_);
  return result_;
}

UnicodeString MessageImp::getResultText() const {
  std::lock_guard guard(lock_);
  return resultText_;
}

void MessageImp::resetForRetry() {
  std::lock_guard guard(lock_);
  replyBody_.reset();
  deliveryMark_ = DeliveryMark{};
  result_ = result::UNHANDLED;
  completion_.reset();
}

void MessageImp::setDeliveryMark(const DeliveryMark& mark) {
  std::lock_guard guard(lock_);
  deliveryMark_ = mark;
}

DeliveryMark MessageImp::deliveryMark() const {
  std::lock_guard guard(lock_);
  return deliveryMark_;
}

ReaderProgress::Delivery MessageImp::delivery() const { return deliveryMark().delivery(); }

ReaderProgress::Delivery MessageImp::waitForDelivery(uint32_t milliseconds) const {
  const DeliveryMark mark = deliveryMark();
  return mark.reader == nullptr ? ReaderProgress::Delivery::Taken : mark.reader->waitForDelivery(mark.mark, milliseconds);
}

}  // namespace nlx
