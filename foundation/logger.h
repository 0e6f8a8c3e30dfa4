#pragma once
// The process logger: configured by a text of one writer per line (a writer
// URI and a filter of "module.LEVEL" items), it hands every record to each
// writer whose filter accepts it, at most once per record. A configuration
// loaded from a file is re-read when the file's modification time changes,
// looked at no more than once a minute while records flow.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <unicode/unistr.h>

#include "foundation/exception.h"
#include "foundation/log.h"
#include "foundation/log_writer.h"
#include "foundation/uri.h"
#include "foundation/port/rw_lock.h"

namespace nlx {

using icu::UnicodeString;

// One configured writer: its URI and the writer, owned by the logger.
struct LogWriterEntry {
  Uri uri;
  std::unique_ptr<CLogWriter> writer;
};

// One parsed filter item: the module (empty for every module) and the mask
// of level bits it selects.
struct LogFilterItem {
  UnicodeString module;
  uint32_t mask = 0;
};

class CLogger {
 public:
  // The configuration a new logger starts with.
  static constexpr const UChar* kDefaultConfig = u"console://stdout *.!DBUG";

  // A logger named `name` (the module of records logged without one, and
  // the value of "$NODE_NAME" and "$MODULE_NAME" in configurations), with
  // the eight levels registered and the default configuration loaded.
  explicit CLogger(const UChar* name);
  CLogger(const CLogger&) = delete;
  CLogger& operator=(const CLogger&) = delete;
  // Uninstalls the logger when it is the process logger, then closes and
  // deletes its writers.
  virtual ~CLogger();

  // Dispatches one record to every writer whose filter accepts its level,
  // each writer at most once; stamps the record's time when a writer needs
  // it. Writers get the record's lines and module with control characters
  // escaped (escapeControlCharacters), so each line prints as one line.
  // After every selected writer has run, throws the last NLXLog_Exception
  // that one of them raised. May first re-read the configuration file.
  virtual void log(LogRecord& record);
  // Whether log() may hand a record of `level` for `module` (empty: the
  // logger's own name) to a writer: false only when no filter takes it and
  // no configuration file is watched (a re-read may change the filters).
  // A record it refuses need not be built. A logger whose log() takes
  // records otherwise answers true.
  virtual bool mayTake(const UnicodeString& module, int32_t level) const;

  // Registers the four writer types and loads the default configuration;
  // returns what loadConfig returns.
  virtual bool reset();

  // Replaces the whole configuration by `text`. Returns false, and keeps
  // the configuration in force, when a line is invalid; logs one message
  // for the first bad line. Never throws.
  bool loadConfig(const UnicodeString& text);

  // Loads the configuration from the file at `path` (read as ISO-8859-1) and
  // remembers the file for re-reading. Returns false, and keeps the
  // configuration in force, when the file cannot be read or its text is
  // rejected.
  bool loadConfigFile(const UChar* path);

  // Parses a filter such as "*.CRIT;mod.!DBUG" into `items`. False when any
  // item is invalid or there is none.
  bool parseFilter(const UnicodeString& text, std::vector<LogFilterItem>& items) const;

  // Closes and deletes every writer and empties the filters.
  void clearWriters();

  // Makes `name` a level of the configuration's filters, printed for `bit`.
  void registerLevel(const UnicodeString& name, int32_t bit);
  // Makes `type` a writer URI scheme served by `factory`, which must outlive the logger.
  void registerWriterType(const UnicodeString& type, CLogWriterFactory* factory);

  const UnicodeString& name() const { return name_; }
  // The last configuration text that loaded.
  UnicodeString configText() const;
  // The configuration file being watched; empty when the configuration in
  // force came from a text.
  UnicodeString configFilePath() const;

 private:
  // Mask to the writer indexes it selects, in configuration order.
  using MaskMap = std::map<uint32_t, std::vector<uint32_t>>;

  // The caller holds the write lock.
  void clearWritersLocked();
  // Re-reads the configuration file when it is due and has changed.
  void checkConfigFile(LogRecord& record);
  // One record on its way to the writers: the writers it reached, the texts
  // of its line prefix (made when the first writer takes it) and the last
  // writer failure.
  struct Dispatch;
  // Hands the record to the writers of `masks` that it has not reached yet.
  void dispatchTo(const MaskMap& masks, Dispatch& dispatch);
  // Makes the escaped copy of the record's lines when one of them needs it.
  static void escapeLines(Dispatch& dispatch);
  // Whether a filter of `mask` takes a record of `level`: every bit of the
  // level is in the mask. log() and mayTake() answer by this one test.
  static bool maskTakes(uint32_t mask, uint32_t level) { return (level & mask) == level; }
  // The module whose filters a record of `module` goes through, and under
  // which it is printed: the logger's own name for a record of none.
  const UnicodeString& moduleKey(const UnicodeString& module) const { return module.isEmpty() ? name_ : module; }

  mutable ReadersWriterLock lock_;
  std::map<UnicodeString, MaskMap> moduleFilters_;
  MaskMap globalFilters_;
  std::vector<LogWriterEntry> writers_;
  std::map<int32_t, UnicodeString> levelNames_;
  std::map<UnicodeString, int32_t> levelBits_;
  std::map<UnicodeString, CLogWriterFactory*> writerTypes_;
  const UnicodeString name_;
  UnicodeString configText_;
  UnicodeString configFilePath_;
  // As the file system reports it, in nanoseconds.
  int64_t configFileModified_ = 0;
  // Milliseconds; written while only the read lock is held.
  std::atomic<int64_t> lastFileCheck_{0};
};

}  // namespace nlx
