/*
 * Builds the -s report for one queue, asking the Message Queuing service or the Lorquin library
 * according to the process-wide queue type. Both paths append formatted lines to one UnicodeString
 * and only ever set `failed` to true, never back to false. A step that fails adds a line saying so
 * and, where it can, the report goes on, so the caller prints what was read. The Message Queuing
 * path looks the queue up, reads four properties, then asks the management interface on the
 * computer named in the path. The Lorquin path connects, executes one inquire command from a
 * request bag into a response bag, writes one block for each queue in the response, then deletes
 * both bags and disconnects.
 */
#include "tools/mirtaq/queue_status.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "access/mq/lorquin_binding.h"
#include "access/mq/lorquin_queue.h"
#include "access/mq/msmq_queue.h"
#include "access/mq/queue.h"
#include "access/mq/queue_type.h"
#include "foundation/text.h"

namespace nlx::mirtaq {

namespace {

// A longer name is looked up by its first 255 UTF-16 units.
constexpr int32_t kMaxNameUnits = 255;
constexpr int32_t kMaxMachineUnits = 80;

// Appends `format` filled like formatUString.
template <class... Args>
void append(UnicodeString& report, const UChar* format, Args... args) {
  UnicodeString line;
  formatUString(line, format, args...);
  report.append(line);
}

// A time in the form of the standard ctime function (with its newline).
std::string ctimeText(uint32_t seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  char buffer[64];
  std::tm local{};
  // The asctime form ends in a newline, which is why the time lines' formats add none; on failure
  // a bare newline still ends the line.
  if (localtime_r(&time, &local) == nullptr || asctime_r(&local, buffer) == nullptr) return "\n";
  return buffer;
}

MQPropertyValue emptyValue() {
  // Every slot starts zeroed and typed empty, so serviceText and freeValues find no string in a
  // slot the service did not fill.
  MQPropertyValue value{};
  value.type = MQ_TYPE_EMPTY;
  return value;
}

// The text of a value the service allocated, or empty.
UnicodeString serviceText(const MQPropertyValue& value) {
  // Copied into a UnicodeString, so the service's memory can be freed afterwards.
  return value.type == MQ_TYPE_SERVICE_STRING && value.serviceString != nullptr ? UnicodeString(value.serviceString)
                                                                                 : UnicodeString();
}

void freeValues(MQPropertyValue* values, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    // Only slots the service typed as its own strings are freed, after their text has been copied.
    if (values[i].type == MQ_TYPE_SERVICE_STRING) MQFreeMemory(values[i].serviceString);
  }
}

}  // namespace

UnicodeString queueStatus(const UnicodeString& name, const UnicodeString& manager, bool& failed) {
  if (queueProductOf(queueType()) == QueueProduct::MessageQueuing) return msmqQueueStatus(name, manager, failed);
  return lorquinQueueStatus(name, manager, failed);
}

