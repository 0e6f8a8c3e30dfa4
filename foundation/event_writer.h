#pragma once
// The event-log writer: reports each record as one event to the system's
// event log, under an event source named after the program's module-name
// setting. The event log is reached through an EventSink, the system log
// unless a test installs a stand-in.

#include <cstdint>
#include <mutex>
#include <string>

#include "foundation/log_writer.h"

namespace nlx {

// Event types of the event log.
namespace eventtype {
inline constexpr int32_t ERROR = 1;
inline constexpr int32_t WARNING = 2;
inline constexpr int32_t INFORMATION = 4;
}  // namespace eventtype

// Where events go. Implementations must allow several sources to be open at once.
class EventSink {
 public:
  EventSink() = default;
  EventSink(const EventSink&) = delete;
  EventSink& operator=(const EventSink&) = delete;
  virtual ~EventSink();

  // Registers an event source named `source` (empty: the system's default).
  // False, with the system's error code in `error`, when it cannot.
  virtual bool open(const std::string& source, uint32_t& error) = 0;
  // Reports one event; `message` is passed as text, never as a format.
  // False, with the system's error code in `error`, when it cannot.
  virtual bool report(int32_t eventType, uint32_t eventId, const std::string& message, uint32_t& error) = 0;
  // Deregisters one source registered by open().
  virtual void close() = 0;
};

// The sink that event-log writers open from now on; null restores the
// system log. Not synchronised: set it before writers run.
void setEventSink(EventSink* sink);
EventSink& eventSink();

// The event type of a level name: error for "ERR" and "CRIT", warning for
// "WARN", information for every other name.
int32_t eventTypeForLevel(const UnicodeString& level);

class CEventWriter : public CLogWriter {
 public:
  CEventWriter() = default;
  ~CEventWriter() override;

  // Nothing to take from the URI.
  void init(const Uri& uri) override;
  // Reports the record as one event "[LEVEL] " followed by each line and a
  // line feed; registers the event source first when needed. Failures are
  // logged (module "eventwriter") and the record is dropped; nothing is thrown.
  void write(const UnicodeString& time, const UnicodeString& module, const UnicodeString& level,
             const LogRecord& record) override;
  // Deregisters the event source; the next record registers it again.
  void close() override;

 private:
  std::mutex mutex_;
  // The sink the source was registered with; null while none is registered.
  EventSink* sink_ = nullptr;
};

// Makes event-log writers; the logger registers it as "eventlog".
class CEventWriterFactory : public CLogWriterFactory {
 public:
  // The process-wide factory.
  static CEventWriterFactory& instance();
  std::unique_ptr<CLogWriter> create() override;
};

}  // namespace nlx
