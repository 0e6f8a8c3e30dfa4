#pragma once
// The output node of the sender: reads messages from its queue and sends
// each through the output transport of the output URI.

#include <exception>
#include <memory>

#include <unicode/unistr.h>

#include "sender/bus.h"
#include "sender/output.h"

namespace nlx {

class Vornel : public BusNode, public DirectConsumer {
 public:
  // Joins the bus with a non-essential queue subscribed to every type.
  Vornel(ZMBBus* bus, const UnicodeString& outputUri, bool rawMode);
  ~Vornel() override;

  // The output thread: creates the output and sends until the bus closes,
  // returning only once no other thread sends through the output. A failure
  // that ends the run (an output that cannot be created, a failed send)
  // shuts the bus down and is kept for failure().
  void run() override;
  // Sends `message` on the calling thread as the output thread would; the
  // queue hands messages over so only while the output thread is idle, and
  // only when the output may be used from any thread. A failure ends the
  // run as one on the output thread does.
  void consume(MessagePtr& message) noexcept override;

  // What ended the run abnormally (the first such failure); null otherwise.
  std::exception_ptr failure() const { return failure_; }

 private:
  void sendLoop();
  // Sends one message taken from the queue. Throws what ends the run.
  void sendMessage(MessageImp& message);
  // The text to send for `message`; false when there is none to send (the
  // message was settled as bad XML instead).
  bool messageText(MessageImp& message, UnicodeString& text) const;
  // Sends `text`; answers where it ended in what a reader has yet to take
  // (none when the send was final once made, or failed in raw mode).
  DeliveryMark sendOne(const UnicodeString& text);
  // Keeps `failure` for failure() unless it is the normal end of a run (the
  // bus closed, or a send given up because it did) or a failure is kept.
  void keepFailure(const std::exception_ptr& failure) noexcept;

  std::unique_ptr<OInterface> output_;
  UnicodeString outputUri_;
  bool rawMode_;
  std::exception_ptr failure_;
};

// The program: answers the exit code.
int vornelMain(int argc, char** argv);

}  // namespace nlx