// The manager is not used by this product.
UnicodeString msmqQueueStatus(const UnicodeString& name, const UnicodeString&, bool& failed) {
  UnicodeString report;
  const UnicodeString shortName(name, 0, kMaxNameUnits);
  std::u16string formatName;
  bool transactional = false;
  const std::u16string label(reinterpret_cast<const char16_t*>(shortName.getBuffer()),
                             static_cast<size_t>(shortName.length()));
  const HRESULT found = CZMBMSMQ::lookupQueue(label, formatName, transactional);
  if (found != MQ_OK) {
    append(report, u"Invalid queue (%x)", static_cast<uint32_t>(found));
    failed = true;
    return report;
  }

  // The order here fixes the indexes read below: 0 transaction, 1 create time, 2 modify time, 3
  // path.
  const MQPropertyId ids[] = {PROPID_Q_TRANSACTION, PROPID_Q_CREATE_TIME, PROPID_Q_MODIFY_TIME, PROPID_Q_PATHNAME};
  MQPropertyValue values[] = {emptyValue(), emptyValue(), emptyValue(), emptyValue()};
  MQProperties properties{4, ids, values};
  const HRESULT read = MQGetQueueProperties(formatName.c_str(), &properties);
  UnicodeString path;
  const UnicodeString format(formatName.data(), static_cast<int32_t>(formatName.size()));
  // A non-negative answer, a warning included, takes this branch.
  if (read >= 0) {
    path = serviceText(values[3]);
    append(report, u"Path          = %S\n", terminatedText(path));
    append(report, u"GUID          = %S\n", terminatedText(format));
    append(report, u"Transactional = %s\n",
           values[0].type == MQ_TYPE_BYTE && values[0].byteValue == MQ_TRANSACTIONAL ? "Yes" : "No");
    append(report, u"Create Time   = %s", ctimeText(values[1].uint32Value).c_str());
    append(report, u"Modify Time   = %s", ctimeText(values[2].uint32Value).c_str());
  } else {
    // Found, but its properties cannot be read: the report says so and goes on.
    append(report, u"GUID          = %S\n", terminatedText(format));
    append(report, u"ERROR: Can't read queue properties (%x)\n", static_cast<uint32_t>(read));
    failed = true;
  }
  freeValues(values, 4);

  // The computer is the part of the path before its first backslash.
  const int32_t backslash = path.indexOf(u'\\');
  // The machine is the text before the first backslash, at most 80 units: for a path "A\B" it is
  // "A". When the properties could not be read, the path is empty and so is the machine.
  const int32_t end = std::min<int32_t>(backslash < 0 ? path.length() : backslash, kMaxMachineUnits);
  const std::u16string machine(reinterpret_cast<const char16_t*>(path.getBuffer()), static_cast<size_t>(end));

  MQPropertyId managementIds[23];
  MQPropertyValue managementValues[23];
  size_t count = 0;
  // Ids 1 to 24 without 15 fill exactly the 23 slots, and count ends at 23.
  for (MQPropertyId id = 1; id <= 24; ++id) {
    if (id == 15) continue;
    managementIds[count] = id;
    managementValues[count] = emptyValue();
    ++count;
  }
  MQProperties management{static_cast<uint32_t>(count), managementIds, managementValues};
  const std::u16string object = u"queue=" + formatName;
  const HRESULT info = MQMgmtGetInfo(machine.c_str(), object.c_str(), &management);
  auto valueOf = [&](MQPropertyId id) -> const MQPropertyValue& {
    // Slot index and id part ways after the skipped 15: id 16 sits at index 14, so slots are found
    // by id.
    return managementValues[std::find(managementIds, managementIds + count, id) - managementIds];
  };
  if (info == MQ_OK) {
    const UnicodeString type = serviceText(valueOf(PROPID_MGMT_QUEUE_TYPE));
    const UnicodeString location = serviceText(valueOf(PROPID_MGMT_QUEUE_LOCATION));
    const UnicodeString state = serviceText(valueOf(PROPID_MGMT_QUEUE_STATE));
    append(report, u"Queue type    = %S\n", terminatedText(type));
    append(report, u"Location      = %S\n", terminatedText(location));
    append(report, u"State         = %S\n", terminatedText(state));
    // The unsigned count is printed as a signed 32-bit number.
    append(report, u"Message Count = %d\n", static_cast<int32_t>(valueOf(PROPID_MGMT_QUEUE_MESSAGE_COUNT).uint32Value));
    append(report, u"Used Quota    = %d\n", static_cast<int32_t>(valueOf(PROPID_MGMT_QUEUE_USED_QUOTA).uint32Value));
  } else if (info == MQ_ERROR) {
    // An inactive queue is no failure: the service keeps nothing on it.
    report.append(u"WARNING: Can't find internal queue information. Queue may be inactive.\n");
  } else {
    report.append(u"ERROR: Can't find internal queue information\n");
    failed = true;
  }
  freeValues(managementValues, count);
  return report;
}

