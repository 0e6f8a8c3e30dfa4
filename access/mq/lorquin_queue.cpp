/*
 * Carries out one queue's operations through the LorquinMQ call-through functions. Each
 * CZMBLorquin loads the library on first construction, connects in its constructor and disconnects
 * in its destructor. Sends, receives, peeks and removals act on the object handle that OpenQueue
 * stores. Reads go through getGrowing, which enlarges the member message buffer until a message
 * fits, and browseNext_ chooses between a first and a next browse. Create, delete and depth
 * requests run through AdminCommand's request and response bags, and most failures end in
 * raiseError, which logs them and records them.
 */
#include "access/mq/lorquin_queue.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>

#include "access/mq/lorquin_binding.h"
#include "foundation/log.h"
#include "foundation/text.h"

namespace nlx {

namespace {

// Size of the first get: the buffer itself is allocated one byte longer, 24,577 bytes.
constexpr int32_t kFirstBufferLength = 24576;
// A removal only needs to take the message off the queue, so it offers 10 bytes and accepts
// truncation rather than reading the body.
constexpr int32_t kRemoveBufferLength = 10;
// Input, browse and output together, so one handle serves receive, peek and send.
constexpr int32_t kOpenOptions = LQ_OPEN_INPUT_SHARED | LQ_OPEN_BROWSE | LQ_OPEN_OUTPUT | LQ_OPEN_FAIL_IF_QUIESCING;
constexpr int32_t kOpenOutputOptions = LQ_OPEN_OUTPUT | LQ_OPEN_FAIL_IF_QUIESCING;
constexpr int32_t kRemoveOptions = LQ_GET_MESSAGE_UNDER_CURSOR | LQ_GET_ACCEPT_TRUNCATED;
// Written into every put descriptor, and through getDescriptor into every get descriptor as well.
constexpr int32_t kPersistence = 2;

// Built once, on first use, and shared by every log call that names the module.
const UnicodeString& mqModule() {
  static const UnicodeString module(u"mq");
  return module;
}

// The library's first use by the queue constructor and by the existence
// check, each loading it once for the process.
std::mutex firstUseLock;
LorquinFirstUse constructorUse;
LorquinFirstUse existenceCheckUse;

// The lock guards each use's plain flag, so two threads constructing at once cannot both load; one
// lock serves both uses.
void ensureLoaded(LorquinFirstUse& use) {
  std::lock_guard guard(firstUseLock);
  use.ensureLoaded();
}

template <size_t N>
void setTag(char (&tag)[N], const char* text) {
  // Copies exactly N bytes, so the tag constant must be at least as long as the field.
  std::memcpy(tag, text, N);
}

// A name field: the text cut at the field's length, the rest NUL.
template <size_t N>
void setName(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(N, text.size()));
}

// Unshared handle: the connection belongs to the one object or check that made it.
lq_connect_options connectOptions() {
  lq_connect_options options{};
  setTag(options.tag, LQ_CONNECT_OPTIONS_TAG);
  options.version = LQ_CONNECT_OPTIONS_VERSION_4;
  options.options = LQ_CONNECT_HANDLE_UNSHARED;
  return options;
}

lq_object_descriptor objectDescriptorFor(const std::string& queueName) {
  lq_object_descriptor descriptor{};
  setTag(descriptor.tag, LQ_OBJECT_DESCRIPTOR_TAG);
  descriptor.version = LQ_OBJECT_DESCRIPTOR_VERSION_1;
  descriptor.objectType = LQ_OBJECT_QUEUE;
  setName(descriptor.objectName, queueName);
  setName(descriptor.dynamicQueueName, LQ_DEFAULT_DYNAMIC_QUEUE_NAME);
  return descriptor;
}

// Expiry example: 30 seconds becomes 300 tenths; 0 or a negative value becomes unlimited. A
// negative priority becomes the queue's default.
lq_message_descriptor putDescriptor(int32_t priority, int32_t expiry) {
  lq_message_descriptor descriptor{};
  setTag(descriptor.tag, LQ_MESSAGE_DESCRIPTOR_TAG);
  descriptor.version = LQ_MESSAGE_DESCRIPTOR_VERSION_1;
  descriptor.report = LQ_REPORT_NONE;
  descriptor.messageType = LQ_MESSAGE_TYPE_DATAGRAM;
  // Seconds become tenths of a second; a time too long to count in tenths
  // is the longest there is rather than a negative one.
  constexpr int32_t kMaxSeconds = std::numeric_limits<int32_t>::max() / 10;
  descriptor.expiry = expiry > 0 ? std::min(expiry, kMaxSeconds) * 10 : LQ_EXPIRY_UNLIMITED;
  descriptor.feedback = LQ_FEEDBACK_NONE;
  descriptor.encoding = LQ_ENCODING_NATIVE;
  descriptor.codedCharset = LQ_CODED_CHARSET_MANAGER;
  std::memcpy(descriptor.format, LQ_FORMAT_STRING, LQ_FORMAT_LENGTH);
  descriptor.priority = priority >= 0 ? priority : LQ_PRIORITY_QUEUE_DEFAULT;
  descriptor.persistence = kPersistence;
  descriptor.groupSequence = LQ_GROUP_SEQUENCE_FIRST;
  descriptor.groupOffset = 0;
  descriptor.groupFlags = LQ_GROUP_FLAGS_NONE;
  descriptor.wholeLength = LQ_WHOLE_LENGTH_UNDEFINED;
  return descriptor;
}

// Starts from the put descriptor with unlimited expiry and default priority, then switches to
// version 2 and no format; it is rebuilt for each get instead of reusing what the last get left in
// the member.
lq_message_descriptor getDescriptor() {
  lq_message_descriptor descriptor = putDescriptor(-1, -1);
  descriptor.version = LQ_MESSAGE_DESCRIPTOR_VERSION_2;
  std::memcpy(descriptor.format, LQ_FORMAT_NONE, LQ_FORMAT_LENGTH);
  return descriptor;
}

lq_put_options putOptions(bool transactional) {
  lq_put_options options{};
  setTag(options.tag, LQ_PUT_OPTIONS_TAG);
  options.version = LQ_PUT_OPTIONS_VERSION_1;
  options.options = transactional ? LQ_PUT_SYNCPOINT : LQ_PUT_NONE;
  options.timeout = LQ_PUT_TIMEOUT_NONE;
  return options;
}

lq_get_options getOptions(int32_t options, int32_t waitMs) {
  lq_get_options get{};
  setTag(get.tag, LQ_GET_OPTIONS_TAG);
  get.version = LQ_GET_OPTIONS_VERSION_2;
  get.options = options;
  get.waitInterval = waitMs;
  get.matchOptions = LQ_MATCH_NONE;
  get.groupStatus = LQ_BLANK;
  get.segmentStatus = LQ_BLANK;
  get.segmentation = LQ_BLANK;
  get.reserved2 = LQ_BLANK;
  // Set afresh for every get, so nothing from an earlier call is carried over.
  get.returnedLength = LQ_RETURNED_LENGTH_UNSET;
  return get;
}

// The text for a reason a failed connection of the existence check gives.
const char* connectFailureText(int32_t reason) {
  switch (reason) {
    case LQ_RC_QUEUE_DELETED:
      return "LQ_RC_QUEUE_DELETED: Queue has been deleted.";
    case LQ_RC_QUEUE_FULL:
      return "LQ_RC_QUEUE_FULL: Queue is full";
    case LQ_RC_QUEUE_NOT_EMPTY:
      return "LQ_RC_QUEUE_NOT_EMPTY: Queue is not empty.";
    case LQ_RC_MANAGER_NAME_NOT_VALID:
      return "LQ_RC_MANAGER_NAME_NOT_VALID: Queue manager name is not valid.";
    case LQ_RC_MANAGER_NOT_AVAILABLE:
      return "LQ_RC_MANAGER_NOT_AVAILABLE: Queue manager is not available.";
    default:
      return "See MQ Documentation for definition";
  }
}

// A request and a response bag of one administration command, deleted when
// it goes.
class AdminCommand {
 public:
  // The response bag is created only when the request bag was, and completionCode and reason keep
  // the first failure.
  AdminCommand() {
    lorquinAdminCreateBag(LQ_BAG_ADMIN, &request_, &completionCode, &reason);
    if (completionCode == LQ_CC_OK) lorquinAdminCreateBag(LQ_BAG_ADMIN, &response_, &completionCode, &reason);
  }
  // Only bags that were created are deleted; the results of deleting are ignored, since a
  // destructor has nowhere to report them.
  ~AdminCommand() {
    int32_t code = 0;
    int32_t why = 0;
    if (response_ != 0) lorquinAdminDeleteBag(&response_, &code, &why);
    if (request_ != 0) lorquinAdminDeleteBag(&request_, &code, &why);
  }
  AdminCommand(const AdminCommand&) = delete;
  AdminCommand& operator=(const AdminCommand&) = delete;

