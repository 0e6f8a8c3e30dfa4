#include "foundation/logger.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/event_writer.h"
#include "foundation/exception.h"
#include "foundation/testing/stream_capture.h"
#include "foundation/testing/temp_dir.h"
#include "foundation/text.h"
#include "foundation/ucstring.h"

namespace nlx {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// What the capture writers of one test saw.
class Journal {
 public:
  struct Written {
    int writer;  // serial number of the writer instance
    std::string name, time, module, level;
    std::vector<std::string> lines;
  };

  int nextSerial() { return ++serial_; }
  void add(Written written) {
    std::lock_guard guard(mutex_);
    written_.push_back(std::move(written));
  }
  void event(const std::string& event) {
    std::lock_guard guard(mutex_);
    events_.push_back(event);
  }
  void clear() {
    std::lock_guard guard(mutex_);
    written_.clear();
    events_.clear();
  }
  std::vector<Written> written() const {
    std::lock_guard guard(mutex_);
    return written_;
  }
  std::vector<std::string> events() const {
    std::lock_guard guard(mutex_);
    return events_;
  }
  // "writer: line" for every line written, in order.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const Written& written : this->written()) {
      for (const std::string& line : written.lines) out.push_back(written.name + ": " + line);
    }
    return out;
  }

  // Called by every capture writer after it has recorded a record.
  std::function<void(const std::string& writer, const LogRecord& record)> onWrite;

 private:
  mutable std::mutex mutex_;
  std::atomic<int> serial_{0};
  std::vector<Written> written_;
  std::vector<std::string> events_;
};

// Records what it is given. A writer whose host begins with "fail" throws
// NLXLog_Exception for every record, one named "throws" a standard exception.
class CaptureWriter : public CLogWriter {
 public:
  explicit CaptureWriter(Journal& journal) : journal_(journal), serial_(journal.nextSerial()) {
    journal_.event("create");
  }
  ~CaptureWriter() override { journal_.event("delete " + name_); }

  void init(const Uri& uri) override {
    name_ = toUtf8String(uri.host);
    journal_.event("init " + name_);
  }
  void write(const UnicodeString& time, const UnicodeString& module, const UnicodeString& level,
             const LogRecord& record) override {
    if (name_.rfind("fail", 0) == 0) throw NLXLog_Exception("", UCString(name_ + " failed"), 1, 4);
    if (name_ == "throws") throw std::runtime_error("not a log failure");
    Journal::Written written{serial_, name_, toUtf8String(time), toUtf8String(module), toUtf8String(level), {}};
    for (const UnicodeString& line : record.lines) written.lines.push_back(toUtf8String(line));
    journal_.add(std::move(written));
    if (journal_.onWrite) journal_.onWrite(name_, record);
  }
  void close() override { journal_.event("close " + name_); }

 private:
  Journal& journal_;
  const int serial_;
  std::string name_;
};

class CaptureWriterFactory : public CLogWriterFactory {
 public:
  explicit CaptureWriterFactory(Journal& journal) : journal_(journal) {}
  std::unique_ptr<CLogWriter> create() override { return std::make_unique<CaptureWriter>(journal_); }

 private:
  Journal& journal_;
};

// Runs `action` on a thread of its own. When it has not finished within ten
// seconds it is stuck for good: the test program ends, as the stuck thread
// cannot be freed.
void finishesWithoutDeadlock(std::function<void()> action) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread([action, done] {
    try {
      action();
      done->set_value();
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  }).detach();
  if (finished.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "deadlock: the action did not finish";
    std::fflush(stdout);
    std::_Exit(1);
  }
  finished.get();
}

UnicodeString u16(const char16_t* text) { return UnicodeString(text); }

class LoggerTest : public ::testing::Test {
 protected:
  LoggerTest() : logger_(u"node") {
    logger_.registerWriterType(u16(u"capture"), &factory_);
    setLogger(&logger_);
  }
  ~LoggerTest() override {
    setLogger(nullptr);
    DateTime::setClock(nullptr);
  }

