/*
 * Wraps one queue of the message-queuing service behind the CZMBMQ interface. The constructor
 * turns the label into a format name and a transactional flag through lookupQueue, and every later
 * open, send, receive, peek and removal uses that format name and the single handle queue_.
 * SetAccessMode reopens the handle when the next call needs another service access. Each peek adds
 * the browsed message's lookup id to browsed_, and RemoveCurrentMsg uses those ids oldest first.
 * Service failures go through raiseError, which logs, records and may throw.
 */
#include "access/mq/msmq_queue.h"

#include <algorithm>
#include <limits>

#include <unicode/utypes.h>

#include "foundation/log.h"
#include "foundation/text.h"

namespace nlx {

namespace {

// Starting size of the receive buffer in bytes; growBuffer replaces it when a body does not fit.
constexpr int32_t kFirstBufferSize = 102400;
// Label and path fields take at most this many units with their terminator.
constexpr size_t kNameField = 81;
// Room, in UTF-16 units, for a format name the service writes back; it is also passed in as the
// in/out length.
constexpr uint32_t kFormatNameRoom = 256;
constexpr uint32_t kLabelRoom = 256;
// Wait used when a peek is retried after the buffer grew, in place of the caller's wait.
constexpr uint32_t kRetryPeekWaitMs = 100;
constexpr HRESULT kBufferOverflow = MQ_ERROR_BUFFER_OVERFLOW;
constexpr HRESULT kTimeout = MQ_ERROR_IO_TIMEOUT;

// A function-local static, so the module name is built on first use rather than during static
// initialization.
const UnicodeString& mqModule() {
  static const UnicodeString module(u"mq");
  return module;
}

// Copies exactly length() units, so the result does not depend on a terminator in ICU's buffer.
std::u16string toU16(const UnicodeString& text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text.getBuffer()), static_cast<size_t>(text.length()));
}

UnicodeString fromU16(const std::u16string& text) {
  return UnicodeString(text.data(), static_cast<int32_t>(text.size()));
}

// For the label "orders" this gives ".\orders", the path of a queue on the local machine.
std::u16string localPath(const std::u16string& label) { return u".\\" + label; }

// Builds the exception without throwing it; callers throw the result themselves.
NLXMQ_Exception queueException(const char16_t* id, const char16_t* pattern, std::initializer_list<UnicodeString> args) {
  return NLXMQ_Exception("", ErrorMessage::formatted(id, pattern, args), 0, UnicodeString(), 0, 4);
}

// An empty-typed value lets the service fill in a value of its own type; a result of type
// MQ_TYPE_SERVICE_STRING must later go through freeValue.
MQPropertyValue emptyValue() {
  MQPropertyValue value{};
  value.type = MQ_TYPE_EMPTY;
  return value;
}

MQPropertyValue byteValue(uint8_t byte) {
  MQPropertyValue value{};
  value.type = MQ_TYPE_BYTE;
  value.byteValue = byte;
  return value;
}

MQPropertyValue uint32Value(uint32_t number) {
  MQPropertyValue value{};
  value.type = MQ_TYPE_UINT32;
  value.uint32Value = number;
  return value;
}

// The value points into `text` without copying it, so `text` must outlive every service call that
// uses the value.
MQPropertyValue wideValue(const std::u16string& text) {
  MQPropertyValue value{};
  value.type = MQ_TYPE_WIDE_STRING;
  value.wideString = text.c_str();
  return value;
}

// No copy: the service reads or writes `bytes` directly, which must hold at least `size` bytes.
MQPropertyValue bytesValue(uint8_t* bytes, uint32_t size) {
  MQPropertyValue value{};
  value.type = MQ_TYPE_BYTE_VECTOR;
  value.byteVector.size = size;
  value.byteVector.bytes = bytes;
  return value;
}

// Frees what the service allocated for `value`.
void freeValue(MQPropertyValue& value) {
  // Only strings that the service allocated are freed; values of other types hold nothing to free.
  if (value.type == MQ_TYPE_SERVICE_STRING) {
    MQFreeMemory(value.serviceString);
    value.serviceString = nullptr;
  }
}

