#include "sender/output.h"

#include "foundation/exception.h"

namespace nlx {

void OInterface::sendOrThrow(int32_t kind, const UnicodeString& text, UnicodeString* reply) {
  UnicodeString status;
  if (send(kind, text, status, reply) == 0) return;
  ErrorMessage message(UnicodeString(u"7302E"), UnicodeString(u"Failed to send {0}."));
  message.arg(status);
  message.format();
  throw NLX_Exception("", message, 3, 4);
}

}  // namespace nlx