  bool ok() const { return completionCode == LQ_CC_OK; }
  // Each add, and execute too, does nothing once an earlier step failed, so callers may chain them
  // and check ok() once at the end.
  void addString(int32_t selector, const std::string& text) {
    if (ok()) lorquinAdminAddString(request_, selector, LQ_STRING_TO_NUL, text.c_str(), &completionCode, &reason);
  }
  void addInteger(int32_t selector, int32_t value) {
    if (ok()) lorquinAdminAddInteger(request_, selector, value, &completionCode, &reason);
  }
  void addInquiry(int32_t selector) {
    if (ok()) lorquinAdminAddInquiry(request_, selector, &completionCode, &reason);
  }
  void execute(int32_t connection, int32_t command) {
    if (ok()) {
      lorquinAdminExecute(connection, command, LQ_BAG_NONE, request_, response_, LQ_QUEUE_DEFAULT, LQ_QUEUE_DEFAULT,
                          &completionCode, &reason);
    }
  }
  // An integer of the response's first nested bag; `fallback` when it has none.
  int32_t responseInteger(int32_t selector, int32_t fallback) const {
    int32_t nested = 0;
    int32_t code = 0;
    int32_t why = 0;
    // Index 0: only the first nested response bag is read; a failure at either step answers the
    // fallback.
    lorquinAdminInquireBag(response_, LQ_SEL_RESPONSE_GROUP, 0, &nested, &code, &why);
    if (code != LQ_CC_OK) return fallback;
    int32_t value = fallback;
    lorquinAdminInquireInteger(nested, selector, 0, &value, &code, &why);
    return code == LQ_CC_OK ? value : fallback;
  }
  // For reason 3008: logs the command server's own code and reason and
  // answers its reason.
  int32_t commandServerReason() const {
    // Both read with fallback 0, so a response without them logs zeros and answers 0.
    const int32_t serverCode = responseInteger(LQ_SEL_COMPLETION_CODE, 0);
    const int32_t serverReason = responseInteger(LQ_SEL_REASON, 0);
    logMessage(mqModule(), loglevel::ERR, u"Error returned by the command server: Completion Code = %ld : Reason = %ld",
               serverCode, serverReason);
    return serverReason;
  }