// The queue's transaction property by format name: true when it is 1.
HRESULT readTransactional(const std::u16string& formatName, bool& transactional) {
  const MQPropertyId ids[] = {PROPID_Q_TRANSACTION};
  MQPropertyValue values[] = {byteValue(0)};
  MQProperties properties{1, ids, values};
  const HRESULT result = MQGetQueueProperties(formatName.c_str(), &properties);
  // On failure `transactional` is not touched, so every caller initializes it first.
  if (result >= 0) transactional = values[0].byteValue == MQ_TRANSACTIONAL;
  return result;
}

// Turns a path name such as ".\orders" into the service's format name; `formatName` changes only
// on success.
HRESULT pathToFormatName(const std::u16string& path, std::u16string& formatName) {
  char16_t buffer[kFormatNameRoom] = {};
  uint32_t length = kFormatNameRoom;
  const HRESULT result = MQPathNameToFormatName(path.c_str(), buffer, &length);
  if (result >= 0) formatName = buffer;
  return result;
}

// The label or path in its field: a longer one would not be the queue asked for.
std::u16string nameField(const UnicodeString& text) {
  // Example: an 80-unit label passes (80 < 81), and one of 81 units throws 7103E.
  if (static_cast<size_t>(text.length()) >= kNameField) {
    throw queueException(u"7103E", u"Invalid Queue Label.", {});
  }
  return toU16(text);
}

}  // namespace

// ---- Lookup and construction

HRESULT CZMBMSMQ::lookupQueue(const std::u16string& label, std::u16string& formatName, bool& transactional) {
  // Cleared first, so a failed lookup never leaves an earlier format name behind.
  formatName.clear();
  // Limits the directory search to queues whose label equals `label` exactly.
  const MQPropertyRestriction restriction{MQ_RELATION_EQUAL, PROPID_Q_LABEL, wideValue(label)};
  const MQRestriction restrictions{1, &restriction};
  const MQPropertyId columnIds[] = {PROPID_Q_INSTANCE, PROPID_Q_TRANSACTION};
  const MQColumnSet columns{2, columnIds};
  MQLocateHandle locate{};
  HRESULT begun;
  // The service library loads on its first call, so a missing library shows up here. Only
  // module-not-found becomes 7102E; any other load failure is rethrown.
  try {
    begun = MQLocateBegin(&restrictions, &columns, &locate);
  } catch (const msgqueuing::DelayLoadError& e) {
    if (e.code() != msgqueuing::kModuleNotFound) throw;
    logMessage(loglevel::ERR, u"ERROR: Could not look up queue, please make certain MSMQ is enabled on this node.\n");
    throw queueException(u"7102E", u"Could not look up queue, please make certain MSMQ is enabled on this node.", {});
  }
  if (begun >= 0) {
    // Two columns, in this order: the instance, then the transaction flag. Only the first matching
    // row is read.
    MQPropertyValue row[2] = {emptyValue(), emptyValue()};
    uint32_t count = 2;
    HRESULT found = MQLocateNext(locate, &count, row);
    if (found >= 0 && count > 0) {
      char16_t buffer[kFormatNameRoom] = {};
      uint32_t length = kFormatNameRoom;
      // When the instance column did not come back as a service string, an empty instance is
      // passed to the conversion.
      const char16_t* instance = row[0].type == MQ_TYPE_SERVICE_STRING ? row[0].serviceString : u"";
      found = MQInstanceToFormatName(instance, buffer, &length);
      if (found >= 0) {
        formatName = buffer;
        transactional = row[1].type == MQ_TYPE_BYTE && row[1].byteValue == MQ_TRANSACTIONAL;
      }
    } else if (found >= 0) {
      std::u16string byPath;
      found = pathToFormatName(localPath(label), byPath);
      if (found >= 0) {
        readTransactional(byPath, transactional);
        formatName = byPath;
      }
    }
    // Freed on every path through the row, including a failed MQLocateNext, because freeValue
    // looks only at the type.
    freeValue(row[0]);
    freeValue(row[1]);
    MQLocateEnd(locate);
    // Any failure in the directory path falls through to the local-path lookup below, which then
    // alone decides the result.
    if (found >= 0) return found;
  }
  return pathToFormatName(localPath(label), formatName);
}

