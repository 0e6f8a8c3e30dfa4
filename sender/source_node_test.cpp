#include "sender/source_node.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <thread>

#include "foundation/exception.h"
#include "foundation/testing/capture_logger.h"
#include "foundation/port/vendor_error.h"
#include "foundation/testing/xml_memory.h"
#include "sender/xml_message.h"

namespace nlx {
namespace {

// A transport reading scripted records; a script entry without text is a read code.
class FakeSource : public SourceNode {
 public:
  struct Step {
    int32_t code;
    std::string record;
  };
  FakeSource(ZMBBus* bus, const char16_t* uri, std::deque<Step> script = {}, bool inOrder = true,
             bool tolerant = false)
      : SourceNode(bus, Uri(UnicodeString(uri))), script_(std::move(script)), inOrder_(inOrder), tolerant_(tolerant) {
    idleInterval = 1;
  }
  int32_t readRecord(std::string& record) override {
    if (script_.empty()) return readcode::END_OF_INPUT;
    Step step = script_.front();
    script_.pop_front();
    record = step.record;
    return step.code;
  }
  int32_t acknowledge(MessagePtr& message) override {
    acknowledged.push_back(message->getResult());
    return 1;
  }
  bool ackInOrder() override { return inOrder_; }
  bool isTolerant() override { return tolerant_; }
  uint64_t defaultConcurrency() override { return 3; }
  uint32_t parseThreads() override { return helpers; }
  bool recordReady() override { return true; }

  uint32_t helpers = 0;

  std::vector<int32_t> acknowledged;

 private:
  std::deque<Step> script_;
  bool inOrder_;
  bool tolerant_;
};

// The output side: sets the result named by the root element (OK 0, INFO 1,
// FAIL 3, RETRY 4 once, UNKNOWN 9) and lets go, as the output thread does.
class FakeOutput : public BusNode {
 public:
  explicit FakeOutput(ZMBBus* bus) : BusNode(bus) {
    subscribeToAllTypes();
  }
  void run() override {
    try {
      for (;;) {
        MessagePtr message = busInterface().read();
        const UnicodeString type = message->body().type();
        if (type == UnicodeString(u"RETRY") && retried_++ == 0) {
          message->setResult(result::RETRY, UnicodeString());
        } else if (type == UnicodeString(u"INFO")) {
          message->setResult(result::PROCESSED_WITH_INFO, UnicodeString());
        } else if (type == UnicodeString(u"FAIL")) {
          message->setResult(result::FAILED, UnicodeString());
        } else if (type == UnicodeString(u"UNKNOWN")) {
          message->setResult(9, UnicodeString());
        } else {
          message->setResult(result::PROCESSED, UnicodeString());
        }
      }
    } catch (const NLX_Exception&) {
    }
  }

 private:
  int retried_ = 0;
};

std::vector<std::string> statistics(bool finished, const char* uri, int total, int processed, int info, int unhandled,
                                    int empty, int bad, int retries) {
  auto n = [](int v) { return "[" + std::to_string(v) + "]"; };
  return {finished ? std::string("Finished Processing [") + uri + "] :" : std::string("Transport Stopping [") + uri + "] :",
          finished ? " Total Records Processed      " + n(total) : " SubTotal Records Processed   " + n(total),
          " Records this Run             " + n(total),
          "   Processed                  " + n(processed),
          "   Processed w/ Info          " + n(info),
          "   Unhandled                  " + n(unhandled),
          "   Empty Lines                " + n(empty),
          "   Bad XML                    " + n(bad),
          "   (retries)                  " + n(retries)};
}

// Runs a source against a fake output on its own thread; answers the log lines.
struct SourceRun {
  ZMBBus bus;
  testing::CaptureLogger logger;
  std::unique_ptr<FakeSource> source;
  std::exception_ptr failure;