  int32_t completionCode = LQ_CC_OK;
  int32_t reason = LQ_RC_NONE;

 private:
  int32_t request_ = 0;
  int32_t response_ = 0;
};

}  // namespace

// Example: manager "QM1" gives standinctl --manager QM1 start-command-server; an empty manager
// leaves out the --manager part.
UnicodeString lorquinCommandServerHint(const UnicodeString& manager) {
  UnicodeString command(u"standinctl ");
  if (!manager.isEmpty()) command.append(u"--manager ").append(manager).append(u" ");
  command.append(u"start-command-server");
  UnicodeString hint;
  formatUString(hint, u"The queue manager's command server is not running: start it with \"%S\"",
                terminatedText(command));
  return hint;
}

CZMBLorquin::CZMBLorquin(const UnicodeString& queueText, const UnicodeString& manager) {
  ensureLoaded(constructorUse);
  managerName_ = manager;
  // One byte beyond the length offered to each get, so the buffer always ends in a NUL past the
  // data.
  buffer_.assign(kFirstBufferLength + 1, 0);
  bufferLength_ = kFirstBufferLength;
  queueName_ = queueText;
  // Example: "ORDERS[ALIAS]" gives queue "ORDERS" and alternate "ALIAS"; "ORDERS[ALIAS" with no
  // "]" still gives "ALIAS"; with no "[" the whole text is the queue name.
  const int32_t open = queueText.indexOf(u'[');
  if (open >= 0) {
    alternateName_ = UnicodeString(queueText, open + 1);
    queueName_.truncate(open);
    const int32_t close = alternateName_.indexOf(u']');
    if (close >= 0) alternateName_.truncate(close);
  }

  logMessage(loglevel::DBUG, u"Connecting to MQ Manager %S", terminatedText(managerName_));
  lq_connect_options options = connectOptions();
  int32_t completionCode = 0;
  int32_t reason = 0;
  lorquinConnectWithOptions(toNarrowString(managerName_).c_str(), &options, &connection_, &completionCode, &reason);
  // Only a completion code of FAILED throws; a warning keeps the connection. When this throws, the
  // destructor never runs, so nothing is disconnected.
  if (completionCode == LQ_CC_FAILED) {
    logMessage(loglevel::ERR, u"Connection to MQ Manager %S failed: Completion Code = %ld : Reason = %ld",
               terminatedText(managerName_), completionCode, reason);
    UnicodeString text;
    formatUString(text, u"Connection to MQ Manager %S ended with reason code %ld", terminatedText(managerName_),
                  reason);
    throw NLXMQ_Exception("", text, reason, UnicodeString(lorquinReasonText(reason)), 0, 4);
  }
  // The destructor disconnects when this falls to zero.
  connectionCount_ = 1;
}

