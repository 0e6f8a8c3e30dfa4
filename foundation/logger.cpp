#include "foundation/logger.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "foundation/console_writer.h"
#include "foundation/event_writer.h"
#include "foundation/file_writer.h"
#include "foundation/text.h"

namespace nlx {

namespace {

constexpr int64_t kConfigCheckIntervalMs = 60000;

// How deep the calling thread is inside dispatches (of any logger). A writer
// that logs starts a nested dispatch while the outer one holds the read
// lock; the nested one must not re-read the configuration file, which would
// wait for the write lock that the outer dispatch keeps from being granted.
thread_local int dispatchDepth = 0;

class DispatchScope {
 public:
  DispatchScope() { ++dispatchDepth; }
  ~DispatchScope() { --dispatchDepth; }
  DispatchScope(const DispatchScope&) = delete;
  DispatchScope& operator=(const DispatchScope&) = delete;
  bool outermost() const { return dispatchDepth == 1; }
};

const UnicodeString& loggerModule() {
  static const UnicodeString module(u"logger");
  return module;
}

// Logs a message of the logger about itself. A writer failing on it must
// not decide the outcome of the configuration step that logs it, so the
// NLXLog_Exception of a writer is dropped here.
template <class... Args>
void logSelf(int32_t level, const UChar* format, Args... args) {
  try {
    logMessage(loggerModule(), level, format, args...);
  } catch (const NLXLog_Exception&) {
  }
}

// A configuration line as the logger's messages quote it: the password of
// its writer URI, the first token, hidden like any URI's in a log line.
UnicodeString loggedConfigLine(const UnicodeString& line, const std::vector<UnicodeString>& tokens) {
  // Only separators stand before the first token.
  const int32_t at = tokens.empty() ? -1 : line.indexOf(tokens[0]);
  if (at < 0) return line;
  UnicodeString shown(line);
  return shown.replace(at, tokens[0].length(), Uri(tokens[0]).loggedText());
}

// A file's modification time in nanoseconds: edits within one second differ.
int64_t modificationTime(const struct stat& status) {
  return static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
}

}  // namespace

CLogger::CLogger(const UChar* name) : name_(name) {
  static const struct {
    const UChar* name;
    int32_t bit;
  } kLevels[] = {{u"CRIT", loglevel::CRIT}, {u"ERR", loglevel::ERR},   {u"WARN", loglevel::WARN},
                 {u"NOTE", loglevel::NOTE}, {u"INFO", loglevel::INFO}, {u"PERF", loglevel::PERF},
                 {u"DBUG", loglevel::DBUG}, {u"USER", loglevel::USER}};
  for (const auto& level : kLevels) registerLevel(UnicodeString(level.name), level.bit);
  // The constructor runs this class's own reset, as intended.
  CLogger::reset();
}

CLogger::~CLogger() {
  clearLoggerIf(this);
  clearWriters();
}

bool CLogger::reset() {
  registerWriterType(UnicodeString(u"console"), &CConsoleWriterFactory::instance());
  registerWriterType(UnicodeString(u"system"), &CConsoleWriterFactory::instance());
  registerWriterType(UnicodeString(u"file"), &CFileWriterFactory::instance());
  registerWriterType(UnicodeString(u"eventlog"), &CEventWriterFactory::instance());
  return loadConfig(UnicodeString(kDefaultConfig));
}

void CLogger::registerLevel(const UnicodeString& name, int32_t bit) {
  std::unique_lock guard(lock_);
  levelNames_[bit] = name;
  levelBits_[name] = bit;
}

void CLogger::registerWriterType(const UnicodeString& type, CLogWriterFactory* factory) {
  std::unique_lock guard(lock_);
  writerTypes_[type] = factory;
}

UnicodeString CLogger::configText() const {
  std::shared_lock guard(lock_);
  return configText_;
}

UnicodeString CLogger::configFilePath() const {
  std::shared_lock guard(lock_);
  return configFilePath_;
}

bool CLogger::parseFilter(const UnicodeString& text, std::vector<LogFilterItem>& items) const {
  items.clear();
  std::vector<UnicodeString> parts;
  tokenizeUString(text, parts, UnicodeString(u";"), false);
  for (const UnicodeString& part : parts) {
    const int32_t dot = part.lastIndexOf(u'.');
    if (dot < 0 || dot == part.length() - 1) return false;
    LogFilterItem item;
    item.module = UnicodeString(part, 0, dot);
    UnicodeString level(part, dot + 1);
    if (item.module == UnicodeString(u"*")) item.module.remove();
    if (level == UnicodeString(u"*")) {
      item.mask = 0xFFFFFFFFu;
    } else {
      const bool excluded = level.charAt(0) == u'!';
      if (excluded) level.remove(0, 1);
      std::shared_lock guard(lock_);
      const auto found = levelBits_.find(level);
      if (found == levelBits_.end()) return false;
      const uint32_t bit = static_cast<uint32_t>(found->second);
      item.mask = excluded ? ~bit : bit;
    }
    items.push_back(std::move(item));
  }
  return !items.empty();
}

bool CLogger::loadConfig(const UnicodeString& text) {
  // The new configuration is built aside; returning before installation
  // deletes the writers made for it, neither initialised nor closed.
  MaskMap newGlobal;
  std::map<UnicodeString, MaskMap> newModules;
  std::vector<LogWriterEntry> newWriters;
  try {
    std::vector<UnicodeString> lines;
    tokenizeUString(text, lines, UnicodeString(u"\n"), false);
    for (UnicodeString& line : lines) {
      line.trim();
      line.findAndReplace(UnicodeString(u"$NODE_NAME"), name_);
      line.findAndReplace(UnicodeString(u"$MODULE_NAME"), name_);
      if (line.isEmpty() || line.charAt(0) == u'#') continue;

      std::vector<UnicodeString> tokens;
      tokenizeUString(line, tokens, UnicodeString(u" \t\u00A0"), false);
      if (tokens.size() != 2) {
        logSelf(loglevel::ERR, u"Invalid config line: %S", terminatedText(loggedConfigLine(line, tokens)));
        return false;
      }
      Uri uri(tokens[0]);
      CLogWriterFactory* factory = nullptr;
      {
        std::shared_lock guard(lock_);
        const auto found = writerTypes_.find(uri.scheme);
        if (found != writerTypes_.end()) factory = found->second;
      }
      if (factory == nullptr) {
        logSelf(loglevel::ERR, u"Unknown log type [%S] for config line: %S", terminatedText(uri.scheme),
                terminatedText(loggedConfigLine(line, tokens)));
        return false;
      }
      std::vector<LogFilterItem> items;
      if (!parseFilter(tokens[1], items)) {
        logSelf(loglevel::ERR, u"Invalid filter: %S", terminatedText(loggedConfigLine(line, tokens)));
        return false;
      }
      const uint32_t index = static_cast<uint32_t>(newWriters.size());
      newWriters.push_back(LogWriterEntry{std::move(uri), factory->create()});
      for (const LogFilterItem& item : items) {
        MaskMap& masks = item.module.isEmpty() ? newGlobal : newModules[item.module];
        masks[item.mask].push_back(index);
      }
      logSelf(loglevel::DBUG, u"Got config line: %S %S", terminatedText(newWriters.back().uri.loggedText()),
              terminatedText(tokens[1]));
    }
  } catch (...) {
    // Whatever goes wrong while the text is processed rejects it.
    return false;
  }

  {
    std::unique_lock guard(lock_);
    clearWritersLocked();
    globalFilters_ = std::move(newGlobal);
    moduleFilters_ = std::move(newModules);
    writers_ = std::move(newWriters);
    configText_ = text;
    configFilePath_.remove();
    for (LogWriterEntry& entry : writers_) entry.writer->init(entry.uri);
  }
  try {
    logSelf(loglevel::DBUG, u"Successfully loaded new config");
  } catch (...) {
    // The new configuration is in force whatever its writers do with this message.
  }
  return true;
}

bool CLogger::loadConfigFile(const UChar* path) {
  const UnicodeString pathText(path);
  const std::string narrowPath = toNarrowString(pathText);
  std::FILE* file = std::fopen(narrowPath.c_str(), "r");
  // Taken before the text is read, so that an edit made while it is read
  // changes the time again and is picked up at the next check.
  struct stat status;
  const bool haveStatus = file != nullptr && ::fstat(fileno(file), &status) == 0;
  UnicodeString text;
  bool readFailed = file == nullptr;
  if (file != nullptr) {
    char buffer[4096];
    size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
      for (size_t i = 0; i < count; ++i) text.append(static_cast<UChar>(static_cast<unsigned char>(buffer[i])));
    }
    // A directory opens here but cannot be read: it must not pass for an empty configuration.
    readFailed = std::ferror(file) != 0;
    std::fclose(file);
  }
  if (readFailed) {
    logSelf(loglevel::ERR, u"Failed to open configuration file [%S]. Retaining current config.",
            terminatedText(pathText));
    return false;
  }

