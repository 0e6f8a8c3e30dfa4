#pragma once
// The message properties: read from the caller for MQSendMessage, and the
// places that MQReceiveMessage fills.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/msgqueuing/msgqueuing.h"
#include "platform/queuestore/store_types.h"

namespace nlx::msgqueuing {

// A message to send. `message` points into the caller's body and into
// `label`, so the request stays where it was filled.
struct MessageToSend {
  MessageToSend() = default;
  MessageToSend(const MessageToSend&) = delete;
  MessageToSend& operator=(const MessageToSend&) = delete;

  std::string label;
  queuestore::OutgoingMessage message;
};

// Fills `request` from the well-formed `properties` of a message sent at
// `nowMs` (milliseconds since 1970): MQ_OK, or MQ_ERROR_INVALID_PROPERTY for
// another property, a value of another type, a priority above 7, a delivery
// other than express or recoverable, a body without bytes, or a label that
// is not UTF-16. The message expires at the earlier of its two time limits.
HRESULT readMessageToSend(const MQProperties& properties, int64_t nowMs, MessageToSend& request);

// Where the properties of a received message go.
struct ReceivePlaces {
  MQPropertyValue* body = nullptr;
  MQPropertyValue* bodySize = nullptr;
  MQPropertyValue* label = nullptr;
  MQPropertyValue* priority = nullptr;
  MQPropertyValue* lookupId = nullptr;

  // The longest body the caller has room for; no limit when it asks for no body.
  std::size_t bodyLimit() const;
};

// Finds the places in `properties` (null: none): MQ_OK, or
// MQ_ERROR_INVALID_PROPERTY for another property or a value that asks for
// another type. MQ_ERROR for properties that are not well formed.
HRESULT readReceivePlaces(MQProperties* properties, ReceivePlaces& places);

// Hands a message that fits over to the caller. Throws std::bad_alloc.
void deliver(const ReceivePlaces& places, const queuestore::ReceivedMessage& message);
// Tells the caller the size of a body that does not fit.
void tellBodySize(const ReceivePlaces& places, const queuestore::ReceivedMessage& message);

}  // namespace nlx::msgqueuing