CZMBLorquin::~CZMBLorquin() {
  // The queue is closed before the connection that owns it is dropped.
  closeObject();
  --connectionCount_;
  if (connectionCount_ == 0 && connection_ != 0) {
    logMessage(loglevel::DBUG, u"Disconnecting from MQ Manager %S", terminatedText(managerName_));
    int32_t completionCode = 0;
    int32_t reason = 0;
    lorquinDisconnect(&connection_, &completionCode, &reason);
  }
}

void CZMBLorquin::closeObject() {
  // Closing clears the handle: a second close does nothing.
  if (objectHandle_ == 0) return;
  int32_t completionCode = 0;
  int32_t reason = 0;
  lorquinClose(connection_, &objectHandle_, LQ_CLOSE_NONE, &completionCode, &reason);
  objectHandle_ = 0;
}

bool CZMBLorquin::queueExists(const UnicodeString& name, const UnicodeString& manager) {
  ensureLoaded(existenceCheckUse);
  lq_connect_options options = connectOptions();
  int32_t connection = 0;
  int32_t completionCode = 0;
  int32_t reason = 0;
  // A connection of its own, separate from any queue object's, dropped before returning.
  lorquinConnectWithOptions(toNarrowString(manager).c_str(), &options, &connection, &completionCode, &reason);
  if (completionCode == LQ_CC_FAILED) {
    const char* why = connectFailureText(reason);
    logMessage(loglevel::ERR, u"Connection to MQ Manager %S failed: Completion Code = %ld : Reason = %ld : %s",
               terminatedText(manager), completionCode, reason, why);
    UnicodeString text;
    formatUString(text, u"Connection to MQ Manager %S ended with reason code %ld: %s", terminatedText(manager), reason,
                  why);
    throw NLXMQ_Exception("", text, reason, UnicodeString(lorquinReasonText(reason)), 0, 4);
  }
  lq_object_descriptor descriptor = objectDescriptorFor(toNarrowString(name));
  int32_t object = 0;
  lorquinOpen(connection, &descriptor, kOpenOutputOptions, &object, &completionCode, &reason);
  // Existence is judged by the reason alone: any reason other than none, such as an unknown name
  // or a refused access, answers false.
  const bool exists = reason == LQ_RC_NONE;
  // Close and disconnect overwrite the code and reason, and their results are ignored.
  if (exists) lorquinClose(connection, &object, LQ_CLOSE_NONE, &completionCode, &reason);
  lorquinDisconnect(&connection, &completionCode, &reason);
  return exists;
}

void CZMBLorquin::logError(int32_t reason) const {
  LogRecord record;
  record.set(mqModule(), loglevel::ERR);
  record.addLine(u"Queue: %S", terminatedText(queueName_));
  record.addLine(u"MQ error, reason code: %ld", reason);
  record.addLine(u"Error message: %S", lorquinReasonText(reason));
  logRecord(record);
}

