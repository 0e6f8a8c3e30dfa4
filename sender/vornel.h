#pragma once
// The output node of the sender: reads messages from its queue and sends
// each through the output transport of the output URI.

#include <exception>
#include <memory>

#include <unicode/unistr.h>

#include "sender/bus.h"
#include "sender/output.h"

namespace nlx {

class Vornel : public BusNode {
 public:
  // Joins the bus with a non-essential queue subscribed to every type.
  Vornel(ZMBBus* bus, const UnicodeString& outputUri, bool rawMode);
  ~Vornel() override;

  // The output thread: creates the output and sends until the bus closes.
  // A failure that ends the thread (an output that cannot be created, a
  // failed send) shuts the bus down and is kept for failure().
  void run() override;

  // What ended the output thread abnormally; null otherwise.
  std::exception_ptr failure() const { return failure_; }

 private:
  void sendLoop();
  // The text to send for `message`; false when there is none to send (the
  // message was settled as bad XML instead).
  bool messageText(MessageImp& message, UnicodeString& text) const;
  void sendOne(const UnicodeString& text);

  std::unique_ptr<OInterface> output_;
  UnicodeString outputUri_;
  bool rawMode_;
  std::exception_ptr failure_;
};

// The program: answers the exit code.
int vornelMain(int argc, char** argv);

}  // namespace nlx
