/*
 * Builds error messages by substituting one-digit placeholders, collects them as entries of an
 * exception whose severity is the highest entry severity, and writes the exception as one log
 * record. Each log path starts a record with the log category and the level mapped from the passed
 * severity, adds a header line from printHeader and, if asked, the braced entry lines from
 * printEntries, then hands the record to logRecord. The header always shows the exception's stored
 * severity word; the severity passed in only picks the level. The SQL and MQ subclasses keep extra
 * fields, set their own component and category in each constructor, and replace log() with their
 * own header.
 */
#include "foundation/exception.h"

#include "foundation/log.h"
#include "foundation/text.h"
#include "foundation/ucstring.h"

namespace nlx {

namespace {

// Codes are zero-padded to this many digits in log prefixes; as the tests expect, 5 becomes 00005
// and a wider code such as 123456 is printed whole.
constexpr int32_t kCodeWidth = 5;

UnicodeString plainTextId() { return UnicodeString(u"0000E"); }
UnicodeString plainTextPattern() { return UnicodeString(u"{0}"); }

// Wraps free text as a message whose pattern is just {0}, so the entry's text equals the given
// text while still carrying a message id.
ErrorMessage plainTextMessage(const UnicodeString& text) {
  return ErrorMessage::formatted(plainTextId(), plainTextPattern(), {text});
}

std::string paddedCode(int32_t code) {
  std::string text;
  formatZeroPadded(text, code, kCodeWidth);
  return text;
}

}  // namespace

void ErrorMessage::format() {
  text = pattern;
  const auto argumentCount = static_cast<int32_t>(arguments.size());
  int32_t i = 0;
  // length() is signed, so for a pattern shorter than three characters the bound is negative and
  // the loop does not run; an empty pattern yields empty text.
  while (i <= text.length() - 3) {
    const UChar open = text.charAt(i);
    const UChar digit = text.charAt(i + 1);
    const UChar close = text.charAt(i + 2);
    // Only an ASCII digit directly between braces counts, so {10} and non-ASCII digits stay
    // literal, and a digit without a matching argument leaves the placeholder as it is, as with
    // {1} when only one argument was given.
    if (open == u'{' && digit >= u'0' && digit <= u'9' && close == u'}' && digit - u'0' < argumentCount) {
      const UnicodeString& argument = arguments[static_cast<size_t>(digit - u'0')];
      text.replace(i, 3, argument);
      // Skipping past the inserted argument keeps it from being scanned again: pattern {0}{0} with
      // argument {0} gives {0}{0}, and {{0}} with x matches at i 1, moves i to 2, ends the loop
      // and gives {x}.
      i += argument.length();
    } else {
      ++i;
    }
  }
}

ErrorMessage ErrorMessage::formatted(const UnicodeString& messageId, const UnicodeString& messagePattern,
                                     std::initializer_list<UnicodeString> messageArguments) {
  ErrorMessage message(messageId, messagePattern);
  message.arguments.assign(messageArguments.begin(), messageArguments.end());
  message.format();
  return message;
}

NLX_Exception makeException(const UnicodeString& id, const UnicodeString& pattern,
                            std::initializer_list<UnicodeString> arguments, int32_t code, int32_t severity) {
  return NLX_Exception("", ErrorMessage::formatted(id, pattern, arguments), code, severity);
}

const char* severityWord(int32_t severity) {
  switch (severity) {
    case 0: return "INFORMATION";
    case 1: return "WARNING";
    case 2: return "MINOR ERROR";
    case 3: return "MAJOR ERROR";
    case 4: return "CRITICAL ERROR";
    default: return "UNSPECIFIED";
  }
}

// Severities 2 and 3 share the error level; any value outside 0 to 4 falls back to the debug
// level, in step with UNSPECIFIED in severityWord.
int32_t severityLogLevel(int32_t severity) {
  switch (severity) {
    case 0: return loglevel::INFO;
    case 1: return loglevel::WARN;
    case 2:
    case 3: return loglevel::ERR;
    case 4: return loglevel::CRIT;
    default: return loglevel::DBUG;
  }
}

// ---- NLX_Exception_Entry

NLX_Exception_Entry::NLX_Exception_Entry(const std::string& origin, const ErrorMessage& message,
                                         int32_t code, int32_t severity)
    : origin_(origin),
      text_(message.text),
      narrowText_(toNarrowString(message.text)),
      code_(code),
      severity_(severity),
      message_(message) {}

// ---- NLX_Exception

NLX_Exception::NLX_Exception() = default;

NLX_Exception::NLX_Exception(const std::string& component, const std::string& logCategory)
    : component_(component), logCategory_(logCategory) {}

// Only severity_ is set here; component_ keeps the default QTA and the log category stays empty,
// so records from a plain exception carry an empty module.
NLX_Exception::NLX_Exception(const std::string& origin, const ErrorMessage& message, int32_t code,
                             int32_t severity)
    : severity_(severity) {
  addEntry(origin, message, code, severity);
}

NLX_Exception::NLX_Exception(const std::string& origin, const UnicodeString& text, int32_t code,
                             int32_t severity)
    : NLX_Exception(origin, plainTextMessage(text), code, severity) {}

// The std::exception base is copied first, then operator= rebuilds every entry and copies
// component and log category, so a sliced copy of an SQL exception keeps SQL and sql.
NLX_Exception::NLX_Exception(const NLX_Exception& other) : std::exception(other) { *this = other; }

NLX_Exception& NLX_Exception::operator=(const NLX_Exception& other) {
  if (this == &other) return *this;
  // clear() empties the entries and sets severity 4, and the copied entries may raise it; the
  // assignment of other's severity below then overwrites that, so the copy's severity equals the
  // source's.
  clear();
  for (const NLX_Exception_Entry& entry : other.entries_) {
    addEntry(entry.origin(), entry.message(), entry.code(), entry.severity());
  }
  severity_ = other.severity_;
  component_ = other.component_;
  logCategory_ = other.logCategory_;
  return *this;
}

NLX_Exception::~NLX_Exception() = default;

NLX_Exception& NLX_Exception::addEntry(const std::string& origin, const ErrorMessage& message,
                                       int32_t code, int32_t severity) {
  entries_.emplace_back(origin, message, code, severity);
  // A severity_ of -1 takes the first entry's severity; otherwise severity only rises. Entries of
  // severity 1, 3 and 0 give 1, 3, 3, and after clear() the stored 4 means a later entry of 1
  // leaves it at 4.
  if (severity_ == -1) severity_ = severity;
  if (severity > severity_) severity_ = severity;
  return *this;
}

NLX_Exception& NLX_Exception::addText(const std::string& origin, const UnicodeString& text,
                                      int32_t code, int32_t severity) {
  return addEntry(origin, plainTextMessage(text), code, severity);
}

int32_t NLX_Exception::getCode(int32_t index) const {
  // Indices that are negative or past the end return 0 instead of throwing, so the SQL log() can
  // ask for code 0 even without entries.
  if (index < 0 || index >= entryCount()) return 0;
  return entries_[static_cast<size_t>(index)].code();
}

const char* NLX_Exception::what() const noexcept {
  // The pointer refers to the first entry's stored string, so it may no longer be valid after
  // clear(), an assignment or an addEntry that grows the vector; copy the text if it must outlive
  // those.
  return entries_.empty() ? "" : entries_.front().narrowText().c_str();
}

void NLX_Exception::clear() {
  entries_.clear();
  severity_ = 4;
}

void NLX_Exception::startRecord(LogRecord& record, int32_t severity) const {
  record.set(UCString(logCategory_), severityLogLevel(severity));
}

void NLX_Exception::log(int32_t severity, bool showOrigin, bool detailed) const {
  LogRecord record;
  startRecord(record, severity);
  // The detailed form prints the severity word with an empty prefix and text, so the header ends
  // in a colon and a space, then lists the entries; showOrigin has an effect only on this path.
  if (detailed) {
    printHeader(record, UnicodeString(), UnicodeString());
    printEntries(record, showOrigin);
  } else if (entries_.empty()) {
    // Only clear() leaves an exception without entries: the header stands alone.
    printHeader(record, UnicodeString(), UnicodeString());
  } else {
    const NLX_Exception_Entry& first = entries_.front();
    UnicodeString prefix;
    // A code of 0 drops the prefix: severity 0, code 0 and text abc log INFORMATION: abc, while
    // code 5 under component QTA at severity 4 logs CRITICAL ERROR[QTA-00005]: first.
    if (first.code() != 0) prefix = UCString("[" + component_ + "-" + paddedCode(first.code()) + "]");
    printHeader(record, prefix, first.text());
  }
  logRecord(record);
}

void NLX_Exception::logEntries(int32_t severity, bool showOrigin) const {
  LogRecord record;
  startRecord(record, severity);
  printEntries(record, showOrigin);
  logRecord(record);
}

// Prefix and text are printed as given beside the stored severity word; the severity argument only
// picks the level, so logText(1, ...) on a severity-4 exception writes CRITICAL ERROR at the
// warning level.
void NLX_Exception::logText(int32_t severity, const std::string& prefix, const std::string& text) const {
  LogRecord record;
  startRecord(record, severity);
  printHeader(record, UCString(prefix), UCString(text));
  logRecord(record);
}

void NLX_Exception::printEntries(LogRecord& record, bool showOrigin) const {
  if (entries_.empty()) return;
  record.addLine(u"{");
  bool first = true;
  for (const NLX_Exception_Entry& entry : entries_) {
    // An origin is always followed by a space, so with showOrigin an empty origin still adds one
    // more space to each line's indent.
    const std::string origin = showOrigin ? entry.origin() + " " : std::string();
    std::string code;
    if (entry.code() != 0) {
      code = "[";
      // The component appears only in the first entry's code; later entries show the padded code
      // alone, as in [QTA-123456]: x followed by [000-5]: y.
      if (first) code.append(component_).append("-");
      code.append(paddedCode(entry.code())).append("]: ");
    }
    record.addLine(u"  %s%s%S", origin.c_str(), code.c_str(), terminatedText(entry.text()));
    first = false;
  }
  record.addLine(u"}");
}

void NLX_Exception::printHeader(LogRecord& record, const UnicodeString& prefix,
                                const UnicodeString& text) const {
  // The prefix is joined to the severity word with no separator, so callers supply their own
  // brackets; an empty prefix yields WARNING: text.
  record.addLine(u"%s%S: %S", severityWord(severity_), terminatedText(prefix), terminatedText(text));
}

// ---- NLXSQL_Exception

NLXSQL_Exception::NLXSQL_Exception() : NLX_Exception("SQL", "sql") {}

NLXSQL_Exception::NLXSQL_Exception(const std::string& origin, const ErrorMessage& message,
                                   int32_t nativeCode, const std::string& statement,
                                   const std::string& text, int32_t code, int32_t severity)
    : NLX_Exception(origin, message, code, severity), nativeCode_(nativeCode), statement_(statement), text_(text) {
  // These run after the base constructor, which leaves the component at QTA and the category
  // empty.
  setComponent("SQL");
  setLogCategory("sql");
}

NLXSQL_Exception::NLXSQL_Exception(const std::string& origin, const UnicodeString& messageText,
                                   int32_t nativeCode, const std::string& statement,
                                   const std::string& text, int32_t code, int32_t severity)
    : NLXSQL_Exception(origin, plainTextMessage(messageText), nativeCode, statement, text, code, severity) {}

// Delegating to the default constructor sets SQL and sql before the assignment copies every field,
// component and category included, from the source.
NLXSQL_Exception::NLXSQL_Exception(const NLXSQL_Exception& other) : NLXSQL_Exception() { *this = other; }

NLXSQL_Exception& NLXSQL_Exception::operator=(const NLXSQL_Exception& other) {
  if (this == &other) return *this;
  NLX_Exception::operator=(other);
  nativeCode_ = other.nativeCode_;
  statement_ = other.statement_;
  text_ = other.text_;
  return *this;
}

NLXSQL_Exception::~NLXSQL_Exception() = default;

// The SQL fields are reset as well, so a cleared copy reports an empty statement and native code
// 0.
void NLXSQL_Exception::clear() {
  NLX_Exception::clear();
  statement_.clear();
  text_.clear();
  nativeCode_ = 0;
}

void NLXSQL_Exception::log(int32_t severity, bool showOrigin, bool detailed) const {
  // The prefix always uses the first entry's padded code, even when it is 0 or there are no
  // entries, giving [SQL-00000]; the header shows the stored error text, not the entry text, and
  // the statement line reuses the same prefix.
  const std::string prefix = "[" + component() + "-" + paddedCode(getCode(0)) + "]";
  const UCString widePrefix(prefix);
  LogRecord record;
  startRecord(record, severity);
  printHeader(record, widePrefix, UCString(text_));
  if (!statement_.empty()) record.addLine(u"SQL Statement%s: %s", prefix.c_str(), statement_.c_str());
  // The statement line appears in both forms when a statement is set; only the entry lines depend
  // on detailed.
  if (detailed) printEntries(record, showOrigin);
  logRecord(record);
}

// ---- NLXMQ_Exception

NLXMQ_Exception::NLXMQ_Exception() : NLX_Exception("MQ", "mq") {}

NLXMQ_Exception::NLXMQ_Exception(const std::string& origin, const ErrorMessage& message,
                                 int32_t reasonCode, const UnicodeString& reasonText, int32_t code,
                                 int32_t severity)
    : NLX_Exception(origin, message, code, severity), reasonCode_(reasonCode), reasonText_(reasonText) {
  setComponent("MQ");
  setLogCategory("mq");
}

NLXMQ_Exception::NLXMQ_Exception(const std::string& origin, const UnicodeString& text,
                                 int32_t reasonCode, const UnicodeString& reasonText, int32_t code,
                                 int32_t severity)
    : NLXMQ_Exception(origin, plainTextMessage(text), reasonCode, reasonText, code, severity) {}

NLXMQ_Exception::NLXMQ_Exception(const NLXMQ_Exception& other) : NLXMQ_Exception() { *this = other; }

NLXMQ_Exception& NLXMQ_Exception::operator=(const NLXMQ_Exception& other) {
  if (this == &other) return *this;
  NLX_Exception::operator=(other);
  reasonCode_ = other.reasonCode_;
  reasonText_ = other.reasonText_;
  return *this;
}

NLXMQ_Exception::~NLXMQ_Exception() = default;

void NLXMQ_Exception::setReason(int32_t reasonCode, const UnicodeString& reasonText) {
  reasonCode_ = reasonCode;
  reasonText_ = reasonText;
}

void NLXMQ_Exception::clear() {
  NLX_Exception::clear();
  reasonText_.remove();
  reasonCode_ = 0;
}

void NLXMQ_Exception::log(int32_t severity, bool showOrigin, bool detailed) const {
  std::string prefix;
  // Unlike the SQL prefix, the reason code is printed with %d and no padding, so 2033 gives
  // [MQ-2033], while the entries below still show padded codes such as [MQ-00003].
  formatString(prefix, "[%s-%d]", component().c_str(), reasonCode_);
  LogRecord record;
  startRecord(record, severity);
  printHeader(record, UCString(prefix), reasonText_);
  if (detailed) printEntries(record, showOrigin);
  logRecord(record);
}

// ---- NLXLog_Exception

NLXLog_Exception::NLXLog_Exception(const std::string& origin, const ErrorMessage& message, int32_t code,
                                   int32_t severity)
    : NLX_Exception(origin, message, code, severity) {
  // Only the component changes; the log category stays empty, so these records carry an empty
  // module.
  setComponent("LOG");
}

NLXLog_Exception::NLXLog_Exception(const std::string& origin, const UnicodeString& text, int32_t code,
                                   int32_t severity)
    : NLX_Exception(origin, text, code, severity) {
  setComponent("LOG");
}

NLXLog_Exception::~NLXLog_Exception() = default;

}  // namespace nlx
