/*
 * Maps each Result to a short English phrase for logs and tools. Every enumerator has its own
 * case, and a value outside the enumeration falls through to "unknown result".
 */
#include "platform/queuestore/store_types.h"

namespace nlx::queuestore {

const char* resultText(Result result) {
  switch (result) {
    case Result::Ok: return "ok";
    case Result::NoMessage: return "no message";
    case Result::QueueNotFound: return "queue not found";
    case Result::QueueExists: return "queue exists";
    case Result::QueueNotEmpty: return "queue not empty";
    case Result::QueueFull: return "queue full";
    case Result::TooBigForQueue: return "message too big for queue";
    case Result::TooBigForManager: return "message too big for manager";
    case Result::BodyTooBig: return "body larger than the buffer";
    case Result::MessageGone: return "message gone";
    case Result::InvalidName: return "invalid name";
    case Result::InvalidValue: return "invalid value";
  }
  // Reached only by a Result cast from an integer that names no enumerator.
  return "unknown result";
}

}  // namespace nlx::queuestore