namespace {

// One object for the process; each Lorquin report calls ensureLoaded on it before any library
// call.
LorquinFirstUse statusUse;

// What the library answered to one call.
struct Answer {
  int32_t completionCode = LQ_CC_OK;
  int32_t reason = LQ_RC_NONE;
  // Only LQ_CC_FAILED counts as failed here, so a string read that ends with a warning is still
  // kept.
  bool failed() const { return completionCode == LQ_CC_FAILED; }
};

// The line that stands in the report for `what`, which could not be read,
// in place of a value nobody read.
void appendUnread(UnicodeString& report, const char* what, const Answer& answer, bool& failed) {
  append(report, u"ERROR: Can't read %s: Completion Code = %ld : Reason = %ld\n", what, answer.completionCode,
         answer.reason);
  failed = true;
}

// A string item of `bag`, at most `length` bytes: empty when the bag does
// not carry it, none when it could not be read (`answer` says why).
std::optional<std::string> inquireString(int32_t bag, int32_t selector, int32_t length, Answer& answer) {
  // The library writes at most `length` bytes into this buffer.
  std::string buffer(static_cast<size_t>(length), '\0');
  int32_t stringLength = 0;
  lorquinAdminInquireString(bag, selector, 0, length, buffer.data(), &stringLength, nullptr, &answer.completionCode,
                            &answer.reason);
  if (answer.failed()) {
    // A bag without the item gives an empty value and not a complaint, so its line is printed
    // blank.
    if (answer.reason == LQ_RC_ITEM_NOT_PRESENT) return std::string();
    return std::nullopt;
  }
  // The reported length is held to [0, length], so a length above the buffer keeps the whole
  // buffer and a negative one keeps nothing.
  buffer.resize(static_cast<size_t>(std::clamp(stringLength, 0, length)));
  return buffer;
}

// An integer item of `bag`; none when it could not be read (`answer` says why).
std::optional<int32_t> inquireInteger(int32_t bag, int32_t selector, Answer& answer) {
  int32_t value = 0;
  lorquinAdminInquireInteger(bag, selector, 0, &value, &answer.completionCode, &answer.reason);
  // Unlike a string read, any completion other than OK (a warning too) leaves the integer unread.
  if (answer.completionCode != LQ_CC_OK) return std::nullopt;
  return value;
}

// `text` without its trailing blanks, through the library's trim entry; as
// read when the library cannot trim it.
std::string trimmed(const std::string& text) {
  // One byte more than the text, so a result as long as the input still ends in a NUL.
  std::string out(text.size() + 1, '\0');
  Answer answer;
  lorquinTrim(static_cast<int32_t>(text.size()), text.c_str(), out.data(), &answer.completionCode, &answer.reason);
  if (answer.failed()) return text;
  // Cut at the first NUL the library wrote.
  out.resize(std::strlen(out.c_str()));
  return out;
}

// Appends the block of the queue that the response's nested `bag` describes.
// An item that cannot be read leaves its line out, and a line that says so
// stands in its place.
void appendQueue(UnicodeString& report, int32_t bag, const UnicodeString& manager, bool& failed) {
  // One answer is shared by every read in the block; each failed read overwrites it just before
  // its complaint quotes it.
  Answer answer;
  if (const auto name = inquireString(bag, LQ_SEL_QUEUE_NAME, LQ_NAME_LENGTH, answer)) {
    append(report, u"Queue Name          = %s\n", trimmed(*name).c_str());
  } else {
    appendUnread(report, "Queue Name", answer, failed);
  }
  if (const auto cluster = inquireString(bag, LQ_SEL_ALTERNATE_NAME, LQ_NAME_LENGTH, answer)) {
    append(report, u"Cluster Name        = %s\n", trimmed(*cluster).c_str());
  } else {
    appendUnread(report, "Cluster Name", answer, failed);
  }
  // The manager line takes the remote name from the bag, else the -m value, else the words
  // "Default Queue Manager"; only a failed read prints a complaint.
  const auto remote = inquireString(bag, LQ_SEL_REMOTE_MANAGER_NAME, LQ_NAME_LENGTH, answer);
  if (!remote) {
    appendUnread(report, "Queue Manager Name", answer, failed);
  } else if (!remote->empty()) {
    append(report, u"Queue Manager Name  = %s\n", remote->c_str());
  } else if (!manager.isEmpty()) {
    append(report, u"Queue Manager Name  = %S\n", terminatedText(manager));
  } else {
    append(report, u"Queue Manager Name  = %s\n", "Default Queue Manager");
  }
  const struct {
    int32_t selector;
    const char16_t* line;
    const char* what;
  } numbers[] = {{LQ_SEL_MAX_DEPTH, u"Max Depth           = %ld\n", "Max Depth"},
                 {LQ_SEL_CURRENT_DEPTH, u"Current Depth       = %ld\n", "Current Depth"},
                 {LQ_SEL_MAX_MESSAGE_LENGTH, u"Max Message Size    = %ld\n", "Max Message Size"}};
  for (const auto& number : numbers) {
    if (const auto value = inquireInteger(bag, number.selector, answer)) {
      append(report, number.line, *value);
    } else {
      appendUnread(report, number.what, answer, failed);
    }
  }
  if (const auto persistence = inquireInteger(bag, LQ_SEL_DEFAULT_PERSISTENCE, answer)) {
    append(report, u"Default Persistance = %s\n", *persistence != 0 ? "Persistent" : "Not Persistent");
  } else {
    appendUnread(report, "Default Persistance", answer, failed);
  }
  const struct {
    int32_t dateSelector;
    int32_t timeSelector;
    const char16_t* line;
    const char* what;
  } times[] = {{LQ_SEL_CREATION_DATE, LQ_SEL_CREATION_TIME, u"Create Time         = %s%s\n", "Create Time"},
               {LQ_SEL_ALTERATION_DATE, LQ_SEL_ALTERATION_TIME, u"Modify Time         = %s%s\n", "Modify Time"}};
  for (const auto& time : times) {
    const auto date = inquireString(bag, time.dateSelector, LQ_DATE_LENGTH, answer);
    // The time is read only once its date is read, so the complaint quotes whichever of the two
    // failed; date and time are printed side by side with no separator.
    const auto clock = date ? inquireString(bag, time.timeSelector, LQ_TIME_LENGTH, answer) : std::nullopt;
    if (clock) {
      append(report, time.line, date->c_str(), clock->c_str());
    } else {
      appendUnread(report, time.what, answer, failed);
    }
  }
}

}  // namespace

