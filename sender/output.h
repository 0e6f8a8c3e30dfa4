#pragma once
// The interface of every output transport: one send per message, framed by
// begin, commit and rollback hooks.

#include <cstdint>
#include <functional>

#include <unicode/unistr.h>

#include "foundation/port/pipe_drain.h"

namespace nlx {

using icu::UnicodeString;

class OInterface {
 public:
  OInterface() = default;
  virtual ~OInterface() = default;
  OInterface(const OInterface&) = delete;
  OInterface& operator=(const OInterface&) = delete;

  // Delivers one message: 0 delivered, nonzero not. Outputs with a status set
  // `status`; outputs with an answer put it into `reply` when one is given.
  virtual int32_t send(int32_t kind, const UnicodeString& text, UnicodeString& status, UnicodeString* reply) = 0;
  virtual void beginTransaction() = 0;
  virtual void commitTransaction() = 0;
  virtual void rollbackTransaction() = 0;
  // Gives the output a question to ask while a send waits on something
  // outside the process: once `stop` answers true the send is given up with
  // OperationAbortedError. Outputs that never wait long ignore it.
  virtual void setStopCondition(std::function<bool()> stop) { (void)stop; }
  // Whether the output may be used from any thread, one thread at a time:
  // then a source's thread may send its message itself while the output
  // thread is idle. Outputs bound to the thread that made them answer false.
  virtual bool sendsFromAnyThread() const { return false; }

  // After a send that answered 0: where the message ended in what a reader
  // has yet to take, for an output writing into a pipe or a socket; the
  // message counts as delivered only once that reader has read it. No
  // reader for outputs whose sends are final once made.
  virtual DeliveryMark lastSendMark() const { return {}; }
  // Raises the 7302E of a failed send when the reader of this output left
  // without taking a message sent through it; does nothing otherwise.
  virtual void confirmDelivered() {}

  // send(), raising NLX_Exception 7302E "Failed to send {0}." with the status
  // text when it answers nonzero.
  void sendOrThrow(int32_t kind, const UnicodeString& text, UnicodeString* reply);
};

// Raises the 7302E of a failed send naming `status`. Outputs that write
// locally raise it from send() when the system refuses a write: then
// nothing was written and nobody answered, so the run ends, "-raw" or not,
// instead of settling a message that went nowhere.
[[noreturn]] void throwFailedSend(const UnicodeString& status);

}  // namespace nlx