  if (!loadConfig(text)) {
    logSelf(loglevel::ERR, u"Failed to load new config file %S", terminatedText(pathText));
    return false;
  }
  {
    std::unique_lock guard(lock_);
    configFilePath_ = pathText;
    if (haveStatus) configFileModified_ = modificationTime(status);
  }
  logSelf(loglevel::DBUG, u"Successfully loaded config file %S", terminatedText(pathText));
  return true;
}

void CLogger::clearWriters() {
  std::unique_lock guard(lock_);
  clearWritersLocked();
}

void CLogger::clearWritersLocked() {
  globalFilters_.clear();
  moduleFilters_.clear();
  for (LogWriterEntry& entry : writers_) {
    entry.writer->close();
    entry.writer.reset();
  }
  writers_.clear();
}

void CLogger::checkConfigFile(LogRecord& record) {
  UnicodeString path;
  {
    std::shared_lock guard(lock_);
    if (configFilePath_.isEmpty()) return;
    if (!record.time.isValid()) record.time = DateTime::currentTime();
    const int64_t now = record.time.milliseconds();
    if (now - lastFileCheck_.load() <= kConfigCheckIntervalMs) return;
    lastFileCheck_.store(now);
    struct stat status;
    if (::stat(toNarrowString(configFilePath_).c_str(), &status) != 0) {
      logSelf(loglevel::ERR, u"Failed to stat logger config file: %S", terminatedText(configFilePath_));
      return;
    }
    if (modificationTime(status) == configFileModified_) return;
    path = configFilePath_;
  }
  loadConfigFile(terminatedText(path));
}