// Any service failure counts as absent; a 7102E thrown for a missing library still propagates.
bool CZMBMSMQ::queueExists(const UnicodeString& name, const UnicodeString&) {
  std::u16string formatName;
  bool transactional = false;
  return lookupQueue(toU16(name), formatName, transactional) >= 0;
}

CZMBMSMQ::CZMBMSMQ(const UnicodeString& label, const UnicodeString& path) {
  // The receive buffer is set up before the label checks, which may throw.
  bufferSize_ = kFirstBufferSize;
  buffer_.assign(static_cast<size_t>(bufferSize_), 0);
  if (label.isEmpty()) throw queueException(u"7103E", u"Invalid Queue Label.", {});
  // GetName reports pathName_ and error records name the queue by it; for example, label "orders"
  // with an empty path gives ".\orders".
  pathName_ = path.isEmpty() ? UnicodeString(u".\\") + label : path;
  label_ = nameField(label);
  // The default path is the label behind ".\\": its two more characters do
  // not make a label of up to 80 characters too long.
  path_ = path.isEmpty() ? localPath(label_) : nameField(pathName_);
  // When the lookup fails, formatName_ stays empty and nothing is raised, so the first open fails
  // instead. Otherwise the flag is read again from the format name, and a true result can only set
  // transactional_.
  if (lookupQueue(label_, formatName_, transactional_) >= 0) {
    bool transactional = false;
    const HRESULT result = readTransactional(formatName_, transactional);
    if (result < 0) {
      // raiseError throws at severity 3 or more, so a serious failure here aborts construction.
      raiseError(result);
    } else if (transactional) {
      transactional_ = true;
    }
  }
  UErrorCode status = U_ZERO_ERROR;
  // SendMsg uses this converter to encode message bodies as UTF-8.
  converter_ = ucnv_open("utf-8", &status);
  if (U_FAILURE(status)) {
    throw makeException(u"9503E", u"Failed to open UTF-8 converter [{0}]", {UnicodeString(u_errorName(status))}, 0,
                        4);
  }
}

CZMBMSMQ::~CZMBMSMQ() {
  // A pending transaction is released without Commit or Abort.
  if (transaction_ != nullptr) transaction_->Release();
  if (queueOpen_) {
    try {
      // Exceptions from closing are swallowed so that the destructor never throws.
      MQCloseQueue(queue_);
    } catch (...) {
    }
  }
  if (converter_ != nullptr) ucnv_close(converter_);
}

// ---- Error funnel

UnicodeString CZMBMSMQ::resultText(HRESULT result) { return UnicodeString(msmqResultText(result)); }

// severity and categoryText are out parameters; the category is the return value.
int32_t CZMBMSMQ::classifyResult(HRESULT result, int32_t& severity, UnicodeString& categoryText) {
  const QueueFailureClass found = classifyMsmqResult(result);
  severity = found.severity;
  categoryText = UnicodeString(found.categoryText);
  return found.category;
}

// Logs the queue label, the result in hex and the service's text for it under the mq module.
void CZMBMSMQ::logError(HRESULT result) const {
  LogRecord record;
  record.set(mqModule(), loglevel::ERR);
  const UnicodeString label = fromU16(label_);
  record.addLine(u"Queue: %S", terminatedText(label));
  record.addLine(u"MSMQ error %x", static_cast<uint32_t>(result));
  const std::string text = toNarrowString(resultText(result));
  record.addLine(u"Error message: %s", text.c_str());
  logRecord(record);
}

// Logs first, then records. recordFailure throws at severity 3 or more, so code after a raiseError
// call runs only for lower severities. The extra entry names the queue by pathName_.
int32_t CZMBMSMQ::raiseError(HRESULT result) {
  logError(result);
  const QueueFailureClass found = classifyMsmqResult(result);
  return recordFailure(found, 0, resultText(result), {{pathName_, found.category, found.severity}});
}

// ---- Open and access

