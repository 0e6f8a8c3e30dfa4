#pragma once
// The console transports: a source reading one message per line of standard
// input and reporting each outcome on standard error, and an output writing
// each message as one line on standard output. Also the system-message reply
// with which a listener answers a request that did not succeed.

#include <cstdio>
#include <istream>
#include <string>

#include "foundation/uri.h"
#include "sender/line_reader.h"
#include "sender/output.h"
#include "sender/source_node.h"

namespace nlx {

class ConsoleSource : public SourceNode {
 public:
  ConsoleSource(ZMBBus* bus, const Uri& uri);

  // One line of standard input without its trailing blanks; 3 at the end of
  // input. A line over the record limit gives its cut record (see
  // LineReader), which is bad XML. While it waits for input, and between
  // blocks of input, it watches the bus, and answers 1 once the bus is shut
  // down, so that a stop request ends the source.
  int32_t readRecord(std::string& record) override;
  // Adds the outcome line of the message's result to those of this pass;
  // always settles.
  int32_t acknowledge(MessagePtr& message) override;
  // One settling pass; the outcome lines of the pass go to standard error in
  // one write, also when the pass ends with an exception.
  uint64_t processCompleted() override;
  bool ackInOrder() override { return true; }
  uint64_t defaultConcurrency() override { return 1; }
  // Lines can be read ahead of the messages in flight: helpers parse them.
  uint32_t parseThreads() override { return readAheadParseThreads(); }
  bool recordReady() override { return input_.lineWaiting(); }

 private:
  LineReader input_;
  std::string outcomes_;
};

class OConsole : public OInterface {
 public:
  explicit OConsole(const Uri& uri);
  // Empties `reply` when given; writes the text without its trailing tabs,
  // line feeds, form feeds, carriage returns and blanks as one line on
  // standard output, and flushes it. Answers 0; raises the failed send's
  // 7302E naming "stdout" when the write or the flush failed (standard
  // output closed, full, or a pipe whose reader went away; see
  // throwFailedSend).
  int32_t send(int32_t kind, const UnicodeString& text, UnicodeString& status, UnicodeString* reply) override;
  void beginTransaction() override {}
  void commitTransaction() override {}
  void rollbackTransaction() override {}
  // Into a pipe or a socket, the line of the last send is delivered once
  // the reader has read it; into anything else once written.
  DeliveryMark lastSendMark() const override { return lastMark_; }
  // Raises 7302E naming "stdout" once the reader of standard output was
  // found gone with a message's line unread.
  void confirmDelivered() override;
  bool sendsFromAnyThread() const override { return true; }

 private:
  DeliveryMark lastMark_;
};

// "ERROR", "WARNING" or "INFO" by the last letter of the id ("E", "W", "I"); "?" otherwise.
UnicodeString systemMessageType(const UnicodeString& messageId);
// The SYSTEM_MESSAGES document for `messageId`, holding `inbound` when not empty.
UnicodeString buildSystemMessageReply(const UnicodeString& messageId, const UnicodeString& inbound);

}  // namespace nlx
