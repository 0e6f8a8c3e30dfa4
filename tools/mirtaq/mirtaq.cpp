// mirtaq: creates, deletes and reports one queue of either queue product,
// reads, peeks or purges its records, and sends the lines of standard input
// to it (or, with -i, to the queues of an ini section).
//
// Standard output carries only what an operation was asked to give: the
// records of -r and -p, the report of -s. Everything else, the complaints,
// the reports and every log record, goes to standard error, so that the
// output of -r can be sent again with -f as it is.

#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include <unicode/ucnv.h>

#include "access/mq/queue.h"
#include "access/mq/queue_type.h"
#include "foundation/exception.h"
#include "foundation/logger.h"
#include "foundation/nlx_logger.h"
#include "foundation/settings.h"
#include "foundation/text.h"
#include "foundation/port/standard_streams.h"
#include "foundation/port/stop_request.h"
#include "tools/mirtaq/operations.h"
#include "tools/mirtaq/options.h"
#include "tools/mirtaq/queue_status.h"
#include "tools/mirtaq/send_from_section.h"

namespace nlx::mirtaq {
namespace {

constexpr int kQueueMissing = 1;
// The queue product refused what an operation asked of it.
constexpr int kOperationFailed = 1;
// A command line that names nothing this run can do: the usage text is
// written and nothing is done, which a pipeline must not take for success.
constexpr int kUnusableCommandLine = 2;

void printUsage() { std::fputs(usageText(), stderr); }

// A queue name as a line on standard error shows it: its control characters
// escaped, so that it can neither end the line nor start another.
std::string shown(const UnicodeString& name) { return escapeControlCharacters(toNarrowString(name)); }

// A queue object of the queue type for the options' queue, opened for sending.
std::unique_ptr<CZMBMQ> openQueue(const Options& options) {
  std::unique_ptr<CZMBMQ> queue(CZMBMQ::create(options.queueName, options.manager));
  queue->OpenQueue(queueaccess::SEND);
  return queue;
}

int runOperation(const Options& options) {
  const std::string name = shown(options.queueName);
  switch (options.operation) {
    case Operation::Read:
      return readRecords(*openQueue(options), options.count, options.peek, options.pause, stdout, stderr);
    case Operation::Send:
      return sendRecords(*openQueue(options), options.count, options.pause, options.priority, options.expire, stdin,
                         stderr);
    case Operation::Purge:
      return purgeRecords(*openQueue(options), options.count, stderr);
    case Operation::Delete: {
      std::unique_ptr<CZMBMQ> queue(CZMBMQ::create(options.queueName, options.manager));
      const int32_t rc = queue->DeleteQueue();
      if (rc == queueresult::OK) {
        std::fprintf(stderr, "Queue %s deleted.\n", name.c_str());
        return 0;
      }
      std::fprintf(stderr, "Could not delete queue [%d]\n", rc);
      return kOperationFailed;
    }
    case Operation::Status: {
      std::unique_ptr<CZMBMQ> queue = openQueue(options);
      bool failed = false;
      const std::string report = toNarrowString(queueStatus(options.queueName, options.manager, failed));
      std::fwrite(report.data(), 1, report.size(), stdout);
      std::fflush(stdout);
      // A report that states a failure is printed whole all the same.
      return failed ? kOperationFailed : 0;
    }
    case Operation::Section:
      return sendFromSection(options.section, options.count, options.pause, options.priority, options.expire, stdin,
                             stderr);
    case Operation::Create:
      if (createQueue(options.queueName, options.manager, options.transactional)) {
        std::fprintf(stderr, "Queue %s created.\n", name.c_str());
        return 0;
      }
      std::fprintf(stderr, "Faled to create Queue %s.\n", name.c_str());
      return kOperationFailed;
    case Operation::None:
      break;
  }
  return 0;
}

int run(int argc, const char* const* argv) {
  const Options options = parseOptions(argc, argv, stderr);
  // A complaint about any argument ends the run before anything is done: an
  // operation named after it does not run with a command line half read.
  if (options.invalid) {
    printUsage();
    return kUnusableCommandLine;
  }
  if (options.queueName.isEmpty() && options.operation != Operation::None &&
      options.operation != Operation::Section) {
    std::fputs("Invalid number of parameters.\n", stderr);
    printUsage();
    return kUnusableCommandLine;
  }
  if (options.operation == Operation::None) {
    printUsage();
    // Only a run that asked for the usage succeeds with it: one without
    // arguments, or one with -h.
    return argc <= 1 || options.help ? 0 : kUnusableCommandLine;
  }
  if (queueType().isEmpty()) setQueueType(UnicodeString(u"msmq"));

  bool exists = false;
  try {
    exists = CZMBMQ::queueExists(options.queueName, options.manager);
  } catch (...) {
    std::fputs("MQ is not responding!\n", stderr);
    return kQueueMissing;
  }
  if (options.operation == Operation::Create && exists) {
    std::fputs("Queue already exists.\n", stderr);
    return 0;
  }
  if (!exists && options.operation != Operation::Create && options.operation != Operation::Section) {
    std::fprintf(stderr, "Queue %s does not exist. Use -C to create it.\n", shown(options.queueName).c_str());
    return kQueueMissing;
  }
  return runOperation(options);
}

}  // namespace
}  // namespace nlx::mirtaq

int main(int argc, char** argv) {
  using namespace nlx;
  reserveStandardStreams();
  ucnv_setDefaultName("UTF-8");
  // A reader that goes away (mirtaq -r Q | head -1) makes the write fail,
  // and the record stays in the queue, instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  // SIGTERM and SIGINT end a run in order: what it took from its input is
  // sent and the closing counts are written.
  installStopHandlers();
  std::unique_ptr<CNLXLogger> logger;
  try {
    setModuleName(argv[0]);
    UnicodeString module;
    getModuleName(module);
    logger = std::make_unique<CNLXLogger>(terminatedText(module));
    // The log records go to standard error with the reports.
    logger->loadConfig(UnicodeString(u"console://stderr/?style=bare *.!DBUG"));
    setLogger(logger.get());
    return mirtaq::run(argc, argv);
  } catch (const NLX_Exception& e) {
    std::fprintf(stderr, "ERROR: %s\n", escapeControlCharacters(std::string(e.what())).c_str());
    e.log(e.getSeverity(), true, true);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ERROR: %s\n", escapeControlCharacters(std::string(e.what())).c_str());
  } catch (...) {
    std::fputs("ERROR: UNKNOWN EXCEPTION\n", stderr);
  }
  return 255;
}