namespace {

// The service's access for a queue access: send, or receive (which peeks
// too); 0 for anything else.
uint32_t serviceAccess(int32_t access) {
  // Browse maps to receive access, so SetAccessMode only ever sees send versus receive; switching
  // between receive and browse never reopens.
  switch (access) {
    case queueaccess::SEND:
      return MQ_SEND_ACCESS;
    case queueaccess::RECEIVE:
    case queueaccess::BROWSE:
      return MQ_RECEIVE_ACCESS;
    default:
      return 0;
  }
}

}  // namespace

int32_t CZMBMSMQ::OpenQueue(int32_t access) {
  const uint32_t mapped = serviceAccess(access);
  // An unknown access is refused before any service call and is not recorded.
  if (mapped == 0) return queueresult::FAILED;
  // access_ holds the service's access value, not the queueaccess constant; SetAccessMode compares
  // in this form.
  access_ = static_cast<int32_t>(mapped);
  HRESULT result = MQOpenQueue(formatName_.c_str(), mapped, MQ_DENY_NONE, &queue_);
  if (result >= 0) {
    queueOpen_ = true;
    // Reads the queue's path name to learn its machine, which GetMessageCount addresses.
    const MQPropertyId ids[] = {PROPID_Q_PATHNAME};
    MQPropertyValue values[] = {emptyValue()};
    MQProperties properties{1, ids, values};
    result = MQGetQueueProperties(formatName_.c_str(), &properties);
    if (result >= 0 && values[0].type == MQ_TYPE_SERVICE_STRING) {
      std::u16string path(values[0].serviceString);
      const size_t backslash = path.find(u'\\');
      // Example: "host\orders" gives "host". With no backslash, find returns npos and the whole
      // path is kept, capped at 80 units either way.
      machine_ = path.substr(0, std::min({backslash, path.size(), kNameField - 1}));
    }
    // Freed whether or not the property read succeeded.
    freeValue(values[0]);
  }
  // A failed property read after a successful open still returns FAILED, with the handle left open
  // and queueOpen_ set.
  if (result >= 0) return queueresult::OK;
  raiseError(result);
  return queueresult::FAILED;
}

int32_t CZMBMSMQ::SetAccessMode(int32_t access) {
  const uint32_t mapped = serviceAccess(access);
  if (mapped == 0) return queueresult::FAILED;
  if (static_cast<int32_t>(mapped) == access_) return queueresult::OK;
  access_ = static_cast<int32_t>(mapped);
  // access_ is updated before the reopen because ReOpenQueue opens with it.
  return ReOpenQueue();
}

// Closes the handle if it is open, then opens the format name again with access_.
int32_t CZMBMSMQ::ReOpenQueue() {
  logMessage(loglevel::DBUG, u"ReOpenQueue");
  if (queueOpen_) {
    MQCloseQueue(queue_);
    queueOpen_ = false;
  }
  const HRESULT result =
      MQOpenQueue(formatName_.c_str(), static_cast<uint32_t>(access_), MQ_DENY_NONE, &queue_);
  if (result >= 0) {
    queueOpen_ = true;
    return queueresult::OK;
  }
  logMessage(mqModule(), loglevel::DBUG, u"ReOpenQueue failed");
  raiseError(result);
  return queueresult::FAILED;
}

int32_t CZMBMSMQ::CloseQueue() {
  // Closing clears the handle: a second close, or the destructor after
  // this, has nothing to close.
  if (!queueOpen_) return queueresult::OK;
  queueOpen_ = false;
  // The cursor belongs to the handle being closed, so it is marked closed too.
  cursorOpen_ = false;
  // The object counts as closed even when the close call fails.
  return MQCloseQueue(queue_) != MQ_OK ? queueresult::FAILED : queueresult::OK;
}

// ---- Create and delete