  void go(std::deque<FakeSource::Step> script, bool inOrder = true, bool tolerant = false) {
    FakeOutput output(&bus);
    source = std::make_unique<FakeSource>(&bus, u"fake://in", std::move(script), inOrder, tolerant);
    std::thread consumer([&] { output.run(); });
    try {
      source->run();
    } catch (...) {
      failure = std::current_exception();
    }
    bus.shutdown();
    consumer.join();
  }
};

// Out of memory while parsing is no bad XML: the run stops with the record
// unsettled, so that a restart reads it again.
TEST(SourceNodeTest, OutOfMemoryWhileParsingStopsTheRun) {
  ZMBBus bus;
  testing::CaptureLogger logger;
  FakeOutput output(&bus);
  testing::CountingXmlMemory memory;
  FakeSource source(&bus, u"fake://in", {{0, "<ok/>"}, {0, "<ok/>"}});
  source.setParser(std::make_unique<UntrustedXmlParser>(&memory));
  memory.failAfter(0);
  std::thread consumer([&] { output.run(); });
  EXPECT_THROW(source.run(), std::bad_alloc);
  bus.shutdown();
  consumer.join();
  EXPECT_TRUE(source.acknowledged.empty());
  EXPECT_EQ(source.badXmlCount, 0u);
  EXPECT_EQ(source.running, 1);
  EXPECT_EQ(logger.lines().at(0), "Transport Stopping [fake://in] :");
}

// Read ahead and parsed on helpers or not, every record is settled once, in
// the order it was read.
TEST(SourceNodeTest, ReadingAheadKeepsTheOrderOfRecords) {
  for (uint32_t helpers : {0u, 1u, 2u}) {
    ZMBBus bus;
    testing::CaptureLogger logger;
    FakeOutput output(&bus);
    std::deque<FakeSource::Step> script;
    std::vector<int32_t> expected;
    for (int i = 0; i < 500; ++i) {
      const bool bad = i % 7 == 3;
      script.push_back({0, bad ? "bad " + std::to_string(i) : "<ok n='" + std::to_string(i) + "'/>"});
      expected.push_back(bad ? result::BAD_XML : result::PROCESSED);
    }
    FakeSource source(&bus, u"fake://in/?concurrency=1", std::move(script));
    source.helpers = helpers;
    std::thread consumer([&] { output.run(); });
    source.run();
    bus.shutdown();
    consumer.join();
    EXPECT_EQ(source.acknowledged, expected) << helpers;
    EXPECT_EQ(source.running, 0) << helpers;
    EXPECT_EQ(source.pendingCount(), 0u) << helpers;
  }
}

// A source that settles in batches, as the queue and table sources do: it
// reads a batch of up to its concurrency, reads nothing more until every
// record of the batch is settled, and "commits" with the last one. Parse
// helpers hold records of the batch that are not yet pending.
class BatchSource : public FakeSource {
 public:
  using FakeSource::FakeSource;
  int32_t readRecord(std::string& record) override {
    if (!batchOpen_) {
      if (pendingCount() > 0) return readcode::NOTHING_NOW;
      batchOpen_ = true;
      batchRead_ = 0;
    }
    const int32_t code = FakeSource::readRecord(record);
    if (code != readcode::RECORD || ++batchRead_ == maxConcurrency()) batchOpen_ = false;
    return code;
  }
  int32_t acknowledge(MessagePtr& message) override {
    if (batchOpen_) return 0;
    FakeSource::acknowledge(message);
    ++settledInBatch_;
    if (pendingCount() == 1) {
      commits.push_back(settledInBatch_);
      settledInBatch_ = 0;
    }
    return 1;
  }
  bool recordReady() override { return batchOpen_ && batchRead_ > 0; }
  bool settlesAsBatch() override { return true; }

  // The records each commit settled.
  std::vector<uint64_t> commits;

 private:
  bool batchOpen_ = false;
  uint64_t batchRead_ = 0;
  uint64_t settledInBatch_ = 0;
};

// A batch is committed once, with its last record, also when the helpers
// still parse the batch's later records while the first ones finish.
TEST(SourceNodeTest, BatchParsedByHelpersCommitsOnlyWithItsLastRecord) {
  for (uint32_t helpers : {0u, 3u}) {
    ZMBBus bus;
    testing::CaptureLogger logger;
    FakeOutput output(&bus);
    std::deque<FakeSource::Step> script;
    const std::string big = "<big>" + std::string(200000, 'x') + "</big>";
    for (int i = 0; i < 60; ++i) script.push_back({0, i % 5 < 2 ? "<small/>" : big});
    BatchSource source(&bus, u"fake://in/?concurrency=5", std::move(script));
    source.helpers = helpers;
    std::thread consumer([&] { output.run(); });
    source.run();
    bus.shutdown();
    consumer.join();
    EXPECT_EQ(source.commits, std::vector<uint64_t>(12, 5)) << helpers;
    EXPECT_EQ(source.acknowledged.size(), 60u) << helpers;
  }
}

TEST(SourceNodeTest, SettlesEveryResultAndWritesStatistics) {
  SourceRun run;
  run.go({{0, "<ok/>"}, {0, "  "}, {0, "not xml"}, {0, "<info/>"}, {1, ""}, {0, "<retry/>"}, {0, "<ok/>"}});
  ASSERT_FALSE(run.failure);
  EXPECT_EQ(run.source->running, 0);
  EXPECT_FALSE(run.bus.isRunning());  // the source was the only essential queue
  run.source.reset();
  const auto lines = run.logger.lines();
  // The empty-line, bad-XML and processed-with-info lines (their order
  // depends on the threads), then the statistics written by the destructor.
  ASSERT_EQ(lines.size(), 12u);
  std::vector<std::string> notes(lines.begin(), lines.begin() + 3);
  std::sort(notes.begin(), notes.end());
  EXPECT_EQ(notes, (std::vector<std::string>{"<INFO/>", "Read in an empty line.", "not xml"}));
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.end()),
            statistics(true, "fake://in", 6, 3, 1, 0, 1, 1, 1));
}