int32_t CZMBLorquin::raiseError(int32_t reason, const char16_t* operation) {
  logError(reason);
  // The category comes from the reason; a given operation is added as a second entry after the
  // queue name.
  const QueueFailureClass found = classifyLorquinReason(reason);
  const UnicodeString usingQueue = UnicodeString(u"Error while using queue: ") + queueName_;
  if (operation == nullptr) {
    return recordFailure(found, reason, UnicodeString(lorquinReasonText(reason)), {{usingQueue, 0, -1}});
  }
  return recordFailure(found, reason, UnicodeString(lorquinReasonText(reason)),
                       {{usingQueue, 0, -1}, {UnicodeString(operation), 0, -1}});
}

// The access argument is ignored; the open options are fixed.
int32_t CZMBLorquin::OpenQueue(int32_t) {
  objectDescriptor_ = objectDescriptorFor(toNarrowString(queueName_));
  int32_t completionCode = 0;
  int32_t reason = 0;
  lorquinOpen(connection_, &objectDescriptor_, kOpenOptions, &objectHandle_, &completionCode, &reason);
  // On an unknown object name the open is tried once more asking for output alone.
  if (reason == LQ_RC_UNKNOWN_OBJECT_NAME) {
    lorquinOpen(connection_, &objectDescriptor_, kOpenOutputOptions, &objectHandle_, &completionCode, &reason);
  }
  // Success is judged by the reason being none, whatever the completion code.
  if (reason == LQ_RC_NONE) return queueresult::OK;
  raiseError(reason, nullptr);
  return queueresult::FAILED;
}

int32_t CZMBLorquin::CloseQueue() {
  closeObject();
  return queueresult::OK;
}

int32_t CZMBLorquin::SendMsg(const UnicodeString& text, int32_t priority, int32_t expiry, const UnicodeString&) {
  // Counted before the put, so failed sends are counted too.
  ++sentCount;
  // The body goes out as UTF-8 bytes; the label is not used.
  const std::string bytes = toUtf8String(text);
  lq_message_descriptor descriptor = putDescriptor(priority, expiry);
  lq_put_options options = putOptions(transactional_);
  int32_t completionCode = 0;
  int32_t reason = 0;
  lorquinPut(connection_, objectHandle_, &descriptor, &options, static_cast<int32_t>(bytes.size()), bytes.data(),
             &completionCode, &reason);
  // A priority above the queue's maximum counts as a successful send.
  if (reason == LQ_RC_NONE || reason == LQ_RC_PRIORITY_EXCEEDS_MAXIMUM) return queueresult::OK;
  raiseError(reason, u"SendMsg Failed");
  return queueresult::FAILED;
}

void CZMBLorquin::getGrowing(int32_t options, int32_t waitMs, std::string& out, int32_t& completionCode,
                             int32_t& reason) {
  messageDescriptor_ = getDescriptor();
  getOptions_ = getOptions(options, waitMs);
  int32_t dataLength = 0;
  for (;;) {
    lorquinGet(connection_, objectHandle_, &messageDescriptor_, &getOptions_, bufferLength_, buffer_.data(),
               &dataLength, &completionCode, &reason);
    // After a truncated failure, dataLength holds the length the message needs, and the loop
    // repeats the same get with a larger buffer.
    if (reason != LQ_RC_TRUNCATED_MSG_FAILED) break;
    // Twice what did not fit, so that a few larger messages later still fit;
    // never more than a length can say.
    constexpr int32_t kLongest = std::numeric_limits<int32_t>::max() - 1;
    // Example: a 30,000-byte message against 24,576 gives 60,000 and a 60,001-byte buffer; any
    // length over 1,073,741,823 gives 2,147,483,646. A length of 0 still yields 2. The larger
    // buffer is kept for later gets.
    bufferLength_ = dataLength > kLongest / 2 ? kLongest : std::max(dataLength, 1) * 2;
    buffer_.assign(static_cast<size_t>(bufferLength_) + 1, 0);
  }
  if (completionCode != LQ_CC_OK) return;
  // The body in its exact length, NUL bytes and all, as the other product
  // hands it: a reader that cut it at a NUL would take and settle a message
  // whose rest it never saw.
  const size_t length = static_cast<size_t>(std::clamp(dataLength, 0, bufferLength_));
  out.assign(buffer_.data(), length);
}

