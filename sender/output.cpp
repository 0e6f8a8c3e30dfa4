/*
 * Raises 7302E with code 3 and severity 4 for a failed send, carrying its status text.
 */
#include "sender/output.h"

#include "foundation/exception.h"

namespace nlx {

void OInterface::sendOrThrow(int32_t kind, const UnicodeString& text, UnicodeString* reply) {
  UnicodeString status;
  if (send(kind, text, status, reply) == 0) return;
  throwFailedSend(status);
}

void throwFailedSend(const UnicodeString& status) {
  throw makeException(u"7302E", u"Failed to send {0}.", {status}, 3, 4);
}

}  // namespace nlx
