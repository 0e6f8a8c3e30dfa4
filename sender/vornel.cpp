#include "sender/vornel.h"

#include <cstdio>
#include <string>

#include "access/mq/queue_type.h"
#include "foundation/exception.h"
#include "foundation/logger.h"
#include "foundation/text.h"
#include "foundation/thread_stack.h"
#include "foundation/ucstring.h"
#include "foundation/uri.h"
#include "foundation/port/standard_streams.h"
#include "foundation/port/stop_request.h"
#include "foundation/port/thread.h"
#include "foundation/port/vendor_error.h"
#include "sender/drivers.h"
#include "sender/source_node.h"
#include "sender/xml_message.h"

namespace nlx {

namespace {

constexpr int32_t kSendKind = 2;
constexpr uint32_t kWatchMillis = 50;

void printUsage() {
  const char* stars = "***************************************************\n";
  std::fputs(stars, stderr);
  std::fputs("* vornel: carries UMF messages from one URI to another\n", stderr);
  std::fputs(stars, stderr);
  std::fputs("Usage:\n\n vornel [-raw] [input uri] <output uri>\n", stderr);
  std::fputs("\n", stderr);
  std::fputs("Examples:\n", stderr);
  std::fputs("\tUsing vornel to populate a DB transport in an Oracle database\n", stderr);
  std::fputs("\tusing a UMF file containing UTF-8:\n", stderr);
  std::fputs("\t vornel oci://user:password@orcl/?table=EXAMPLE_DBTRANSPORT < utf8_data.umf\n\n", stderr);
  std::fputs("\tUsing vornel to populate a DB transport in an Oracle database\n", stderr);
  std::fputs("\tusing a UMF file containing Latin-1 data:\n", stderr);
  std::fputs("\t vornel 'file:/usr/home/me/data.umf?encoding=ISO-8859-1' "
             "'carvex://user:password@server/?table=EXAMPLE_DBTRANSPORT'\n\n",
             stderr);
}

// Log records go to standard output, unless the messages go there: then a
// reader of the messages must get nothing else, and the records go to
// standard error.
UnicodeString logConfiguration(const UnicodeString& outputUri) {
  const bool messagesOnStandardOutput = Uri(outputUri).scheme == UnicodeString(u"console");
  return UnicodeString(messagesOnStandardOutput ? u"console://stderr *.CRIT;*.ERR;*.NOTE"
                                                : u"console://stdout *.CRIT;*.ERR;*.NOTE");
}

// Trailing tabs, line feeds, form feeds, carriage returns and blanks removed.
UnicodeString trimmedReply(const UnicodeString& reply) {
  UnicodeString trimmed(reply);
  stripTrailingBlanks(trimmed);
  return trimmed;
}

}  // namespace

Vornel::Vornel(ZMBBus* bus, const UnicodeString& outputUri, bool rawMode)
    : BusNode(bus), outputUri_(outputUri), rawMode_(rawMode) {
  subscribeToAllTypes();
}

Vornel::~Vornel() = default;

void Vornel::run() {
  try {
    sendLoop();
  } catch (...) {
    keepFailure(std::current_exception());
  }
  // A reader that left with messages unread, found by their sources, which
  // then shut the bus down: those were failed sends too.
  try {
    if (output_) output_->confirmDelivered();
  } catch (...) {
    keepFailure(std::current_exception());
  }
  if (bus()->isRunning()) bus()->shutdown();
}

void Vornel::consume(MessagePtr& message) noexcept {
  try {
    sendMessage(*message);
  } catch (...) {
    keepFailure(std::current_exception());
    try {
      if (bus()->isRunning()) bus()->shutdown();
    } catch (...) {
    }
  }
}

void Vornel::keepFailure(const std::exception_ptr& failure) noexcept {
  try {
    std::rethrow_exception(failure);
  } catch (const NLX_Exception& e) {
    // 0006E: the queue was closed, which only a shutdown of the bus does;
    // the normal end.
    const bool busClosed = e.entryCount() > 0 && e.entries().front().message().id == UnicodeString(u"0006E");
    if (!busClosed && !failure_) failure_ = failure;
  } catch (const OperationAbortedError&) {
    // A send given up because the bus was shut down meanwhile: the normal end too.
  } catch (...) {
    if (!failure_) failure_ = failure;
  }
}

void Vornel::sendLoop() {
  setQueueType(Uri(outputUri_).scheme);
  output_.reset(createOutputInterface(outputUri_));
  // A send that waits on a silent peer must not keep the program from stopping.
  ZMBBus* stopWatch = bus();
  output_->setStopCondition([stopWatch] { return !stopWatch->isRunning(); });
  if (output_->sendsFromAnyThread()) busInterface().queue().setDirectConsumer(this);
  // Only the queue's closing, when the bus shuts down, ends the loop. A read
  // waits while a source's thread sends in this thread's stead, so when the
  // loop ends nobody uses the output any more.
  for (;;) {
    MessagePtr message = busInterface().read();
    sendMessage(*message);
  }
}

void Vornel::sendMessage(MessageImp& message) {
  // Empty lines and bad XML are only sent in raw mode; the source settles them.
  if (!rawMode_ && message.getResult() > result::UNHANDLED) return;
  UnicodeString text;
  if (!messageText(message, text)) return;
  message.setDeliveryMark(sendOne(text));
  message.setResult(result::PROCESSED, UnicodeString());
}

bool Vornel::messageText(MessageImp& message, UnicodeString& text) const {
  if (rawMode_) {
    // Raw mode sends the record as read when it did not parse, else the
    // document, and sends even what cannot be written out, as empty text.
    text = message.getResultText();
    if (text.isEmpty()) {
      try {
        message.body().toString(text);
      } catch (...) {
        text.remove();
      }
    }
    return true;
  }
  try {
    message.body().toString(text);
    return true;
  } catch (const NLX_Exception& e) {
    // A document that parsed but holds what XML cannot carry (a control
    // character of XML 1.1, say) is bad XML like one that did not parse:
    // the source settles it as such and the run goes on.
    logMessage(UnicodeString(u"bad_xml"), loglevel::ERR, u"%s", escapeControlCharacters(std::string(e.what())).c_str());
    message.setResult(result::BAD_XML, UnicodeString());
    return false;
  }
}

DeliveryMark Vornel::sendOne(const UnicodeString& text) {
  UnicodeString reply, status;
  DeliveryMark mark;
  // A begin that fails rolls back like a send that fails.
  try {
    output_->beginTransaction();
    if (rawMode_) {
      if (output_->send(kSendKind, text, status, &reply) != 0) {
        output_->rollbackTransaction();
        logMessage(loglevel::ERR, u"Failed to send %S.", terminatedText(status));
      } else {
        mark = output_->lastSendMark();
        output_->commitTransaction();
      }
    } else {
      output_->sendOrThrow(kSendKind, text, &reply);
      mark = output_->lastSendMark();
      output_->commitTransaction();
    }
  } catch (...) {
    // The failure ends the run: the bus goes down while the message is still
    // held, so that its source finds it left unhandled by a stopping run.
    bus()->shutdown();
    // The first failure is the one the run ends with; a back-out that fails
    // after it (nothing left to back out, say) adds nothing to it.
    try {
      output_->rollbackTransaction();
    } catch (...) {
    }
    throw;
  }
  const UnicodeString trimmed = trimmedReply(reply);
  if (trimmed.isEmpty()) return mark;
  if (rawMode_) {
    // One write: the logger writes to the same stream from other threads.
    const std::string lines =
        "Response Header: " + toUtf8String(status) + "\nResponse: " + toUtf8String(trimmed) + "\n";
    writeStandardStream(stdout, lines);
  } else {
    logMessage(loglevel::INFO, u"Response: %S", terminatedText(trimmed));
  }
  return mark;
}

namespace {

// Joins `thread` when it was started; answers the exception it ended with.
std::exception_ptr joinThread(Thread& thread) {
  if (thread.getExecutionState() == Thread::State::Initial) return nullptr;
  thread.join();
  try {
    thread.raise();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

int runSender(const UnicodeString& inputUri, const UnicodeString& outputUri, bool rawMode) {
  ZMBBus bus;
  Vornel output(&bus, outputUri, rawMode);
  setQueueType(Uri(inputUri).scheme);
  std::unique_ptr<SourceNode> source(createSourceNode(inputUri, &bus));

  Thread sourceThread([&] { source->run(); });
  Thread outputThread([&] { output.run(); });
  ensureThreadStack(sourceThread);
  ensureThreadStack(outputThread);
  sourceThread.start();
  outputThread.start();

  while (!bus.waitForShutdown(kWatchMillis)) {
    if (stopRequested()) bus.shutdown();
  }

  // Both threads are joined before anything they use goes away.
  std::exception_ptr outputFailure = joinThread(outputThread);
  if (!outputFailure) outputFailure = output.failure();
  const std::exception_ptr sourceFailure = joinThread(sourceThread);
  source.reset();
  if (outputFailure) std::rethrow_exception(outputFailure);
  if (sourceFailure) std::rethrow_exception(sourceFailure);
  return 0;
}

}  // namespace

int vornelMain(int argc, char** argv) {
  bool rawMode = false;
  int first = 1;
  if (argc > 1 && std::string(argv[1]) == "-raw") {
    rawMode = true;
    first = 2;
  }
  const int uriCount = argc - first;
  if (uriCount < 1 || uriCount > 2) {
    printUsage();
    return -1;
  }
  const UnicodeString inputUri = uriCount == 2 ? UCString(argv[first]) : UnicodeString(u"console://stdin");
  const UnicodeString outputUri = UCString(argv[argc - 1]);

  CLogger logger(u"vornel");
  logger.loadConfig(logConfiguration(outputUri));
  setLogger(&logger);
  // The first signal asks for an orderly stop; a second one ends vornel at
  // once, for an output blocked for good. Nothing is lost either way: the
  // count file never runs ahead of the settled messages.
  installStopHandlers();

  try {
    return runSender(inputUri, outputUri, rawMode);
  } catch (const NLX_Exception& e) {
    try {
      e.log(e.getSeverity(), true, false);
    } catch (...) {
    }
  } catch (const VendorError& e) {
    // The text may quote the command line or the input: escaped, it stays
    // one line, as a log record does.
    std::fprintf(stderr, "RW Exception: %s\n", escapeControlCharacters(std::string(e.what())).c_str());
  } catch (const std::bad_alloc&) {
    std::fputs("Exception: out of memory\n", stderr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Exception: %s\n", escapeControlCharacters(std::string(e.what())).c_str());
  } catch (...) {
    std::fputs("Exception: unknown\n", stderr);
  }
  return -1;
}

}  // namespace nlx