  // Loads a configuration that must be accepted, then forgets what was written so far.
  void load(const UnicodeString& text) {
    ASSERT_TRUE(logger_.loadConfig(text)) << toUtf8String(text);
    journal_.clear();
  }
  void load(const std::string& text) { load(UCString(text)); }

  static std::string moduleText(const std::string& module) {
    return module + ":" + std::to_string(currentThreadId().value());
  }

  Journal journal_;
  CaptureWriterFactory factory_{journal_};
  CLogger logger_;
};

TEST_F(LoggerTest, ParseFilterTable) {
  struct Case {
    std::u16string filter;
    bool valid;
    std::vector<std::pair<std::u16string, uint32_t>> items;
  };
  const Case cases[] = {
      {u"*.CRIT;*.ERR;*.NOTE", true, {{u"", 1}, {u"", 2}, {u"", 8}}},
      {u"*.!DBUG", true, {{u"", ~64u}}},
      {u"*.*", true, {{u"", 0xFFFFFFFFu}}},
      {u"a.b.INFO", true, {{u"a.b", 16}}},
      {u".INFO", true, {{u"", 16}}},
      {u";;mq.USER;;Mq.!ERR", true, {{u"mq", 0x10000}, {u"Mq", ~2u}}},
      {u"*.dbug", false, {}},
      {u"*.!*", false, {}},
      {u"ERR", false, {}},
      {u"*.", false, {}},
      {u";;;", false, {}},
      {u"", false, {}},
      {u"*.!", false, {}},
      {u"*.!!DBUG", false, {}},
      {u"*.ERR;bad", false, {}},
      {u"*.%s%n", false, {}},
      {u"*.UNKNOWN", false, {}},
      // Hostile module names are taken as they are.
      {std::u16string(u"\0.ERR", 5), true, {{std::u16string(1, u'\0'), 2}}},
      {u"\xD800%n.WARN", true, {{u"\xD800%n", 4}}},
  };
  for (const Case& c : cases) {
    const UnicodeString filter(c.filter.data(), static_cast<int32_t>(c.filter.size()));
    SCOPED_TRACE(toStdString(filter));
    std::vector<LogFilterItem> items;
    EXPECT_EQ(logger_.parseFilter(filter, items), c.valid);
    if (!c.valid) continue;
    ASSERT_EQ(items.size(), c.items.size());
    for (size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(items[i].module,
                UnicodeString(c.items[i].first.data(), static_cast<int32_t>(c.items[i].first.size())));
      EXPECT_EQ(items[i].mask, c.items[i].second);
    }
  }
}