struct CLogger::Dispatch {
  Dispatch(LogRecord& dispatched, const UnicodeString& key) : record(dispatched), moduleKey(key) {}

  // The record as the writers get it: its lines with control characters escaped.
  const LogRecord& shown() const { return escaped ? *escaped : record; }

  LogRecord& record;
  const UnicodeString& moduleKey;
  std::vector<CLogWriter*> used;
  bool textsMade = false;
  UnicodeString timeText;
  UnicodeString moduleText;
  UnicodeString levelName;
  // A copy of the record, made only when a line of it needs an escape.
  std::optional<LogRecord> escaped;
  std::optional<NLXLog_Exception> writerError;
};

// Every writer prints a record line as one output line, whatever names or
// text from outside the line quotes: its control characters are escaped here,
// once for all writers, as escapeControlCharacters shows them.
void CLogger::escapeLines(Dispatch& dispatch) {
  const std::vector<UnicodeString>& lines = dispatch.record.lines;
  for (size_t i = 0; i < lines.size(); ++i) {
    UnicodeString line = escapeControlCharacters(lines[i]);
    // An escape is longer than the character it stands for.
    if (line.length() == lines[i].length()) continue;
    if (!dispatch.escaped) dispatch.escaped = dispatch.record;
    dispatch.escaped->lines[i] = std::move(line);
  }
}

void CLogger::log(LogRecord& record) {
  DispatchScope scope;
  if (scope.outermost()) checkConfigFile(record);
  if (record.lines.empty()) return;

  Dispatch dispatch(record, moduleKey(record.module));
  {
    std::shared_lock guard(lock_);
    dispatchTo(globalFilters_, dispatch);
    const auto module = moduleFilters_.find(dispatch.moduleKey);
    if (module != moduleFilters_.end()) dispatchTo(module->second, dispatch);
  }
  if (dispatch.writerError) throw *dispatch.writerError;
}

bool CLogger::mayTake(const UnicodeString& module, int32_t level) const {
  const uint32_t bits = static_cast<uint32_t>(level);
  // Whether any writer of `masks` takes the record, as dispatchTo finds them.
  auto anyTakes = [bits](const MaskMap& masks) {
    return std::any_of(masks.begin(), masks.end(),
                       [bits](const auto& entry) { return maskTakes(entry.first, bits) && !entry.second.empty(); });
  };
  std::shared_lock guard(lock_);
  if (!configFilePath_.isEmpty() || anyTakes(globalFilters_)) return true;
  const auto found = moduleFilters_.find(moduleKey(module));
  return found != moduleFilters_.end() && anyTakes(found->second);
}

void CLogger::dispatchTo(const MaskMap& masks, Dispatch& dispatch) {
  LogRecord& record = dispatch.record;
  const uint32_t level = static_cast<uint32_t>(record.level);
  for (const auto& [mask, indexes] : masks) {
    if (!maskTakes(mask, level)) continue;
    for (const uint32_t index : indexes) {
      CLogWriter* writer = writers_[index].writer.get();
      if (std::find(dispatch.used.begin(), dispatch.used.end(), writer) != dispatch.used.end()) continue;
      dispatch.used.push_back(writer);
      // The prefix texts are made once, and only for a record that a writer takes.
      if (!dispatch.textsMade) {
        if (!record.time.isValid()) record.time = DateTime::currentTime();
        dispatch.timeText = UnicodeString::fromUTF8(record.time.asString("%m/%d %H:%M:%S"));
        const ThreadId thread = currentThreadId();
        dispatch.moduleText = escapeControlCharacters(dispatch.moduleKey);
        dispatch.moduleText.append(u':').append(
            UnicodeString::fromUTF8(std::to_string(thread.isValid() ? thread.value() : 0)));
        const auto name = levelNames_.find(record.level);
        dispatch.levelName = name != levelNames_.end() ? name->second : UnicodeString(u"UNKNOWN");
        escapeLines(dispatch);
        dispatch.textsMade = true;
      }
      try {
        writer->write(dispatch.timeText, dispatch.moduleText, dispatch.levelName, dispatch.shown());
      } catch (const NLXLog_Exception& error) {
        dispatch.writerError = error;
      }
    }
  }
}

}  // namespace nlx