int32_t CZMBMSMQ::CreateQueue(int32_t, bool transactional) {
  // Path and label are always sent. The transaction property is sent only when requested; a count
  // of 2 leaves the third entry unread.
  const MQPropertyId ids[] = {PROPID_Q_PATHNAME, PROPID_Q_LABEL, PROPID_Q_TRANSACTION};
  MQPropertyValue values[] = {wideValue(path_), wideValue(label_), byteValue(MQ_TRANSACTIONAL)};
  MQProperties properties{transactional ? 3u : 2u, ids, values};
  // Set before the call, so it holds even when creation then fails.
  transactional_ = transactional;
  char16_t buffer[kFormatNameRoom] = {};
  uint32_t length = kFormatNameRoom;
  const HRESULT result = MQCreateQueue(&properties, buffer, &length);
  // Only an exact MQ_OK counts as success here, unlike the >= 0 checks elsewhere.
  if (result == MQ_OK) {
    // The new queue's format name replaces the looked-up one, so OpenQueue can follow directly.
    formatName_ = buffer;
    return queueresult::OK;
  }
  raiseError(result);
  return queueresult::FAILED;
}

int32_t CZMBMSMQ::DeleteQueue() {
  // A failure here is only returned, not logged or recorded.
  return MQDeleteQueue(formatName_.c_str()) != MQ_OK ? queueresult::FAILED : queueresult::OK;
}

// ---- Transactions

bool CZMBMSMQ::beginOwn(ITransaction*& own) {
  // `own` is non-null only when this call began a transaction, so endOwn can be called on every
  // path.
  own = nullptr;
  // No own transaction is needed when the queue is not transactional or the caller's transaction
  // is pending; both count as success.
  if (!transactional_ || transaction_ != nullptr) return true;
  const HRESULT result = MQBeginTransaction(&own);
  if (result == MQ_OK) return true;
  own = nullptr;
  raiseError(result);
  return false;
}

// Does nothing for null. The result of Commit or Abort is not checked.
void CZMBMSMQ::endOwn(ITransaction*& own, bool commit) {
  if (own == nullptr) return;
  if (commit) {
    own->Commit();
  } else {
    own->Abort();
  }
  own->Release();
  own = nullptr;
}

int32_t CZMBMSMQ::BeginTransaction() {
  // Any pending transaction is aborted first; the FAILED it returns when none is pending is
  // ignored.
  AbortTransaction();
  // On failure transaction_ is reset to null, so later calls see no transaction.
  return MQBeginTransaction(&transaction_) != MQ_OK ? (transaction_ = nullptr, queueresult::FAILED)
                                                    : queueresult::OK;
}

int32_t CZMBMSMQ::AbortTransaction() {
  if (transaction_ == nullptr) return queueresult::FAILED;
  const HRESULT result = transaction_->Abort();
  // Released and cleared even when Abort fails, so the object never keeps a finished transaction.
  transaction_->Release();
  transaction_ = nullptr;
  return result != MQ_OK ? queueresult::FAILED : queueresult::OK;
}

int32_t CZMBMSMQ::CommitTransaction() {
  if (transaction_ == nullptr) return queueresult::FAILED;
  const HRESULT result = transaction_->Commit();
  transaction_->Release();
  transaction_ = nullptr;
  return result != MQ_OK ? queueresult::FAILED : queueresult::OK;
}

bool CZMBMSMQ::IsTransactional(bool reread) {
  // With `reread`, the service is asked again and transactional_ is not updated. A failed read
  // returns false after raiseError, which may throw instead.
  if (!reread) return transactional_;
  bool transactional = false;
  const HRESULT result = readTransactional(formatName_, transactional);
  if (result != MQ_OK) raiseError(result);
  return transactional;
}

// ---- Send