TEST(SourceNodeTest, EndOfInputAtOnce) {
  SourceRun run;
  run.go({});
  EXPECT_EQ(run.source->running, 0);
  EXPECT_FALSE(run.bus.isRunning());
  run.source.reset();
  EXPECT_EQ(run.logger.lines(), statistics(true, "fake://in", 0, 0, 0, 0, 0, 0, 0));
}

TEST(SourceNodeTest, StopCodeAndUnknownReadCode) {
  SourceRun stop;
  stop.go({{0, "<ok/>"}, {2, ""}});
  EXPECT_FALSE(stop.failure);
  EXPECT_EQ(stop.source->running, 1);
  stop.source.reset();
  EXPECT_EQ(stop.logger.lines().at(0), "Transport Stopping [fake://in] :");

  SourceRun unknown;
  unknown.go({{7, ""}});
  ASSERT_TRUE(unknown.failure);
  try {
    std::rethrow_exception(unknown.failure);
  } catch (const ThreadError& e) {
    EXPECT_STREQ(e.what(), "Unknown error when reading from source.");
  }
  // The exception path wrote the statistics already: the destructor does not again.
  const size_t written = unknown.logger.lines().size();
  unknown.source.reset();
  EXPECT_EQ(unknown.logger.lines().size(), written);
}

TEST(SourceNodeTest, FatalAndUnknownResultsEndTheSource) {
  struct Case {
    const char* record;
    const char* text;
  };
  const Case cases[] = {{"<fail/>", "UMF message processed with FATAL error returned."},
                        {"<unknown/>", "UMF message processed with unknown error returned 9."}};
  for (const Case& c : cases) {
    SourceRun run;
    run.go({{0, c.record}});
    ASSERT_TRUE(run.failure) << c.record;
    try {
      std::rethrow_exception(run.failure);
    } catch (const ThreadError& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
    EXPECT_TRUE(run.source->pending.empty());
  }
}

TEST(SourceNodeTest, TolerantSourceAcknowledgesFailures) {
  SourceRun run;
  run.go({{0, "<fail/>"}, {0, "<info/>"}}, true, true);
  EXPECT_FALSE(run.failure);
  EXPECT_EQ(run.source->fatalCount, 1u);
  EXPECT_EQ(run.source->infoCount, 1u);
  EXPECT_EQ(run.source->acknowledged, (std::vector<int32_t>{3, 1}));
}

TEST(SourceNodeTest, UnhandledMessageShutsTheBusDown) {
  ZMBBus bus;
  testing::CaptureLogger logger;
  // No output: nobody takes the message, so it finishes with result 2.
  FakeSource source(&bus, u"fake://in", {{0, "<lost/>"}});
  source.run();
  EXPECT_FALSE(bus.isRunning());
  EXPECT_EQ(source.pending.size(), 1u);
  const auto lines = logger.lines();
  const std::vector<std::string> expected = {"CRITICAL ERROR:", "{", "  Unrecognized Message Received", "  <LOST/>",
                                             "}"};
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5), expected);
  EXPECT_EQ(logger.records[0].level, loglevel::CRIT);
}

// Two pending messages, the newer one finished: only a source that settles
// out of order settles it.
TEST(SourceNodeTest, InOrderAndOutOfOrderSettling) {
  for (bool inOrder : {true, false}) {
    ZMBBus bus;
    testing::CaptureLogger logger;
    FakeOutput output(&bus);
    FakeSource source(&bus, u"fake://in", {}, inOrder);
    std::string first = "<a/>", second = "<b/>";
    UntrustedXmlParser parser;
    source.pushToBus(MessagePtr(new MessageImp(std::make_unique<CXMLMessage>(first, UnicodeString(), parser))));
    source.pushToBus(MessagePtr(new MessageImp(std::make_unique<CXMLMessage>(second, UnicodeString(), parser))));
    MessagePtr older = output.busInterface().read();
    {
      MessagePtr newer = output.busInterface().read();
      newer->setResult(result::PROCESSED, UnicodeString());
    }
    EXPECT_EQ(source.processCompleted(), inOrder ? 0u : 1u) << inOrder;
    older->setResult(result::PROCESSED, UnicodeString());
    older.release();
    EXPECT_EQ(source.processCompleted(), inOrder ? 2u : 1u) << inOrder;
    EXPECT_TRUE(source.pending.empty());
  }
}