UnicodeString lorquinQueueStatus(const UnicodeString& name, const UnicodeString& manager, bool& failed) {
  statusUse.ensureLoaded();
  UnicodeString report;
  int32_t connection = 0;
  Answer answer;
  lorquinConnect(toNarrowString(manager).c_str(), &connection, &answer.completionCode, &answer.reason);
  // A failed connect returns before any bag exists, so there is nothing to delete and no
  // connection to end.
  if (answer.failed()) {
    append(report, u"Connection to the queue manager failed: %ld\n", answer.reason);
    failed = true;
    return report;
  }

  int32_t request = 0;
  int32_t response = 0;
  // Setup and cleanup calls report into these, apart from `answer`, so they cannot overwrite what
  // connect and execute answered.
  int32_t completionCode = 0;
  int32_t reason = 0;
  lorquinAdminCreateBag(LQ_BAG_ADMIN, &request, &completionCode, &reason);
  lorquinAdminCreateBag(LQ_BAG_ADMIN, &response, &completionCode, &reason);
  const std::string queueName = toNarrowString(name);
  lorquinAdminAddString(request, LQ_SEL_QUEUE_NAME, LQ_STRING_TO_NUL, queueName.c_str(), &completionCode, &reason);
  lorquinAdminAddInteger(request, LQ_SEL_QUEUE_TYPE, LQ_QUEUE_TYPE_LOCAL, &completionCode, &reason);
  // These eleven selectors are exactly the items appendQueue reads from each queue block.
  for (const int32_t selector :
       {LQ_SEL_CURRENT_DEPTH, LQ_SEL_MAX_DEPTH, LQ_SEL_DEFAULT_PERSISTENCE, LQ_SEL_MAX_MESSAGE_LENGTH,
        LQ_SEL_CREATION_DATE, LQ_SEL_CREATION_TIME, LQ_SEL_QUEUE_NAME, LQ_SEL_ALTERATION_DATE, LQ_SEL_ALTERATION_TIME,
        LQ_SEL_ALTERNATE_NAME, LQ_SEL_REMOTE_MANAGER_NAME}) {
    lorquinAdminAddInquiry(request, selector, &completionCode, &reason);
  }
  lorquinAdminExecute(connection, LQ_CMD_INQUIRE_QUEUE, LQ_BAG_NONE, request, response, LQ_QUEUE_DEFAULT,
                      LQ_QUEUE_DEFAULT, &answer.completionCode, &answer.reason);

  // The hint is added ahead of the completion line below, which follows because that reason comes
  // with a completion other than OK.
  if (answer.reason == LQ_RC_COMMAND_SERVER_NOT_AVAILABLE) {
    report.append(lorquinCommandServerHint(manager)).append(u"\n");
    failed = true;
  }
  if (answer.completionCode != LQ_CC_OK) {
    append(report, u"Call to get queue attributes failed: Completion Code = %ld : Reason = %ld\n",
           answer.completionCode, answer.reason);
    failed = true;
    // The server's own codes lie in the first response group: its reason is read only once its
    // completion code has been read, and a failure at either step is reported in place of both.
    if (answer.reason == LQ_RC_COMMAND_FAILED) {
      int32_t nested = 0;
      Answer server;
      lorquinAdminInquireBag(response, LQ_SEL_RESPONSE_GROUP, 0, &nested, &server.completionCode, &server.reason);
      const auto code = server.failed() ? std::nullopt : inquireInteger(nested, LQ_SEL_COMPLETION_CODE, server);
      const auto why = code ? inquireInteger(nested, LQ_SEL_REASON, server) : std::nullopt;
      if (why) {
        append(report, u"Error returned by the command server: Completion Code = %ld : Reason = %ld\n", *code,
               *why);
      } else {
        appendUnread(report, "the error returned by the command server", server, failed);
      }
    }
  } else {
    int32_t queues = 0;
    // A response whose groups cannot be counted is treated as holding no queues, after a
    // complaint.
    lorquinAdminCountItems(response, LQ_SEL_RESPONSE_GROUP, &queues, &answer.completionCode, &answer.reason);
    if (answer.failed()) {
      appendUnread(report, "the number of queues in the response", answer, failed);
      queues = 0;
    }
    for (int32_t index = 0; index < queues; ++index) {
      int32_t bag = 0;
      lorquinAdminInquireBag(response, LQ_SEL_RESPONSE_GROUP, index, &bag, &answer.completionCode, &answer.reason);
      if (answer.failed()) {
        appendUnread(report, "the queue attributes in the response", answer, failed);
        // A group that cannot be opened ends the loop, so the later groups are not reported.
        break;
      }
      appendQueue(report, bag, manager, failed);
    }
  }
  // Reached after every successful connect, whatever the execute answered: the bags are deleted
  // and the connection is ended last.
  lorquinAdminDeleteBag(&response, &completionCode, &reason);
  lorquinAdminDeleteBag(&request, &completionCode, &reason);
  lorquinDisconnect(&connection, &completionCode, &reason);
  return report;
}

}  // namespace nlx::mirtaq