int32_t CZMBMSMQ::SendMsg(const UnicodeString& text, int32_t priority, int32_t expiry, const UnicodeString& label) {
  // The result of the switch is not checked; a failed reopen has already been raised.
  SetAccessMode(queueaccess::SEND);
  // Labels of 256 units or more are refused before anything is sent: 255 passes, 256 throws 7105E.
  if (label.length() >= static_cast<int32_t>(kLabelRoom)) {
    throw makeException(u"7105E", u"Failed to convert queue label name [{0}]",
                        {UnicodeString(u_errorName(U_BUFFER_OVERFLOW_ERROR))}, 0, 4);
  }
  const std::u16string labelText = toU16(label);
  ITransaction* own = nullptr;
  int32_t outcome = queueresult::OK;
  try {
    // Six bytes for every unit is room for any text.
    std::vector<char> body(static_cast<size_t>(text.length()) * 6 + 1);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = ucnv_fromUChars(converter_, body.data(), static_cast<int32_t>(body.size()),
                                           text.getBuffer(), text.length(), &status);
    // An encoding failure becomes 7101E through the catch below.
    if (U_FAILURE(status)) throw unhandledQueueException();

    // A negative expiry means no limit. The same limit applies to reaching the queue and to being
    // received.
    const uint32_t limit = expiry < 0 ? INFINITE : static_cast<uint32_t>(expiry);
    const MQPropertyId ids[] = {PROPID_M_BODY,         PROPID_M_LABEL,  PROPID_M_DELIVERY, PROPID_M_TIME_TO_BE_RECEIVED,
                                PROPID_M_TIME_TO_REACH_QUEUE, PROPID_M_PRIORITY};
    MQPropertyValue values[] = {bytesValue(reinterpret_cast<uint8_t*>(body.data()), static_cast<uint32_t>(length)),
                                wideValue(labelText),
                                byteValue(MQ_DELIVERY_RECOVERABLE),
                                uint32Value(limit),
                                uint32Value(limit),
                                byteValue(static_cast<uint8_t>(std::min(priority, 7)))};
    // Only priorities 0 to 9 are sent, with 8 and 9 clamped to 7. Any other value leaves the count
    // at 5, so the sixth property is skipped.
    const bool withPriority = priority >= 0 && priority <= 9;
    MQProperties properties{withPriority ? 6u : 5u, ids, values};

    // A failure to begin has already been recorded, and nothing is sent.
    if (!beginOwn(own)) {
      outcome = queueresult::FAILED;
    } else {
      const HRESULT result = MQSendMessage(queue_, &properties, transactionFor(own));
      if (result != MQ_OK) {
        // The own transaction is aborted before raising, because raiseError may throw past the
        // cleanup.
        endOwn(own, false);
        raiseError(result);
        outcome = queueresult::FAILED;
      } else if (own != nullptr) {
        // Only an own transaction commits here; a caller's transaction waits for
        // CommitTransaction.
        const HRESULT committed = own->Commit();
        own->Release();
        own = nullptr;
        if (committed < 0) {
          raiseError(committed);
          outcome = queueresult::FAILED;
        }
      }
    }
  } catch (...) {
    // Every exception, including a record thrown by raiseError, is replaced by 7101E after the own
    // transaction is released.
    if (own != nullptr) own->Release();
    throw unhandledQueueException();
  }
  // Reached only when no exception escaped, failed sends included.
  ++sentCount;
  return outcome;
}

// ---- Receive, browse and removal

void CZMBMSMQ::closeCursor() {
  if (!cursorOpen_) return;
  MQCloseCursor(cursor_);
  cursorOpen_ = false;
}

void CZMBMSMQ::ResetCursor() {
  closeCursor();
  // Forgetting the browsed ids makes the next RemoveCurrentMsg take the first message.
  browsed_.clear();
}

void CZMBMSMQ::growBuffer(uint32_t bodySize) {
  // Twice the body, so that a few larger ones later still fit; never more
  // than a size can say.
  constexpr uint32_t kLargest = static_cast<uint32_t>(std::numeric_limits<int32_t>::max());
  // Example: a body of 150000 bytes gives 300000; a size of 0 gives 2; any size over 1073741823
  // gives INT32_MAX.
  bufferSize_ = static_cast<int32_t>(bodySize > kLargest / 2 ? kLargest : std::max<uint32_t>(bodySize, 1) * 2);
  // The old contents are discarded; only the new size matters for the retry.
  buffer_.assign(static_cast<size_t>(bufferSize_), 0);
}

int32_t CZMBMSMQ::ReceiveMessage(std::string& out, int32_t waitMs) {
  try {
    // Every exception, including records thrown by raiseError, becomes 7101E.
    return receiveSteps(out, waitMs);
  } catch (...) {
    throw unhandledQueueException();
  }
}