// A finished message written into a pipe settles once the pipe's reader has
// read its line, in order. One the reader left unread is a failed send: the
// bus goes down and the message is unhandled, so a source that is not
// tolerant keeps it pending and a tolerant one settles it as unhandled.
TEST(SourceNodeTest, SettlesWhatThePipesReaderHasRead) {
  for (const bool tolerant : {false, true}) {
    SCOPED_TRACE(tolerant ? "tolerant" : "not tolerant");
    int ends[2] = {-1, -1};
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ReaderProgress reader(ends[1]);
    ZMBBus bus;
    testing::CaptureLogger logger;
    FakeOutput output(&bus);
    FakeSource source(&bus, u"fake://in", {}, true, tolerant);
    UntrustedXmlParser parser;
    for (std::string record : {"<a/>", "<b/>"}) {
      source.pushToBus(MessagePtr(new MessageImp(std::make_unique<CXMLMessage>(record, UnicodeString(), parser))));
      MessagePtr sent = output.busInterface().read();
      ASSERT_EQ(::write(ends[1], "line\n", 5), 5);
      sent->setDeliveryMark({&reader, reader.wrote(5)});
      sent->setResult(result::PROCESSED, UnicodeString());
    }
    EXPECT_EQ(source.processCompleted(), 0u);
    char line[5];
    ASSERT_EQ(::read(ends[0], line, sizeof line), 5);
    EXPECT_EQ(source.processCompleted(), 1u);
    ::close(ends[0]);
    EXPECT_EQ(source.processCompleted(), tolerant ? 1u : 0u);
    EXPECT_FALSE(bus.isRunning());
    EXPECT_EQ(source.pending.size(), tolerant ? 0u : 1u);
    const std::vector<int32_t> acknowledged =
        tolerant ? std::vector<int32_t>{result::PROCESSED, result::UNHANDLED} : std::vector<int32_t>{result::PROCESSED};
    EXPECT_EQ(source.acknowledged, acknowledged);
    // Not the complaint about a message nobody understood.
    EXPECT_TRUE(logger.lines().empty());
    ::close(ends[1]);
  }
}

TEST(SourceNodeTest, ConcurrencyOption) {
  struct Case {
    const char16_t* uri;
    uint64_t expected;
  };
  const Case cases[] = {{u"fake://x/?concurrency=0", 3},    {u"fake://x/?concurrency=-5", 3},
                        {u"fake://x/?concurrency=5000", 3}, {u"fake://x/?concurrency=abc", 3},
                        {u"fake://x/?concurrency=4096", 4096}, {u"fake://x/?concurrency=4097", 3},
                        {u"fake://x/?concurrency= 7", 7},   {u"fake://x/?Concurrency=7", 3}};
  for (const Case& c : cases) {
    ZMBBus bus;
    FakeSource source(&bus, c.uri);
    source.statisticsPrinted = true;
    EXPECT_EQ(source.maxConcurrency(), c.expected) << toUtf8String(UnicodeString(c.uri));
  }
}

TEST(SourceNodeTest, FixEncoding) {
  struct Case {
    const char* record;
    const char* expected;
  };
  const Case cases[] = {
      {"<A/>", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><A/>"},
      {"  <A/>", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><A/>"},
      {"x<A/>", "x<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><A/>"},
      {"no markup", "no markup"},
      {"<?xml version=\"1.0\"?><A/>", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><A/>"},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><A/>", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><A/>"},
      {"<?xml version=\"1.0\"<A/>", "<?xml version=\"1.0\"<A/>"},
  };
  ZMBBus bus;
  FakeSource source(&bus, u"fake://x/?encoding=ISO-8859-1");
  source.statisticsPrinted = true;
  ASSERT_EQ(source.encoding, "ISO-8859-1");
  for (const Case& c : cases) {
    std::string record = c.record;
    source.fixEncoding(record);
    EXPECT_EQ(record, c.expected) << c.record;
  }
}

TEST(SourceNodeTest, EncodingOptionLetsLatin1Parse) {
  SourceRun run;
  FakeOutput output(&run.bus);
  FakeSource source(&run.bus, u"fake://x/?encoding=ISO-8859-1", {{0, "  <a>caf\xe9</a>"}});
  MessagePtr message;
  ASSERT_EQ(source.readMessage(message), 0);
  EXPECT_EQ(message->getResult(), result::UNHANDLED);
  UnicodeString text;
  message->body().toString(text);
  EXPECT_EQ(text, UnicodeString(u"<A>caf\u00e9</A>"));
  source.statisticsPrinted = true;
}

}  // namespace
}  // namespace nlx
