#pragma once
// The exceptions of the system: numbered messages with placeholders, gathered
// into entries of an exception that knows its severity and writes itself to
// the process logger in a fixed line format.

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <vector>

#include <unicode/unistr.h>

namespace nlx {

using icu::UnicodeString;
struct LogRecord;

// A message id ("7312E"), a pattern with placeholders "{0}" to "{9}", the
// arguments and, after format(), the formatted text.
struct ErrorMessage {
  UnicodeString id;
  UnicodeString pattern;
  UnicodeString text;
  std::vector<UnicodeString> arguments;

  ErrorMessage() = default;
  ErrorMessage(const UnicodeString& messageId, const UnicodeString& messagePattern)
      : id(messageId), pattern(messagePattern) {}

  // Appends one argument; returns the message so that calls chain.
  ErrorMessage& arg(const UnicodeString& argument) {
    arguments.push_back(argument);
    return *this;
  }

  // Sets `text` from the pattern: "{d}" becomes argument d when there is one;
  // inserted text is never scanned again.
  void format();

  // A message with its arguments, formatted.
  static ErrorMessage formatted(const UnicodeString& messageId, const UnicodeString& messagePattern,
                                std::initializer_list<UnicodeString> messageArguments = {});
};

// Severity words and the log levels they map to: 0 INFORMATION … 4 CRITICAL ERROR.
const char* severityWord(int32_t severity);
int32_t severityLogLevel(int32_t severity);

class NLX_Exception_Entry {
 public:
  NLX_Exception_Entry(const std::string& origin, const ErrorMessage& message, int32_t code,
                      int32_t severity);
  virtual ~NLX_Exception_Entry() = default;

  const std::string& origin() const { return origin_; }
  const UnicodeString& text() const { return text_; }
  const std::string& narrowText() const { return narrowText_; }
  int32_t code() const { return code_; }
  int32_t severity() const { return severity_; }
  const ErrorMessage& message() const { return message_; }

 private:
  std::string origin_;
  UnicodeString text_;
  std::string narrowText_;
  int32_t code_;
  int32_t severity_;
  ErrorMessage message_;
};

class NLX_Exception : public std::exception {
 public:
  // An exception without entries, severity 4.
  NLX_Exception();
  NLX_Exception(const std::string& origin, const ErrorMessage& message, int32_t code, int32_t severity);
  // A plain-text entry: message id "0000E", pattern "{0}".
  NLX_Exception(const std::string& origin, const UnicodeString& text, int32_t code, int32_t severity);
  NLX_Exception(const NLX_Exception& other);
  NLX_Exception& operator=(const NLX_Exception& other);
  ~NLX_Exception() override;

  NLX_Exception& addEntry(const std::string& origin, const ErrorMessage& message, int32_t code,
                          int32_t severity);
  NLX_Exception& addText(const std::string& origin, const UnicodeString& text, int32_t code,
                         int32_t severity);

  int32_t getSeverity() const { return severity_; }
  // Sets the severity; entries added later raise it to theirs when higher.
  void setSeverity(int32_t severity) { severity_ = severity; }
  // The code of the entry at `index`; 0 outside the entries.
  int32_t getCode(int32_t index) const;
  int32_t entryCount() const { return static_cast<int32_t>(entries_.size()); }
  const std::vector<NLX_Exception_Entry>& entries() const { return entries_; }
  const std::string& component() const { return component_; }
  void setComponent(const std::string& component) { component_ = component; }
  const std::string& logCategory() const { return logCategory_; }

  // The first entry's narrow text; empty without entries.
  const char* what() const noexcept override;

  // Deletes every entry and resets the severity to 4.
  virtual void clear();
  // Writes the exception as one log record at the level of `severity`.
  virtual void log(int32_t severity, bool showOrigin, bool detailed) const;
  virtual void logEntries(int32_t severity, bool showOrigin) const;
  virtual void logText(int32_t severity, const std::string& prefix, const std::string& text) const;
  // Appends "{", one line per entry and "}" to `record`; nothing without entries.
  virtual void printEntries(LogRecord& record, bool showOrigin) const;
  // Appends "<severity word><prefix>: <text>" to `record`.
  virtual void printHeader(LogRecord& record, const UnicodeString& prefix, const UnicodeString& text) const;

 protected:
  NLX_Exception(const std::string& component, const std::string& logCategory);
  void setLogCategory(const std::string& category) { logCategory_ = category; }
  // Starts a record with the log category as module and the level of `severity`.
  void startRecord(LogRecord& record, int32_t severity) const;

 private:
  std::string component_ = "QTA";
  int32_t severity_ = 4;
  std::string logCategory_;
  std::vector<NLX_Exception_Entry> entries_;
};

// The throw-site idiom in one call: an exception whose one entry (empty
// origin) is the message `id` with `pattern` formatted from `arguments`.
NLX_Exception makeException(const UnicodeString& id, const UnicodeString& pattern,
                            std::initializer_list<UnicodeString> arguments, int32_t code, int32_t severity);

class NLXSQL_Exception : public NLX_Exception {
 public:
  NLXSQL_Exception();
  NLXSQL_Exception(const std::string& origin, const ErrorMessage& message, int32_t nativeCode,
                   const std::string& statement, const std::string& text, int32_t code, int32_t severity);
  NLXSQL_Exception(const std::string& origin, const UnicodeString& messageText, int32_t nativeCode,
                   const std::string& statement, const std::string& text, int32_t code, int32_t severity);
  NLXSQL_Exception(const NLXSQL_Exception& other);
  NLXSQL_Exception& operator=(const NLXSQL_Exception& other);
  ~NLXSQL_Exception() override;

  int32_t nativeCode() const { return nativeCode_; }
  const std::string& statement() const { return statement_; }
  const std::string& errorText() const { return text_; }

  void clear() override;
  void log(int32_t severity, bool showOrigin, bool detailed) const override;

 private:
  int32_t nativeCode_ = 0;
  std::string statement_;
  std::string text_;
};

class NLXMQ_Exception : public NLX_Exception {
 public:
  NLXMQ_Exception();
  NLXMQ_Exception(const std::string& origin, const ErrorMessage& message, int32_t reasonCode,
                  const UnicodeString& reasonText, int32_t code, int32_t severity);
  NLXMQ_Exception(const std::string& origin, const UnicodeString& text, int32_t reasonCode,
                  const UnicodeString& reasonText, int32_t code, int32_t severity);
  NLXMQ_Exception(const NLXMQ_Exception& other);
  NLXMQ_Exception& operator=(const NLXMQ_Exception& other);
  ~NLXMQ_Exception() override;

  void setReason(int32_t reasonCode, const UnicodeString& reasonText);
  int32_t reasonCode() const { return reasonCode_; }
  const UnicodeString& reasonText() const { return reasonText_; }

  void clear() override;
  void log(int32_t severity, bool showOrigin, bool detailed) const override;

 private:
  int32_t reasonCode_ = 0;
  UnicodeString reasonText_;
};

// Thrown by the log writers with component "LOG".
class NLXLog_Exception : public NLX_Exception {
 public:
  NLXLog_Exception(const std::string& origin, const ErrorMessage& message, int32_t code, int32_t severity);
  NLXLog_Exception(const std::string& origin, const UnicodeString& text, int32_t code, int32_t severity);
  NLXLog_Exception(const NLXLog_Exception&) = default;
  NLXLog_Exception& operator=(const NLXLog_Exception&) = default;
  ~NLXLog_Exception() override;
};

}  // namespace nlx