int32_t CZMBMSMQ::receiveSteps(std::string& out, int32_t waitMs) {
  // When the switch to receive access fails, the cursor is dropped, so the receive below goes to
  // the head of the queue.
  if (SetAccessMode(queueaccess::RECEIVE) != queueresult::OK) closeCursor();
  const MQPropertyId ids[] = {PROPID_M_BODY, PROPID_M_BODY_SIZE};
  // The service may write at most bufferSize_ - 2 bytes. On overflow, the second value receives
  // the body's real size.
  MQPropertyValue values[] = {bytesValue(buffer_.data(), static_cast<uint32_t>(bufferSize_ - 2)), uint32Value(0)};
  MQProperties properties{2, ids, values};
  ITransaction* own = nullptr;
  if (!beginOwn(own)) return queueresult::FAILED;
  // With a cursor open, the message under it (the last one peeked) is received; otherwise the
  // first message.
  const HRESULT result = MQReceiveMessage(queue_, static_cast<uint32_t>(waitMs), MQ_ACTION_RECEIVE, &properties,
                                          cursorOpen_ ? cursor_ : MQCursorHandle{}, transactionFor(own));
  // Grows the buffer to fit the reported size, ends the own transaction and retries with the same
  // wait.
  if (result == kBufferOverflow) {
    growBuffer(values[1].uint32Value);
    endOwn(own, true);
    return receiveSteps(out, waitMs);
  }
  // No message within the wait gives -2 with an empty `out`, and the cursor is closed.
  if (result == kTimeout) {
    out.clear();
    closeCursor();
    endOwn(own, true);
    return queueresult::NO_MESSAGE;
  }
  if (result != MQ_OK) {
    out.clear();
    endOwn(own, false);
    raiseError(result);
    return queueresult::FAILED;
  }
  // Never copies more than the buffer holds, even if the reported size is larger.
  const uint32_t size = std::min(values[1].uint32Value, static_cast<uint32_t>(bufferSize_));
  out.assign(reinterpret_cast<const char*>(buffer_.data()), size);
  // Taken at the cursor: the message browsed last is no longer there to remove.
  if (cursorOpen_ && !browsed_.empty()) browsed_.pop_back();
  // The cursor closes after every receive, so the next peek starts again at the first message.
  closeCursor();
  endOwn(own, true);
  return queueresult::OK;
}

int32_t CZMBMSMQ::PeekMsg(std::string& out, int32_t waitMs) {
  try {
    return peekSteps(out, waitMs);
  } catch (...) {
    throw unhandledQueueException();
  }
}

int32_t CZMBMSMQ::peekSteps(std::string& out, int32_t waitMs) {
  // Chosen before the access switch: with a cursor open the peek moves on to the next message,
  // otherwise it reads the message the new cursor stands on.
  const uint32_t action = cursorOpen_ ? MQ_ACTION_PEEK_NEXT : MQ_ACTION_PEEK_CURRENT;
  SetAccessMode(queueaccess::BROWSE);
  if (!cursorOpen_) {
    const HRESULT created = MQCreateCursor(queue_, &cursor_);
    if (created != MQ_OK) {
      raiseError(created);
      return queueresult::FAILED;
    }
    cursorOpen_ = true;
  }
  const MQPropertyId ids[] = {PROPID_M_BODY, PROPID_M_BODY_SIZE, PROPID_M_LOOKUPID};
  MQPropertyValue values[] = {bytesValue(buffer_.data(), static_cast<uint32_t>(bufferSize_ - 2)), uint32Value(0),
                              emptyValue()};
  MQProperties properties{3, ids, values};
  const HRESULT result =
      MQReceiveMessage(queue_, static_cast<uint32_t>(waitMs), action, &properties, cursor_, nullptr);
  if (result == MQ_OK) {
    const uint32_t size = std::min(values[1].uint32Value, static_cast<uint32_t>(bufferSize_));
    out.assign(reinterpret_cast<const char*>(buffer_.data()), size);
    // The lookup id is added at the back, so removals take ids in peek order.
    browsed_.push_back(values[2].uint64Value);
    return queueresult::OK;
  }
  if (result == kBufferOverflow) {
    growBuffer(values[1].uint32Value);
    // Retried with a 100 ms wait rather than the caller's.
    return peekSteps(out, static_cast<int32_t>(kRetryPeekWaitMs));
  }
  // Any other outcome closes the cursor, so the next peek starts again at the first message.
  closeCursor();
  // An illegal cursor action counts as no message, like a timeout.
  if (result == kTimeout || result == MQ_ERROR_ILLEGAL_CURSOR_ACTION) {
    out.clear();
    return queueresult::NO_MESSAGE;
  }
  raiseError(result);
  return queueresult::FAILED;
}

