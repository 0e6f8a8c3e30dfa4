/*
 * Drives event writers against a fake sink that records registered sources, reported events and
 * closes, and can be made to fail open or report. The fixture installs the fake for each test and
 * restores the system log afterwards. The tests cover one event per record, registering again
 * after close, the source taken from the module name, the level-to-type table, failures logged
 * with the record dropped, and a writer configured through the logger.
 */
#include "foundation/event_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/logger.h"
#include "foundation/settings.h"
#include "foundation/testing/capture_logger.h"

namespace nlx {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Records what event-log writers do; fails on demand.
class FakeSink : public EventSink {
 public:
  struct Event {
    int32_t type;
    uint32_t id;
    std::string message;
    bool operator==(const Event&) const = default;
  };

  bool open(const std::string& source, uint32_t& error) override {
    sources.push_back(source);
    error = openError;
    return openError == 0;
  }
  bool report(int32_t eventType, uint32_t eventId, const std::string& message, uint32_t& error) override {
    error = reportError;
    if (reportError != 0) return false;
    events.push_back({eventType, eventId, message});
    return true;
  }
  void close() override { ++closes; }

  uint32_t openError = 0;
  uint32_t reportError = 0;
  std::vector<std::string> sources;
  std::vector<Event> events;
  int closes = 0;
};

class EventWriterTest : public ::testing::Test {
 protected:
  EventWriterTest() { setEventSink(&sink_); }
  ~EventWriterTest() override { setEventSink(nullptr); }

  void write(CEventWriter& writer, const char16_t* module, const char16_t* level) {
    LogRecord record;
    // The first line goes through %S, so its percent signs reach the event unchanged, which the
    // expected messages check.
    record.addLine(u"%S", u"a%s%n").addLine(u"b");
    writer.write(UnicodeString(u"11/14 22:13:20"), UnicodeString(module), UnicodeString(level), record);
  }

  FakeSink sink_;
};

TEST_F(EventWriterTest, OneEventPerRecord) {
  CEventWriter writer;
  writer.init(Uri(UnicodeString(u"eventlog://x")));
  write(writer, u"m:1", u"WARN");
  write(writer, u"m:1", u"CRIT");
  // No module name is set in this program: the source name is empty.
  EXPECT_THAT(sink_.sources, ElementsAre(""));
  // WARN reports as type 2 and CRIT as type 1, each with event id 1 and the level in brackets
  // before the lines.
  EXPECT_THAT(sink_.events, ElementsAre(FakeSink::Event{2, 1, "[WARN] a%s%n\nb\n"},
                                        FakeSink::Event{1, 1, "[CRIT] a%s%n\nb\n"}));
  // After close the next record registers the source again.
  writer.close();
  EXPECT_EQ(sink_.closes, 1);
  write(writer, u"m:1", u"NOTE");
  EXPECT_EQ(sink_.sources.size(), 2u);
  EXPECT_EQ(sink_.events.back(), (FakeSink::Event{4, 1, "[NOTE] a%s%n\nb\n"}));
  // Its own messages never reach it.
  write(writer, u"eventwriter:1", u"ERR");
  EXPECT_EQ(sink_.events.size(), 3u);
}

TEST_F(EventWriterTest, SourceIsTheModuleName) {
  // The expected source is this path's file name without directory or extension; the setting is
  // removed again so later tests see none.
  setModuleName("C:\\tools\\mirtaq.exe");
  CEventWriter writer;
  writer.init(Uri(UnicodeString(u"eventlog://x")));
  write(writer, u"m:1", u"NOTE");
  CSettings::instance().remove(UnicodeString(settingkey::kModule));
  EXPECT_THAT(sink_.sources, ElementsAre("mirtaq"));
}

TEST_F(EventWriterTest, EventTypeForLevel) {
  const std::pair<const char16_t*, int32_t> cases[] = {{u"ERR", 1},  {u"CRIT", 1},    {u"WARN", 2}, {u"NOTE", 4},
                                                       {u"DBUG", 4}, {u"UNKNOWN", 4}, {u"err", 4},  {u"", 4}};
  // Level matching is case-sensitive: err gives information.
  for (const auto& [level, type] : cases) EXPECT_EQ(eventTypeForLevel(UnicodeString(level)), type);
}

TEST_F(EventWriterTest, FailuresAreLoggedAndTheRecordDropped) {
  testing::CaptureLogger logger;
  CEventWriter writer;
  writer.init(Uri(UnicodeString(u"eventlog://x")));
  sink_.openError = 5;
  write(writer, u"m:1", u"ERR");
  write(writer, u"m:1", u"ERR");
  // A failed open leaves no source registered, so each record tries again: two writes make two
  // open attempts.
  EXPECT_EQ(sink_.sources.size(), 2u);
  sink_.openError = 0;
  sink_.reportError = 0x1F;
  write(writer, u"m:1", u"ERR");
  EXPECT_THAT(sink_.events, IsEmpty());
  // Error codes print as four hex digits, so 5 becomes 0x0005 and 0x1F becomes 0x001f. The source
  // name is empty because no module name is set.
  EXPECT_THAT(logger.lines(), ElementsAre("Failed RegisterEventSource []: 0x0005",
                                          "Failed RegisterEventSource []: 0x0005", "Failed ReportEvent: 0x001f"));
  for (const LogRecord& record : logger.records) {
    EXPECT_EQ(record.module, UnicodeString(u"eventwriter"));
    EXPECT_EQ(record.level, loglevel::ERR);
  }
}

TEST_F(EventWriterTest, ConfiguredThroughTheLogger) {
  CLogger logger(u"node");
  ASSERT_TRUE(logger.loadConfig(UnicodeString(u"eventlog://local *.WARN")));
  setLogger(&logger);
  logMessage(loglevel::WARN, u"disk %d%% full", 91);
  // The configuration selects WARN, so this ERR record never arrives; in the warning, %% prints as
  // one percent sign.
  logMessage(loglevel::ERR, u"not selected");
  setLogger(nullptr);
  EXPECT_THAT(sink_.events, ElementsAre(FakeSink::Event{2, 1, "[WARN] disk 91% full\n"}));
}

}  // namespace
}  // namespace nlx
