/*
 * Translates between the caller's property arrays and the queue store's message types. For a send,
 * readMessageToSend checks each property and fills a MessageToSend whose message views the
 * caller's body bytes and the request's own label. For a receive, readReceivePlaces runs before
 * the read: it records pointers into the caller's values array, and bodyLimit hands the caller's
 * room to the store. After the read, tellBodySize reports a body that was too big, or deliver
 * writes every recorded place. The caller's properties must therefore outlive the whole receive.
 */
#include "platform/msgqueuing/message_properties.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/msgqueuing/property_values.h"
#include "platform/msgqueuing/wide_text.h"

namespace nlx::msgqueuing {

namespace {

constexpr std::uint8_t kHighestPriority = 7;

// Sizes beyond 32 bits are reported as UINT32_MAX; for example, a 5 GiB body gives 4294967295.
std::uint32_t clampedSize(uint64_t size) { return static_cast<std::uint32_t>(std::min<uint64_t>(size, UINT32_MAX)); }

}  // namespace

HRESULT readMessageToSend(const MQProperties& properties, int64_t nowMs, MessageToSend& request) {
  // Both limits start as INFINITE, so an absent property imposes no limit and the minimum below
  // picks only limits that were given.
  std::uint32_t timeToReachQueue = INFINITE;
  std::uint32_t timeToBeReceived = INFINITE;
  for (std::uint32_t i = 0; i < properties.count; ++i) {
    const MQPropertyValue& value = properties.values[i];
    switch (properties.ids[i]) {
      case PROPID_M_BODY:
        // A zero-size body may have null bytes; a non-empty one must point somewhere.
        if (value.type != MQ_TYPE_BYTE_VECTOR || (value.byteVector.size > 0 && value.byteVector.bytes == nullptr)) {
          return MQ_ERROR_INVALID_PROPERTY;
        }
        // The body is viewed, not copied, so it stays valid only while the caller's bytes do.
        request.message.body =
            std::string_view(reinterpret_cast<const char*>(value.byteVector.bytes), value.byteVector.size);
        break;
      case PROPID_M_LABEL: {
        if (value.type != MQ_TYPE_WIDE_STRING) return MQ_ERROR_INVALID_PROPERTY;
        std::optional<std::string> label = toUtf8(value.wideString);
        if (!label) return MQ_ERROR_INVALID_PROPERTY;
        request.label = std::move(*label);
        break;
      }
      case PROPID_M_DELIVERY:
        // Only express (0) and recoverable (1) pass.
        if (value.type != MQ_TYPE_BYTE || value.byteValue > MQ_DELIVERY_RECOVERABLE) return MQ_ERROR_INVALID_PROPERTY;
        request.message.persistence = value.byteValue;
        break;
      case PROPID_M_PRIORITY:
        if (value.type != MQ_TYPE_BYTE || value.byteValue > kHighestPriority) return MQ_ERROR_INVALID_PROPERTY;
        request.message.priority = value.byteValue;
        break;
      case PROPID_M_TIME_TO_REACH_QUEUE:
      case PROPID_M_TIME_TO_BE_RECEIVED:
        if (value.type != MQ_TYPE_UINT32) return MQ_ERROR_INVALID_PROPERTY;
        (properties.ids[i] == PROPID_M_TIME_TO_REACH_QUEUE ? timeToReachQueue : timeToBeReceived) = value.uint32Value;
        break;
      // Any property other than the six above rejects the whole send, even after earlier ones were
      // stored.
      default: return MQ_ERROR_INVALID_PROPERTY;
    }
  }
  // This is set after the loop so that the view targets the final label string; because
  // MessageToSend cannot be copied, the view keeps pointing at it.
  request.message.label = request.label;
  const std::uint32_t limit = std::min(timeToReachQueue, timeToBeReceived);
  // For example, with time to reach 30 and time to be received 10, the limit is 10 and the message
  // expires at nowMs + 10000. Widening before the multiply keeps 0xFFFFFFFE * 1000 from
  // overflowing.
  if (limit != INFINITE) request.message.expiresAtMs = nowMs + int64_t{limit} * 1000;
  return MQ_OK;
}

std::size_t ReceivePlaces::bodyLimit() const {
  // A body vector of size 0 gives a limit of 0, which differs from asking for no body.
  return body != nullptr ? body->byteVector.size : queuestore::kNoBodyLimit;
}

HRESULT readReceivePlaces(MQProperties* properties, ReceivePlaces& places) {
  // Null properties leave every place null, so the read still happens and nothing is written back.
  if (properties == nullptr) return MQ_OK;
  if (!wellFormed(properties)) return MQ_ERROR;
  for (std::uint32_t i = 0; i < properties->count; ++i) {
    MQPropertyValue& value = properties->values[i];
    switch (properties->ids[i]) {
      case PROPID_M_BODY:
        if (value.type != MQ_TYPE_BYTE_VECTOR || (value.byteVector.size > 0 && value.byteVector.bytes == nullptr)) {
          return MQ_ERROR_INVALID_PROPERTY;
        }
        // This keeps a pointer into the caller's array; if an id repeats, the later entry wins.
        places.body = &value;
        break;
      case PROPID_M_BODY_SIZE:
        if (!asksFor(value, MQ_TYPE_UINT32)) return MQ_ERROR_INVALID_PROPERTY;
        places.bodySize = &value;
        break;
      case PROPID_M_LABEL:
        if (!asksFor(value, MQ_TYPE_SERVICE_STRING)) return MQ_ERROR_INVALID_PROPERTY;
        places.label = &value;
        break;
      case PROPID_M_PRIORITY:
        if (!asksFor(value, MQ_TYPE_BYTE)) return MQ_ERROR_INVALID_PROPERTY;
        places.priority = &value;
        break;
      case PROPID_M_LOOKUPID:
        if (!asksFor(value, MQ_TYPE_UINT64)) return MQ_ERROR_INVALID_PROPERTY;
        places.lookupId = &value;
        break;
      default: return MQ_ERROR_INVALID_PROPERTY;
    }
  }
  return MQ_OK;
}

void deliver(const ReceivePlaces& places, const queuestore::ReceivedMessage& message) {
  // The copy is capped at the vector's size as well.
  if (places.body != nullptr && !message.body.empty()) {
    // The read was limited to the room there is, so the body fits.
    std::memcpy(places.body->byteVector.bytes, message.body.data(),
                std::min<std::size_t>(message.body.size(), places.body->byteVector.size));
  }
  tellBodySize(places, message);
  if (places.label != nullptr) setServiceString(*places.label, toUtf16(message.label));
  if (places.priority != nullptr) setByte(*places.priority, static_cast<std::uint8_t>(message.position.priority));
  if (places.lookupId != nullptr) setUint64(*places.lookupId, static_cast<std::uint64_t>(message.id));
}

void tellBodySize(const ReceivePlaces& places, const queuestore::ReceivedMessage& message) {
  // This is also reached from deliver, so the size is written whether or not the body fit.
  if (places.bodySize != nullptr) setUint32(*places.bodySize, clampedSize(message.bodySize));
}

}  // namespace nlx::msgqueuing