int32_t CZMBMSMQ::RemoveCurrentMsg() {
  // The access switch comes before the wrapped steps: a failure of its own
  // reaches the caller as the service's failure, not as 7101E.
  if (SetAccessMode(queueaccess::RECEIVE) != queueresult::OK) closeCursor();
  try {
    return removeSteps();
  } catch (...) {
    throw unhandledQueueException();
  }
}

// Removes exactly the message with this lookup id, without reading its body.
int32_t CZMBMSMQ::removeBrowsed(uint64_t lookupId) {
  ITransaction* own = nullptr;
  if (!beginOwn(own)) return queueresult::FAILED;
  const HRESULT result =
      MQReceiveMessageByLookupId(queue_, lookupId, MQ_LOOKUP_RECEIVE_CURRENT, nullptr, transactionFor(own));
  closeCursor();
  endOwn(own, true);
  if (result == MQ_OK) return queueresult::OK;
  // A message that is already gone, for example taken by another reader, gives -2 and is not
  // raised.
  if (result == MQ_ERROR_MESSAGE_NOT_FOUND) return queueresult::NO_MESSAGE;
  raiseError(result);
  return queueresult::FAILED;
}

int32_t CZMBMSMQ::removeSteps() {
  if (!browsed_.empty()) {
    // The oldest id is dropped whether or not its removal then succeeds.
    const uint64_t lookupId = browsed_.front();
    browsed_.pop_front();
    return removeBrowsed(lookupId);
  }
  const MQPropertyId ids[] = {PROPID_M_BODY, PROPID_M_BODY_SIZE};
  // Unlike in receiveSteps, the whole buffer is offered here.
  MQPropertyValue values[] = {bytesValue(buffer_.data(), static_cast<uint32_t>(bufferSize_)), uint32Value(0)};
  MQProperties properties{2, ids, values};
  ITransaction* own = nullptr;
  if (!beginOwn(own)) return queueresult::FAILED;
  // A zero wait: an empty queue answers -2 at once.
  const HRESULT result = MQReceiveMessage(queue_, 0, MQ_ACTION_RECEIVE, &properties,
                                          cursorOpen_ ? cursor_ : MQCursorHandle{}, transactionFor(own));
  closeCursor();
  // The own transaction commits before the result is checked. An overflow retries under a new own
  // transaction.
  endOwn(own, true);
  if (result == kBufferOverflow) {
    growBuffer(values[1].uint32Value);
    return removeSteps();
  }
  if (result == kTimeout) return queueresult::NO_MESSAGE;
  if (result == MQ_OK) return queueresult::OK;
  raiseError(result);
  return queueresult::FAILED;
}

// ---- Message count

int32_t CZMBMSMQ::GetMessageCount() {
  const MQPropertyId ids[] = {PROPID_MGMT_QUEUE_MESSAGE_COUNT};
  MQPropertyValue values[] = {uint32Value(0)};
  MQProperties properties{1, ids, values};
  // Names the queue to the management call as "queue=" followed by the format name, on the machine
  // that OpenQueue read.
  const std::u16string object = u"queue=" + formatName_;
  const HRESULT result = MQMgmtGetInfo(machine_.c_str(), object.c_str(), &properties);
  if (result < 0) {
    logMessage(loglevel::ERR, u"ERROR: can't find internal queue information.  Error code: %lx\n",
               static_cast<uint32_t>(result));
    // Here -1 is an unrecorded failure, not a count.
    return -1;
  }
  return static_cast<int32_t>(values[0].uint32Value);
}

}  // namespace nlx
