/*
 * Wraps one prepared database statement: NLXDBStatement is the handle callers use, and it holds
 * its NLXDBStatementImp body through a shared pointer. Binding stores each value in a per-position
 * buffer whose type is set by the first value bound there. On the first execute the buffers are
 * checked for gaps and attached in position order, and later executes skip that step. Every
 * failure the database reports goes through raise, which lets the connection's product handler
 * throw its own exception. bindText can sniff whether a text holds a quoted string or a number,
 * bind it with a matching type, and retry the other numeric type if that bind fails.
 */
#include "access/db/statement.h"

#include "access/db/sql_exception.h"
#include "access/db/sql_text.h"
#include "foundation/exception.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "foundation/ucstring.h"

namespace nlx {

namespace {

// More positions than any of the products takes in one statement.
constexpr int32_t kMaxPosition = 65535;

// A function-local static, built on first use and shared by every log call in this file.
const UnicodeString& sqlModule() {
  static const UnicodeString module(u"sql");
  return module;
}

// Raised, instead of handing anything to the database, for a position that
// cannot be bound or was left out.
[[noreturn]] void raiseBadPosition(const UnicodeString& sql, int32_t position, const char16_t* pattern) {
  UnicodeString text;
  formatUString(text, pattern, position);
  // Only the first line of the SQL goes into the exception.
  throw NLXSQL_Exception("", text, 999999, firstLine(toNarrowString(sql)), "", 999, 3);
}

DatabaseType bufferTypeOf(const DatabaseValue& value) {
  // A null value has no type of its own, so its buffer is made Text.
  return value.type() == DatabaseType::Null ? DatabaseType::Text : value.type();
}

// What a text looks like when its parameter type is sniffed.
enum class Sniffed { Quoted, Integer, Decimal, Text };

Sniffed sniff(const UnicodeString& text) {
  const int32_t length = text.length();
  // Any text that both starts and ends with a single quote counts as quoted, whatever lies
  // between; "'12'" is bound as the string 12, not as a number.
  if (length > 0 && text.charAt(0) == u'\'' && text.charAt(length - 1) == u'\'') return Sniffed::Quoted;
  int32_t i = 0;
  while (i < length && text.charAt(i) == u' ') ++i;
  bool decimal = false;
  for (; i < length; ++i) {
    const UChar c = text.charAt(i);
    if ((c == u'-' || c == u'+') && i == 0) continue;
    if (c >= u'0' && c <= u'9') continue;
    // Only one dot is allowed: 1.5 is Decimal, while 1.2.3 becomes Text at the second dot.
    if (c == u'.' && !decimal) {
      decimal = true;
      continue;
    }
    // Any other unit, letters and inner spaces included, makes the value plain text.
    return Sniffed::Text;
  }
  // Leading spaces are skipped, so "  42" is Integer; "-3.25" is Decimal.
  return decimal ? Sniffed::Decimal : Sniffed::Integer;
}

}  // namespace

// ---- NLXDBStatementImp

NLXDBStatementImp::NLXDBStatementImp() : statement_(std::string()) {}

// Also keeps the SQL as a std::string for the driver statement. reader uses fetchSize, bindText
// uses asciiOnly, and bindString uses bindMode.
NLXDBStatementImp::NLXDBStatementImp(const UnicodeString& sql, const DatabaseConnection& connection,
                                     int32_t bindMode, uint64_t fetchSize, bool asciiOnly)
    : sql_(sql),
      connection_(connection),
      statement_(toStdString(sql)),
      fetchSize_(fetchSize),
      asciiOnly_(asciiOnly),
      bindMode_(bindMode) {}

NLXDBStatementImp::~NLXDBStatementImp() = default;

// The product handler is called first so that a known product throws its own subclass. Execution
// reaches the throw only when there is no handler or the handler returned, and then the base
// SQLException is thrown.
void NLXDBStatementImp::raise(const DatabaseStatus& status) const {
  const DatabaseErrorHandler& handler = connection_.errorHandler();
  if (handler) handler(status);
  throw SQLException(status);
}

void NLXDBStatementImp::bindValue(int32_t position, const DatabaseValue& value) {
  // Positions are 1-based; 0, negatives and anything past kMaxPosition are rejected before any
  // buffer is touched.
  if (position < 1 || position > kMaxPosition) {
    raiseBadPosition(sql_, position, u"Parameter [%d] cannot be bound: positions run from 1 to 65535.");
  }
  const auto slot = static_cast<size_t>(position - 1);
  // Grows the vector so the slot exists; slots in between stay null until bound, so binding 3
  // first leaves slots 0 and 1 null.
  if (slot >= buffers_.size()) buffers_.resize(slot + 1);
  std::unique_ptr<DatabaseBuffer>& buffer = buffers_[slot];
  // The first value bound at a position fixes the buffer's type; later values at the same position
  // go into this same buffer.
  if (!buffer) buffer = std::make_unique<DatabaseBuffer>(bufferTypeOf(value));
  // Index 0, because each buffer holds a single value.
  const DatabaseStatus status = buffer->setValue(0, value);
  if (!status.isValid()) raise(status);
}

bool NLXDBStatementImp::execute() {
  // Parameters are attached only on the first execute; later executes keep the parameters attached
  // then.
  if (!attached_) {
    size_t bound = buffers_.size();
    while (bound > 0 && !buffers_[bound - 1]) --bound;
    // Any null slot below the highest bound position is a gap; binding 1, 2 and 4 raises for
    // position 3.
    for (size_t i = 0; i < bound; ++i) {
      if (!buffers_[i]) {
        raiseBadPosition(sql_, static_cast<int32_t>(i + 1),
                         u"Parameter [%d] was never bound: bind every position from 1 without gaps.");
      }
    }
    attached_ = true;
    // Parameters are added in position order, so slot i becomes parameter i + 1.
    for (size_t i = 0; i < bound; ++i) statement_.addParameter(*buffers_[i]);
  }
  // A failed execute goes through raise, so the product's exception type reaches the caller.
  if (!statement_.execute(connection_)) raise(statement_.status());
  return statement_.hasResult();
}

bool NLXDBStatementImp::fetchRow(DatabaseRow& row) {
  // A statement that is already invalid reports no row and does not raise again.
  if (!statement_.isValid()) return false;
  if (statement_.fetchRow(row)) return true;
  // A false fetch with a still valid statement is the normal end of the rows; only a statement
  // that became invalid is raised.
  if (!statement_.isValid()) raise(statement_.status());
  return false;
}

bool NLXDBStatementImp::hasResult() const { return statement_.hasResult(); }

bool NLXDBStatementImp::isValid() const { return statement_.isValid(); }

void NLXDBStatementImp::cancel() { statement_.cancel(); }

// ---- NLXDBStatement

NLXDBStatement::NLXDBStatement() : body_(std::make_shared<NLXDBStatementImp>()) {}

NLXDBStatement NLXDBStatement::make(const UnicodeString& sql, const DatabaseConnection& connection,
                                    int32_t bindMode, uint64_t fetchSize, bool asciiOnly) {
  return NLXDBStatement(std::make_shared<NLXDBStatementImp>(sql, connection, bindMode, fetchSize, asciiOnly));
}

void NLXDBStatement::bindString(int32_t position, const UnicodeString& text) {
  // The interface takes text as bytes only, so UTF-16 text goes as UTF-8.
  const int32_t mode = body_->bindMode();
  // Any bind mode other than kWide and kUtf8 gets the bytes from toNarrowString.
  const std::string bytes =
      mode == bindmode::kWide || mode == bindmode::kUtf8 ? toUtf8String(text) : toNarrowString(text);
  body_->bindValue(position, DatabaseValue(bytes));
}

void NLXDBStatement::bindDouble(int32_t position, double value) { body_->bindValue(position, DatabaseValue(value)); }

void NLXDBStatement::bindInt64(int32_t position, int64_t value) {
  body_->bindValue(position, DatabaseValue(value));
}

bool NLXDBStatement::bindText(int32_t position, const UnicodeString& text, bool sniffType) {
  // This only logs; the text is still bound.
  if (body_->asciiOnly() && !isAllAscii(text)) {
    logMessage(sqlModule(), loglevel::ERR, u"Non-ASCII data is being executed against ASCII only database.");
  }
  // Without sniffing, every text is bound as a string.
  if (!sniffType) {
    bindString(position, text);
    return true;
  }
  const Sniffed kind = sniff(text);
  if (kind == Sniffed::Text) {
    bindString(position, text);
    return true;
  }
  // The surrounding quotes are stripped and the inside is bound as a string, so "'007'" binds 007
  // and keeps its leading zeros.
  if (kind == Sniffed::Quoted) {
    UnicodeString inner(text);
    inner.truncate(inner.length() - 1);
    inner.remove(0, 1);
    bindString(position, inner);
    return true;
  }
  UnicodeString number(text);
  // A leading "+" is dropped before parsing; a leading "-" stays.
  if (number.startsWith(UnicodeString(u"+"))) number.remove(0, 1);
  // A decimal retried as an integer can lose its fraction, so that failure is logged as ERR; an
  // integer retried as a double is logged only as WARN.
  const int32_t failedLevel = kind == Sniffed::Decimal ? loglevel::ERR : loglevel::WARN;
  // Only an SQLException from the bind is caught here; anything else propagates.
  try {
    if (kind == Sniffed::Decimal) {
      body_->bindValue(position, DatabaseValue(parseDouble(number)));
    } else {
      body_->bindValue(position, DatabaseValue(parseInt64(number)));
    }
    return true;
  } catch (const SQLException& e) {
    LogRecord record;
    record.set(sqlModule(), failedLevel);
    if (kind == Sniffed::Decimal) {
      record.addLine(u"Parameter Binding of parameter %d failed, retrying with Integer type. Might lose precision [%S]: %s",
                     position, terminatedText(text), e.what());
    } else {
      record.addLine(u"Parameter Binding of parameter %d failed, retrying with Double type: %s", position, e.what());
    }
    record.addLine(u"SQL was: [%S]", terminatedText(body_->sql()));
    logRecord(record);
  }
  // Retries with the other numeric type: a Decimal is parsed as an integer and an Integer as a
  // double. If this retry also fails, its exception reaches the caller.
  if (kind == Sniffed::Decimal) {
    bindInt64(position, parseInt64(number));
  } else {
    bindDouble(position, parseDouble(number));
  }
  // Every path that does not throw returns true.
  return true;
}

DatabaseReader NLXDBStatement::reader() {
  NLXDBStatementImp& body = *body_;
  // A fetch size of 0 is treated as 1.
  DatabaseReader rows = body.statement_.readAll(body.fetchSize_ == 0 ? 1 : body.fetchSize_);
  // A failure in readAll shows only in the statement's validity, so it is checked here.
  if (!body.statement_.isValid()) body.raise(body.statement_.status());
  return rows;
}

int64_t NLXDBStatement::rowsAffected() const { return body_->statement_.rowsAffected(); }

const UnicodeString& NLXDBStatement::sql() const { return body_->sql(); }

// Builds text for logs only: the SQL and the bound values, with text values in single quotes that
// are not escaped.
UnicodeString NLXDBStatement::logText() const {
  std::string text;
  text.reserve(512);
  text.append("Statement: sql=").append(toNarrowString(body_->sql())).append("\n");
  const auto& buffers = body_->buffers_;
  // When nothing is bound at position 1, no bind values are listed at all.
  if (buffers.empty() || !buffers[0]) {
    text.append("No Bind Values");
  } else {
    text.append("Bind Values: ");
    // Listing stops at the first unbound slot.
    for (size_t i = 0; i < buffers.size() && buffers[i]; ++i) {
      if (i > 0) text.append(",");
      const DatabaseValue& value = buffers[i]->value(0);
      if (value.type() == DatabaseType::Text) {
        text.append("'").append(value.asString()).append("'");
      } else {
        text.append(value.asString());
      }
    }
  }
  return UCString(text);
}

}  // namespace nlx