int32_t CZMBLorquin::ReceiveMessage(std::string& out, int32_t waitMs) {
  // A wait of 0 returns at once; any other value waits that many milliseconds.
  int32_t options = waitMs != 0 ? LQ_GET_WAIT : LQ_GET_NONE;
  // Under sync point a received message leaves the queue for good only when the caller commits.
  if (transactional_) options |= LQ_GET_SYNCPOINT;
  int32_t completionCode = 0;
  int32_t reason = 0;
  getGrowing(options, waitMs, out, completionCode, reason);
  if (completionCode == LQ_CC_OK) return queueresult::OK;
  if (reason == LQ_RC_NO_MSG_AVAILABLE) return queueresult::NO_MESSAGE;
  raiseError(reason, u"ReceiveMessage failed");
  return queueresult::FAILED;
}

int32_t CZMBLorquin::PeekMsg(std::string& out, int32_t waitMs) {
  int32_t options = waitMs != 0 ? LQ_GET_WAIT : LQ_GET_NONE;
  // The first peek, and any peek after a reset, an empty result or a removal, starts again at the
  // head; each success moves on to the next message.
  options |= browseNext_ ? LQ_GET_BROWSE_NEXT : LQ_GET_BROWSE_FIRST;
  int32_t completionCode = 0;
  int32_t reason = 0;
  getGrowing(options, waitMs, out, completionCode, reason);
  if (completionCode == LQ_CC_OK) {
    browseNext_ = true;
    return queueresult::OK;
  }
  if (reason == LQ_RC_NO_MSG_AVAILABLE) {
    // Reaching the end sends the next peek back to the head, so peeking repeatedly goes round the
    // queue.
    browseNext_ = false;
    return queueresult::NO_MESSAGE;
  }
  // Other failures leave the cursor state as it was.
  raiseError(reason, u"PeekMsg Failed");
  return queueresult::FAILED;
}

int32_t CZMBLorquin::RemoveCurrentMsg() {
  messageDescriptor_ = getDescriptor();
  getOptions_ = getOptions(kRemoveOptions, 0);
  int32_t dataLength = 0;
  int32_t completionCode = 0;
  int32_t reason = 0;
  // Removes the message under the browse cursor without sync point, so the removal is not undone
  // by a back-out; buffer_ always holds more than these 10 bytes.
  lorquinGet(connection_, objectHandle_, &messageDescriptor_, &getOptions_, kRemoveBufferLength, buffer_.data(),
             &dataLength, &completionCode, &reason);
  // The browsed message is gone, so the next peek starts again from the first.
  browseNext_ = false;
  // No message and an accepted truncation both count as success: the message was already gone, or
  // was taken without its body.
  if (completionCode != LQ_CC_OK && reason != LQ_RC_NO_MSG_AVAILABLE && reason != LQ_RC_TRUNCATED_MSG_ACCEPTED) {
    raiseError(reason, nullptr);
    return queueresult::FAILED;
  }
  return queueresult::OK;
}

int32_t CZMBLorquin::BeginTransaction() {
  // Backs out any unit of work still open, so the new one starts empty; the result of the back-out
  // is ignored and OK is always answered.
  AbortTransaction();
  return queueresult::OK;
}

int32_t CZMBLorquin::AbortTransaction() {
  int32_t completionCode = 0;
  int32_t reason = 0;
  lorquinBackOut(connection_, &completionCode, &reason);
  // Any completion code other than OK, a warning included, counts as failed here.
  return completionCode != LQ_CC_OK ? queueresult::FAILED : queueresult::OK;
}

int32_t CZMBLorquin::CommitTransaction() {
  int32_t completionCode = 0;
  int32_t reason = 0;
  lorquinCommit(connection_, &completionCode, &reason);
  // Only FAILED counts as failed here: a commit that ends with a warning answers OK.
  return completionCode == LQ_CC_FAILED ? queueresult::FAILED : queueresult::OK;
}

