/*
 * Delivers log records to an event sink: the syslog-backed one unless setEventSink installed
 * another. Each writer registers its source on its first record, using the module-name setting. It
 * keeps the sink it registered with until close and reports each later record as one event whose
 * type follows the level. Failures are logged under module eventwriter, which write itself skips,
 * so a failing sink's messages are not fed back to it.
 */
#include "foundation/event_writer.h"

#include <syslog.h>

#include "foundation/settings.h"
#include "foundation/text.h"
#include "foundation/ucstring.h"

namespace nlx {

namespace {

// The system log stands in for the event log. openlog keeps the ident
// pointer, so the sink owns the text, and the log is opened by the first
// source and closed by the last.
class SyslogSink : public EventSink {
 public:
  bool open(const std::string& source, uint32_t& error) override {
    std::lock_guard guard(mutex_);
    error = 0;
    // Only the first open calls openlog; later sources share that log and its ident, and the count
    // is what close balances.
    if (openCount_++ == 0) {
      ident_ = source;
      ::openlog(ident_.empty() ? nullptr : ident_.c_str(), LOG_PID, LOG_USER);
    }
    return true;
  }

  bool report(int32_t eventType, uint32_t, const std::string& message, uint32_t& error) override {
    error = 0;
    // ERROR maps to LOG_ERR and WARNING to LOG_WARNING; every other type, information included,
    // maps to LOG_INFO.
    const int priority = eventType == eventtype::ERROR ? LOG_ERR
                         : eventType == eventtype::WARNING ? LOG_WARNING
                                                           : LOG_INFO;
    ::syslog(priority, "%s", message.c_str());
    return true;
  }

  void close() override {
    std::lock_guard guard(mutex_);
    // The positive-count check keeps an extra close from going below zero; closelog runs only when
    // the last open source closes.
    if (openCount_ > 0 && --openCount_ == 0) ::closelog();
  }

 private:
  std::mutex mutex_;
  std::string ident_;
  int openCount_ = 0;
};

SyslogSink& systemLogSink() {
  static SyslogSink sink;
  return sink;
}

EventSink* installedSink = nullptr;

}  // namespace

EventSink::~EventSink() = default;

void setEventSink(EventSink* sink) { installedSink = sink; }

EventSink& eventSink() { return installedSink != nullptr ? *installedSink : systemLogSink(); }

int32_t eventTypeForLevel(const UnicodeString& level) {
  if (level == UnicodeString(u"ERR") || level == UnicodeString(u"CRIT")) return eventtype::ERROR;
  if (level == UnicodeString(u"WARN")) return eventtype::WARNING;
  return eventtype::INFORMATION;
}

CEventWriter::~CEventWriter() { close(); }

void CEventWriter::init(const Uri&) {}

void CEventWriter::write(const UnicodeString&, const UnicodeString& module, const UnicodeString& level,
                         const LogRecord& record) {
  // What event-log writers log about themselves goes to the other writers only.
  if (module.startsWith(UnicodeString(u"eventwriter:"))) return;
  EventSink* sink;
  {
    std::unique_lock guard(mutex_);
    if (sink_ == nullptr) {
      std::string source;
      getModuleNameNarrow(source);
      EventSink& candidate = eventSink();
      uint32_t error = 0;
      if (!candidate.open(source, error)) {
        // sink_ stays null, so the next record tries to register again.
        guard.unlock();
        logMessage(UnicodeString(u"eventwriter"), loglevel::ERR, u"Failed RegisterEventSource [%S]: 0x%04x",
                   terminatedText(UCString(source)), error);
        return;
      }
      sink_ = &candidate;
    }
    // The sink pointer is copied under the lock and used after it, so reporting does not hold the
    // writer's mutex.
    sink = sink_;
  }
  UnicodeString message;
  formatUString(message, u"[%S] ", terminatedText(level));
  for (const UnicodeString& line : record.lines) message.append(line).append(u'\n');
  uint32_t error = 0;
  if (!sink->report(eventTypeForLevel(level), 1, toNarrowString(message), error)) {
    logMessage(UnicodeString(u"eventwriter"), loglevel::ERR, u"Failed ReportEvent: 0x%04x", error);
  }
}

void CEventWriter::close() {
  std::lock_guard guard(mutex_);
  if (sink_ != nullptr) {
    sink_->close();
    sink_ = nullptr;
  }
}

CEventWriterFactory& CEventWriterFactory::instance() {
  static CEventWriterFactory factory;
  return factory;
}

std::unique_ptr<CLogWriter> CEventWriterFactory::create() { return std::make_unique<CEventWriter>(); }

}  // namespace nlx