// Which of four filters accepts records of which levels, and the level name printed.
TEST_F(LoggerTest, FilterMatchingTable) {
  load(std::string("capture://three *.CRIT;*.ERR;*.NOTE\n"
                   "capture://nodbug *.!DBUG\n"
                   "capture://all *.*\n"
                   "capture://err *.ERR"));
  struct Case {
    int32_t level;
    const char* writers;  // in the order of their masks, ascending
    const char* levelName;
  };
  const Case cases[] = {
      {loglevel::CRIT, "three nodbug all", "CRIT"},
      {loglevel::ERR, "three err nodbug all", "ERR"},
      {loglevel::WARN, "nodbug all", "WARN"},
      {loglevel::NOTE, "three nodbug all", "NOTE"},
      {loglevel::DBUG, "all", "DBUG"},
      {loglevel::USER, "nodbug all", "USER"},
      {3, "nodbug all", "UNKNOWN"},
      {0, "three err nodbug all", "UNKNOWN"},
      {0x80, "nodbug all", "UNKNOWN"},
      {loglevel::DBUG | loglevel::USER, "all", "UNKNOWN"},
      {-1, "all", "UNKNOWN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    journal_.clear();
    logMessage(u16(u"m"), c.level, u"x");
    std::string writers;
    for (const auto& written : journal_.written()) {
      writers += (writers.empty() ? "" : " ") + written.name;
      EXPECT_EQ(written.level, c.levelName);
    }
    EXPECT_EQ(writers, c.writers);
  }
}

TEST_F(LoggerTest, RecordFields) {
  DateTime::setClock([] { return DateTime::Millis{1700000000123}; });
  load(std::string("capture://a *.*"));
  LogRecord record;
  record.set(u16(u"mq"), loglevel::WARN);
  record.addLine(u"one").addLine(u"two %d", 2).addLine(u"three");
  logRecord(record);
  ASSERT_EQ(journal_.written().size(), 1u);
  const auto written = journal_.written()[0];
  EXPECT_EQ(written.time, DateTime(1700000000123).asString("%m/%d %H:%M:%S"));
  EXPECT_EQ(written.module, moduleText("mq"));
  EXPECT_EQ(written.level, "WARN");
  EXPECT_THAT(written.lines, ElementsAre("one", "two 2", "three"));
  EXPECT_EQ(record.time, DateTime(1700000000123));

  // A record logged without a module carries the logger's name; a valid time is kept.
  LogRecord stamped;
  stamped.set(UnicodeString(), loglevel::ERR);
  stamped.time = DateTime(5000);
  stamped.addLine(u"x");
  logRecord(stamped);
  EXPECT_EQ(journal_.written().back().module, moduleText("node"));
  EXPECT_EQ(journal_.written().back().time, DateTime(5000).asString("%m/%d %H:%M:%S"));

  // A record without lines reaches no writer; one that no writer takes is not stamped.
  const size_t before = journal_.written().size();
  LogRecord empty;
  empty.set(u16(u"mq"), loglevel::ERR);
  logRecord(empty);
  EXPECT_EQ(journal_.written().size(), before);
  load(std::string("capture://a *.ERR"));
  LogRecord unwanted;
  unwanted.set(u16(u"mq"), loglevel::DBUG);
  unwanted.addLine(u"x");
  logRecord(unwanted);
  EXPECT_THAT(journal_.written(), IsEmpty());
  EXPECT_FALSE(unwanted.time.isValid());
}

// The lines of `text`, each without its line feed.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    const size_t end = std::min(text.find('\n', start), text.size());
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Keeps the message of every event reported.
class RecordingSink : public EventSink {
 public:
  bool open(const std::string&, uint32_t& error) override {
    error = 0;
    return true;
  }
  bool report(int32_t, uint32_t, const std::string& message, uint32_t& error) override {
    error = 0;
    messages.push_back(message);
    return true;
  }
  void close() override {}

  std::vector<std::string> messages;
};

// Whatever names or text from outside a record quotes, each of its lines is
// one output line on every kind of writer: control characters are shown
// escaped, the tab and text beyond ASCII as they are.
TEST_F(LoggerTest, EveryWriterPrintsEachRecordLineAsOneLine) {
  using namespace std::string_literals;
  const struct {
    const char* name;
    std::u16string module;
    std::vector<std::u16string> lines;
    std::string shownModule;
    std::vector<std::string> shown;
  } cases[] = {
      {"line feed in a name", u"", {u"Table name [T\nX] is not an SQL name"}, "node",
       {"Table name [T\\nX] is not an SQL name"}},
      {"forged line after CR LF", u"", {u"Queue [A\r\n01/01 00:00:00 [node:1] CRIT: forged]"}, "node",
       {"Queue [A\\r\\n01/01 00:00:00 [node:1] CRIT: forged]"}},
      {"other control characters", u"sql", {u"nul \0, bell \a, escape \x1b[31m, delete \x7f, tab \t, \u00e9"s}, "sql",
       {"nul \\0, bell \\x07, escape \\x1B[31m, delete \\x7F, tab \t, \xc3\xa9"}},
      {"lines of one record, module with a line feed", u"m\nq", {u"first\n", u"\rsecond", u"third"}, "m\\nq",
       {"first\\n", "\\rsecond", "third"}},
  };
  nlx::testing::TempDir dir;
  RecordingSink sink;
  setEventSink(&sink);
  load("console://stdout *.ERR\nconsole://stderr/?style=bare *.ERR\nfile://" + dir.file("full.log") +
       " *.ERR\nfile://" + dir.file("bare.log") + "?style=bare *.ERR\neventlog://local *.ERR");
  nlx::testing::StreamCapture out(stdout), err(stderr);
  for (const auto& c : cases) {
    LogRecord record;
    record.set(UnicodeString(c.module.data(), static_cast<int32_t>(c.module.size())), loglevel::ERR);
    for (const std::u16string& line : c.lines) {
      record.lines.emplace_back(line.data(), static_cast<int32_t>(line.size()));
    }
    logRecord(record);
  }
  load(std::string());
  setEventSink(nullptr);
  const std::vector<std::string> fullLines = linesOf(out.take());
  const std::vector<std::string> bareLines = linesOf(err.take());

  std::vector<std::string> shown, full, events;
  for (const auto& c : cases) {
    std::string event = "[ERR] ";
    for (const std::string& line : c.shown) {
      shown.push_back(line);
      full.push_back(" [" + moduleText(c.shownModule) + "] ERR: " + line);
      event += line + "\n";
    }
    events.push_back(event);
  }
  // The time text ("%m/%d %H:%M:%S") is left out of the full lines.
  auto withoutTime = [](std::vector<std::string> lines) {
    for (std::string& line : lines) line.erase(0, std::min<size_t>(line.size(), 14));
    return lines;
  };
  EXPECT_EQ(withoutTime(fullLines), full);
  EXPECT_EQ(withoutTime(linesOf(nlx::testing::readFile(dir.file("full.log")))), full);
  EXPECT_EQ(bareLines, shown);
  EXPECT_EQ(linesOf(nlx::testing::readFile(dir.file("bare.log"))), shown);
  // An event holds the lines of one record, each ended by a line feed.
  EXPECT_EQ(sink.messages, events);
}

TEST_F(LoggerTest, RejectedConfigurationKeepsTheOneInForceAndLogsOnce) {
  const std::string inForce = "capture://a *.ERR";
  load(inForce);
  struct Case {
    const char16_t* text;
    const char* message;
  };
  const Case cases[] = {
      {u"capture://b", "Invalid config line: capture://b"},
      {u"  capture://b *.ERR extra \t", "Invalid config line: capture://b *.ERR extra"},
      {u"ftp://host/x *.ERR", "Unknown log type [ftp] for config line: ftp://host/x *.ERR"},
      {u"CAPTURE://b *.ERR", "Unknown log type [CAPTURE] for config line: CAPTURE://b *.ERR"},
      {u"capture://b *.dbug", "Invalid filter: capture://b *.dbug"},
      {u"capture://b $NODE_NAME", "Invalid filter: capture://b node"},
      // Only the first bad line is reported; the good line before it installs nothing.
      {u"capture://good *.ERR\ncapture://b ERR\nftp://x *.ERR", "Invalid filter: capture://b ERR"},
      // Text from outside is data, never a format.
      {u"capture://%s%n%x *.ERR %s", "Invalid config line: capture://%s%n%x *.ERR %s"},
      {u"%n%s://x *.ERR", "Unknown log type [%n%s] for config line: %n%s://x *.ERR"},
      // A writer URI's password is hidden.
      {u"ftp://usr:Sekret@host/x *.ERR", "Unknown log type [ftp] for config line: ftp://usr:****@host/x *.ERR"},
      {u"\u00A0capture://usr:Sekret@b *.dbug", "Invalid filter: \u00A0capture://usr:****@b *.dbug"},
      {u"capture://Sekret@b", "Invalid config line: capture://****@b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(toUtf8String(u16(c.text)));
    journal_.clear();
    EXPECT_FALSE(logger_.loadConfig(u16(c.text)));
    ASSERT_EQ(journal_.written().size(), 1u);
    EXPECT_EQ(journal_.written()[0].module, moduleText("logger"));
    EXPECT_EQ(journal_.written()[0].level, "ERR");
    EXPECT_THAT(journal_.lines(), ElementsAre(std::string("a: ") + c.message));
    // Writers made for the rejected text are deleted, neither initialised nor closed.
    for (const std::string& event : journal_.events()) EXPECT_TRUE(event == "create" || event == "delete ") << event;
    EXPECT_EQ(toUtf8String(logger_.configText()), inForce);
  }
  journal_.clear();
  logMessage(loglevel::ERR, u"still here");
  EXPECT_THAT(journal_.lines(), ElementsAre("a: still here"));
}

TEST_F(LoggerTest, ConfigurationSyntax) {
  // Comments, blank lines, CR LF line ends, TAB and NO-BREAK SPACE.
  load(u16(u"# comment\n\n\n   \n  capture://a\t*.ERR  \r\ncapture://b\u00A0 *.ERR\n#capture://c *.ERR"));
  logMessage(loglevel::ERR, u"x");
  EXPECT_THAT(journal_.lines(), ElementsAre("a: x", "b: x"));

  // Installing replaces every writer: the old ones are closed and deleted in order.
  journal_.clear();
  ASSERT_TRUE(logger_.loadConfig(u16(u"capture://c *.*")));
  const auto events = journal_.events();
  EXPECT_THAT(std::vector<std::string>(events.begin(), events.begin() + 6),
              ElementsAre("create", "close a", "delete a", "close b", "delete b", "init c"));

  // An empty text and one of comments only install a configuration without writers.
  for (const char16_t* text : {u"", u"# nothing\n\n"}) {
    ASSERT_TRUE(logger_.loadConfig(u16(text)));
    journal_.clear();
    logMessage(loglevel::CRIT, u"x");
    EXPECT_THAT(journal_.written(), IsEmpty());
  }
}

TEST_F(LoggerTest, ModuleFilters) {
  load(std::string("capture://own $MODULE_NAME.DBUG\n"
                   "capture://mq mq.DBUG;*.CRIT\n"
                   "capture://dotted a.b.INFO"));
  logMessage(loglevel::DBUG, u"no module");
  logMessage(u16(u"node"), loglevel::DBUG, u"own name");
  logMessage(u16(u"mq"), loglevel::DBUG, u"mq");
  logMessage(u16(u"MQ"), loglevel::DBUG, u"other case");
  logMessage(u16(u"mq"), loglevel::ERR, u"other level");
  logMessage(u16(u"a.b"), loglevel::INFO, u"dotted");
  logMessage(u16(u"x"), loglevel::CRIT, u"global");
  EXPECT_THAT(journal_.lines(),
              ElementsAre("own: no module", "own: own name", "mq: mq", "dotted: dotted", "mq: global"));
}

// A record that no filter would take is refused before it is built; a
// watched configuration file may change the filters, so then every level
// may be taken.
TEST_F(LoggerTest, MayTakeAnswersAsTheFiltersDispatch) {
  load(std::string("capture://global *.!DBUG\n"
                   "capture://mq mq.DBUG"));
  struct Case {
    const char16_t* module;
    int32_t level;
    bool taken;
  };
  const Case cases[] = {
      {u"", loglevel::ERR, true},       {u"", loglevel::DBUG, false},
      {u"mq", loglevel::DBUG, true},    {u"MQ", loglevel::DBUG, false},
      {u"node", loglevel::INFO, true},  {u"x", loglevel::DBUG | loglevel::USER, false},
      {u"x", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(toUtf8String(u16(c.module)) + " " + std::to_string(c.level));
    EXPECT_EQ(logger_.mayTake(u16(c.module), c.level), c.taken);
    journal_.clear();
    logMessage(u16(c.module), c.level, u"x");
    EXPECT_EQ(journal_.written().empty(), !c.taken);
  }
  load(std::string("capture://none mq.CRIT"));
  EXPECT_FALSE(logger_.mayTake(UnicodeString(), loglevel::ERR));
}

TEST_F(LoggerTest, EachWriterPrintsARecordOnce) {
  load(std::string("capture://a *.ERR;*.*;m.ERR;m.*\ncapture://a *.ERR"));
  logMessage(u16(u"m"), loglevel::ERR, u"x");
  const auto written = journal_.written();
  ASSERT_EQ(written.size(), 2u);
  EXPECT_NE(written[0].writer, written[1].writer);
}

TEST_F(LoggerTest, FailingFileWriterBesideAGoodOne) {
  testing::TempDir dir;
  const std::string missing = dir.file("missing/x.log");
  load("file://" + missing + " *.ERR\ncapture://good *.ERR");
  std::string windowsPath = missing;
  for (char& c : windowsPath) c = c == '/' ? '\\' : c;
  for (int attempt = 0; attempt < 2; ++attempt) {
    journal_.clear();
    try {
      logMessage(loglevel::ERR, u"hello");
      ADD_FAILURE() << "no exception";
    } catch (const NLXLog_Exception& e) {
      EXPECT_EQ(e.component(), "LOG");
      EXPECT_EQ(e.getSeverity(), 4);
      ASSERT_EQ(e.entryCount(), 1);
      EXPECT_EQ(e.entries()[0].message().id, u16(u"    E"));
      EXPECT_EQ(e.getCode(0), 1);
      EXPECT_EQ(std::string(e.what()), "Failed to open log file: " + windowsPath);
    }
    EXPECT_THAT(journal_.lines(), ElementsAre("good: hello"));
  }
}

TEST_F(LoggerTest, LastWriterFailureReachesTheCaller) {
  load(std::string("capture://fail1 *.ERR\ncapture://good *.ERR\ncapture://fail2 *.ERR"));
  try {
    logMessage(loglevel::ERR, u"x");
    ADD_FAILURE() << "no exception";
  } catch (const NLXLog_Exception& e) {
    EXPECT_EQ(std::string(e.what()), "fail2 failed");
  }
  EXPECT_THAT(journal_.lines(), ElementsAre("good: x"));

  // Any other exception leaves at once, and the read lock with it.
  load(std::string("capture://throws *.ERR\ncapture://after *.ERR"));
  EXPECT_THROW(logMessage(loglevel::ERR, u"x"), std::runtime_error);
  EXPECT_THAT(journal_.written(), IsEmpty());
  finishesWithoutDeadlock([&] { EXPECT_TRUE(logger_.loadConfig(u16(u"capture://a *.ERR"))); });
}

// A writer that fails on the logger's own messages does not make every later
// configuration fail.
TEST_F(LoggerTest, FailingWriterOnTheLoggersOwnMessages) {
  load(std::string("capture://fail logger.*\ncapture://good *.*"));
  EXPECT_TRUE(logger_.loadConfig(u16(u"capture://next *.*\ncapture://fail logger.*")));
  EXPECT_EQ(logger_.configText(), u16(u"capture://next *.*\ncapture://fail logger.*"));
  journal_.clear();
  EXPECT_FALSE(logger_.loadConfig(u16(u"capture://x")));
  EXPECT_THAT(journal_.lines(), ElementsAre("next: Invalid config line: capture://x"));
  // Records logged by other code still report the failure to their caller.
  EXPECT_THROW(logMessage(u16(u"logger"), loglevel::ERR, u"x"), NLXLog_Exception);
}

class LoggerFileTest : public LoggerTest {
 protected:
  LoggerFileTest() : path_(dir_.file("log.cfg")) {
    DateTime::setClock([this] { return now_.load(); });
  }

  // Writes the configuration file and gives it the modification time `stamp` (seconds).
  void writeConfig(const std::string& text, int64_t stamp) {
    testing::writeFile(path_, text);
    const struct timespec times[2] = {{stamp, 0}, {stamp, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path_.c_str(), times, 0), 0);
  }
  void logAt(int64_t now, const char16_t* text) {
    now_ = now;
    logMessage(loglevel::ERR, u"%S", text);
  }

  testing::TempDir dir_;
  const std::string path_;
  std::atomic<int64_t> now_{1000000000000};
};

TEST_F(LoggerFileTest, ReloadedWhenChangedAfterAMinuteNotBefore) {
  const int64_t t0 = now_;
  writeConfig("capture://a *.ERR", 1000);
  ASSERT_TRUE(logger_.loadConfigFile(terminatedText(UCString(path_))));
  EXPECT_EQ(logger_.configFilePath(), UCString(path_));
  logAt(t0, u"checked, unchanged");
  writeConfig("capture://b *.ERR", 2000);
  logAt(t0 + 30000, u"too early");
  logAt(t0 + 60000, u"still too early");
  logAt(t0 + 60001, u"reloaded");
  EXPECT_THAT(journal_.lines(),
              ElementsAre("a: checked, unchanged", "a: too early", "a: still too early", "b: reloaded"));

  // A text load stops the watching.
  ASSERT_TRUE(logger_.loadConfig(u16(u"capture://c *.ERR")));
  EXPECT_TRUE(logger_.configFilePath().isEmpty());
  writeConfig("capture://d *.ERR", 3000);
  journal_.clear();
  logAt(t0 + 200000, u"text config");
  EXPECT_THAT(journal_.lines(), ElementsAre("c: text config"));
}

TEST_F(LoggerFileTest, EveryLevelMayBeTakenWhileAFileIsWatched) {
  writeConfig("capture://a *.ERR", 1000);
  ASSERT_TRUE(logger_.loadConfigFile(terminatedText(UCString(path_))));
  EXPECT_TRUE(logger_.mayTake(UnicodeString(), loglevel::DBUG));
  ASSERT_TRUE(logger_.loadConfig(u16(u"capture://c *.ERR")));
  EXPECT_FALSE(logger_.mayTake(UnicodeString(), loglevel::DBUG));
}

TEST_F(LoggerFileTest, BrokenFileKeepsTheConfigurationUntilMended) {
  const int64_t t0 = now_;
  writeConfig("capture://a *.ERR", 1000);
  ASSERT_TRUE(logger_.loadConfigFile(terminatedText(UCString(path_))));
  logAt(t0, u"first");
  writeConfig("capture://b", 2000);
  logAt(t0 + 61000, u"second");
  logAt(t0 + 122000, u"third");
  writeConfig("capture://b *.ERR", 3000);
  logAt(t0 + 183000, u"mended");
  const std::string failed = "a: Failed to load new config file " + path_;
  EXPECT_THAT(journal_.lines(), ElementsAre("a: first", "a: Invalid config line: capture://b", failed, "a: second",
                                            "a: Invalid config line: capture://b", failed, "a: third",
                                            "b: mended"));

  // A file that is gone is reported at each check; the configuration stays.
  std::remove(path_.c_str());
  journal_.clear();
  logAt(t0 + 244000, u"gone");
  EXPECT_THAT(journal_.lines(), ElementsAre("b: Failed to stat logger config file: " + path_, "b: gone"));
  EXPECT_FALSE(logger_.loadConfigFile(terminatedText(UCString(path_))));
  EXPECT_EQ(journal_.lines().back(),
            "b: Failed to open configuration file [" + path_ + "]. Retaining current config.");
  // A directory opens but cannot be read: it is no empty configuration.
  EXPECT_FALSE(logger_.loadConfigFile(terminatedText(UCString(dir_.path()))));
  EXPECT_EQ(journal_.lines().back(),
            "b: Failed to open configuration file [" + dir_.path() + "]. Retaining current config.");
  EXPECT_EQ(logger_.configText(), u16(u"capture://b *.ERR"));
}

TEST_F(LoggerFileTest, FileTextIsReadByteByByte) {
  // Bytes above 127 are ISO-8859-1: 0xE9 is U+00E9 in the module name.
  writeConfig("capture://a caf\xE9.ERR\n", 1000);
  ASSERT_TRUE(logger_.loadConfigFile(terminatedText(UCString(path_))));
  logMessage(u16(u"caf\u00E9"), loglevel::ERR, u"latin");
  EXPECT_THAT(journal_.lines(), ElementsAre("a: latin"));

  // Binary junk, NUL bytes included, is rejected like any bad text.
  writeConfig(std::string("capture://b *.ERR\n\0\x01\xFF\xFE junk \x80", 30), 2000);
  EXPECT_FALSE(logger_.loadConfigFile(terminatedText(UCString(path_))));
  journal_.clear();
  logMessage(u16(u"caf\u00E9"), loglevel::ERR, u"kept");
  EXPECT_THAT(journal_.lines(), ElementsAre("a: kept"));
}

// A writer logs from inside a dispatch while another thread waits for the
// write lock to install a configuration: the nested record is written and
// both threads finish.
TEST_F(LoggerTest, WriterLogsWhileAnotherThreadWaitsForTheWriteLock) {
  load(std::string("capture://a *.*"));
  std::thread installer;
  std::atomic<bool> installed{false};
  journal_.onWrite = [&](const std::string&, const LogRecord& record) {
    if (record.module != u16(u"outer")) return;
    installer = std::thread([&] { installed = logger_.loadConfig(u16(u"capture://b *.*")); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    logMessage(u16(u"inner"), loglevel::NOTE, u"nested");
    // The installation waits for this dispatch to end.
    EXPECT_EQ(logger_.configText(), u16(u"capture://a *.*"));
  };
  finishesWithoutDeadlock([&] {
    logMessage(u16(u"outer"), loglevel::NOTE, u"outer");
    installer.join();
  });
  EXPECT_TRUE(installed);
  std::vector<std::string> ours;
  for (const std::string& line : journal_.lines()) {
    if (line == "a: outer" || line == "a: nested" || line == "b: Successfully loaded new config") ours.push_back(line);
  }
  EXPECT_THAT(ours, ElementsAre("a: outer", "a: nested", "b: Successfully loaded new config"));
}

// A nested dispatch that finds the configuration file due for a re-read
// leaves it to the next outermost record: the re-read would wait for the
// write lock that the outer dispatch holds back.
TEST_F(LoggerFileTest, NestedDispatchLeavesTheFileCheckToTheNextRecord) {
  const int64_t t0 = now_;
  writeConfig("capture://a *.NOTE", 1000);
  ASSERT_TRUE(logger_.loadConfigFile(terminatedText(UCString(path_))));
  now_ = t0;
  logMessage(loglevel::NOTE, u"first");
  journal_.onWrite = [&](const std::string&, const LogRecord& record) {
    if (record.module != u16(u"outer")) return;
    now_ = t0 + 61000;
    writeConfig("capture://b *.NOTE", 2000);
    logMessage(u16(u"inner"), loglevel::NOTE, u"nested");
  };
  finishesWithoutDeadlock([&] { logMessage(u16(u"outer"), loglevel::NOTE, u"outer"); });
  journal_.onWrite = nullptr;
  logMessage(loglevel::NOTE, u"after");
  EXPECT_THAT(journal_.lines(), ElementsAre("a: first", "a: outer", "a: nested", "b: after"));
}

}  // namespace
}  // namespace nlx