// The transactional flag is not used; every queue created is a local queue.
int32_t CZMBLorquin::CreateQueue(int32_t maxDepth, bool) {
  AdminCommand command;
  command.addString(LQ_SEL_QUEUE_NAME, toNarrowString(queueName_));
  if (!alternateName_.isEmpty()) command.addString(LQ_SEL_ALTERNATE_NAME, toNarrowString(alternateName_));
  command.addInteger(LQ_SEL_QUEUE_TYPE, LQ_QUEUE_TYPE_LOCAL);
  command.addInteger(LQ_SEL_MAX_DEPTH, maxDepth);
  // Holds the reason of a failed bag step, so a request that could not be built is still reported
  // with its cause.
  int32_t reason = command.reason;
  if (command.ok()) {
    command.execute(connection_, LQ_CMD_CREATE_LOCAL_QUEUE);
    reason = command.reason;
    if (command.reason == LQ_RC_COMMAND_SERVER_NOT_AVAILABLE) {
      logMessage(mqModule(), loglevel::ERR, u"%S", terminatedText(lorquinCommandServerHint(managerName_)));
      logMessage(mqModule(), loglevel::ERR, u"compCode = %ld, Reason = %ld", command.completionCode, command.reason);
    } else if (command.completionCode != LQ_CC_OK) {
      logMessage(mqModule(), loglevel::ERR, u"Creation of local queue %S failed: Completion Code = %ld : Reason = %ld",
                 terminatedText(queueName_), command.completionCode, command.reason);
      // A failed command is reported with the command server's own reason in place of the general
      // one.
      if (command.reason == LQ_RC_COMMAND_FAILED) reason = command.commandServerReason();
    } else {
      logMessage(mqModule(), loglevel::DBUG, u"Local queue %S successfully created", terminatedText(queueName_));
      return queueresult::OK;
    }
  }
  raiseError(reason, u"CreateQueue Failed");
  return queueresult::FAILED;
}

int32_t CZMBLorquin::DeleteQueue() {
  // The queue's handle is closed before the queue it refers to is deleted.
  closeObject();
  AdminCommand command;
  command.addString(LQ_SEL_QUEUE_NAME, toNarrowString(queueName_));
  command.addInteger(LQ_SEL_QUEUE_TYPE, LQ_QUEUE_TYPE_LOCAL);
  // Purge: the queue is deleted even while it still holds messages.
  command.addInteger(LQ_SEL_PURGE, LQ_PURGE_YES);
  command.execute(connection_, LQ_CMD_DELETE_QUEUE);
  if (command.ok()) return queueresult::OK;
  if (command.reason == LQ_RC_COMMAND_SERVER_NOT_AVAILABLE) {
    // The hint naming the command that starts the server goes into the record as the operation
    // text.
    raiseError(command.reason, terminatedText(lorquinCommandServerHint(managerName_)));
    return queueresult::FAILED;
  }
  const int32_t reason = command.reason == LQ_RC_COMMAND_FAILED ? command.commandServerReason() : command.reason;
  raiseError(reason, nullptr);
  return queueresult::FAILED;
}

// Answers -1 when the command server is down, 0 after any other failure, the same value an empty
// queue gives, and otherwise the depth from the first nested response bag, 0 when it holds none.
int32_t CZMBLorquin::GetMessageCount() {
  AdminCommand command;
  command.addString(LQ_SEL_QUEUE_NAME, toNarrowString(queueName_));
  command.addInteger(LQ_SEL_QUEUE_TYPE, LQ_QUEUE_TYPE_LOCAL);
  command.addInquiry(LQ_SEL_CURRENT_DEPTH);
  command.execute(connection_, LQ_CMD_INQUIRE_QUEUE);
  if (command.reason == LQ_RC_COMMAND_SERVER_NOT_AVAILABLE) {
    logMessage(mqModule(), loglevel::INFO, u"%S", terminatedText(lorquinCommandServerHint(managerName_)));
    return -1;
  }
  if (!command.ok()) {
    logMessage(mqModule(), loglevel::ERR,
               u"Call to get queue attributes failed: Completion Code = %ld : Reason = %ld", command.completionCode,
               command.reason);
    if (command.reason == LQ_RC_COMMAND_FAILED) command.commandServerReason();
    return 0;
  }
  return command.responseInteger(LQ_SEL_CURRENT_DEPTH, 0);
}

}  // namespace nlx
