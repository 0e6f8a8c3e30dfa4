/*
 * Runs the three queue administration commands against a queue store. runCommand passes the
 * request bag to readParameters, which checks every item and inquiry against what the command
 * accepts and keeps only the first refusal. A refusal, or a store result other than success, goes
 * through commandFailed: it appends one nested response-group bag holding a failed completion code
 * and the specific reason, and the caller gets LQ_RC_COMMAND_FAILED. An inquiry answers one nested
 * bag of attributes, every attribute in kAttributes order when none was asked for. Names are read
 * without their trailing blanks and answered padded to fixed widths.
 */
#include "platform/lorquin/command_server.h"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>

#include "foundation/port/date_time.h"
#include "platform/lorquin/fixed_text.h"

namespace nlx::lorquin {

namespace qs = nlx::queuestore;

namespace {

// The attributes an inquiry may ask for, in the order answered when it asks for none.
const int32_t kAttributes[] = {
    LQ_SEL_QUEUE_NAME,    LQ_SEL_ALTERNATE_NAME,      LQ_SEL_REMOTE_MANAGER_NAME, LQ_SEL_CURRENT_DEPTH,
    LQ_SEL_MAX_DEPTH,     LQ_SEL_MAX_MESSAGE_LENGTH,  LQ_SEL_DEFAULT_PERSISTENCE, LQ_SEL_CREATION_DATE,
    LQ_SEL_CREATION_TIME, LQ_SEL_ALTERATION_DATE,     LQ_SEL_ALTERATION_TIME,
};

// A request's parameters after checking, or the command server's reason for refusing it.
struct Parameters {
  // LQ_RC_NONE while the request is acceptable, otherwise the first reason found; a later fault
  // never overwrites it.
  int32_t refusal = LQ_RC_NONE;
  // Held without trailing blanks; readParameters checks that it is non-empty and no longer than
  // LQ_NAME_LENGTH.
  std::string queue;
  std::string alternateName;
  // Left empty when the request gives no depth, and then createQueue leaves the definition's
  // maxDepth as it is.
  std::optional<int32_t> maxDepth;
  // True only for LQ_PURGE_YES on a delete; LQ_PURGE_NO and an absent purge item both leave it
  // false.
  bool purge = false;
};

bool isAttribute(int32_t selector) { return std::ranges::find(kAttributes, selector) != std::end(kAttributes); }

// A name of a request: blanks at its end are padding.
bool readName(const BagItem& item, std::string& name) {
  // A queue name that is not a string is refused by the caller; `name` is left as it was in that
  // case.
  if (item.type != BagItem::Type::String) return false;
  name = std::string(withoutTrailingBlanks(item.text));
  return true;
}

// Reads the items `command` takes; any other item, or one of the wrong type, is refused.
Parameters readParameters(int32_t command, const Bag& request) {
  Parameters parameters;
  // Set for any queue-name item, even one of the wrong type, so a missing name and a bad name give
  // different reasons.
  bool named = false;
  // Only the first refusal is kept, so the order of items in the request decides which reason a
  // request with several faults gets.
  auto refuse = [&](int32_t reason) {
    if (parameters.refusal == LQ_RC_NONE) parameters.refusal = reason;
  };
  for (const BagItem& item : request.items) {
    // Null for a string or nested item, so each integer case can refuse a wrong-typed item with
    // LQ_RC_CMD_SELECTOR_NOT_VALID before looking at its value.
    const int32_t* integer = item.type == BagItem::Type::Integer ? &item.integer : nullptr;
    switch (item.selector) {
      // A second queue-name item replaces the first one read.
      case LQ_SEL_QUEUE_NAME:
        if (!readName(item, parameters.queue)) refuse(LQ_RC_CMD_SELECTOR_NOT_VALID);
        named = true;
        break;
      // Only a create may name an alternate, and its length is checked after trailing blanks are
      // removed.
      case LQ_SEL_ALTERNATE_NAME:
        if (command != LQ_CMD_CREATE_LOCAL_QUEUE || !readName(item, parameters.alternateName))
          refuse(LQ_RC_CMD_SELECTOR_NOT_VALID);
        else if (parameters.alternateName.size() > LQ_NAME_LENGTH)
          refuse(LQ_RC_CMD_VALUE_NOT_VALID);
        break;
      // Accepted with any of the commands, but only with the local queue type; any other value
      // gives LQ_RC_CMD_VALUE_NOT_VALID.
      case LQ_SEL_QUEUE_TYPE:
        if (integer == nullptr) refuse(LQ_RC_CMD_SELECTOR_NOT_VALID);
        else if (*integer != LQ_QUEUE_TYPE_LOCAL) refuse(LQ_RC_CMD_VALUE_NOT_VALID);
        break;
      // Only on a create; a negative depth is refused, zero is accepted.
      case LQ_SEL_MAX_DEPTH:
        if (command != LQ_CMD_CREATE_LOCAL_QUEUE || integer == nullptr) refuse(LQ_RC_CMD_SELECTOR_NOT_VALID);
        else if (*integer < 0) refuse(LQ_RC_CMD_VALUE_NOT_VALID);
        else parameters.maxDepth = *integer;
        break;
      // Only on a delete, and only with one of the two purge values.
      case LQ_SEL_PURGE:
        if (command != LQ_CMD_DELETE_QUEUE || integer == nullptr) refuse(LQ_RC_CMD_SELECTOR_NOT_VALID);
        else if (*integer != LQ_PURGE_NO && *integer != LQ_PURGE_YES) refuse(LQ_RC_CMD_VALUE_NOT_VALID);
        else parameters.purge = *integer == LQ_PURGE_YES;
        break;
      // Any other selector is refused, including ones the library itself writes into responses.
      default: refuse(LQ_RC_CMD_SELECTOR_NOT_VALID);
    }
  }
  // Inquiries are allowed only on an inquire and only for attributes listed in kAttributes.
  for (const int32_t inquiry : request.inquiries) {
    if (command != LQ_CMD_INQUIRE_QUEUE || !isAttribute(inquiry)) refuse(LQ_RC_CMD_SELECTOR_NOT_VALID);
  }
  // These checks come after every item has been read, so they give the reason only when no item
  // was refused. An all-blank name becomes empty after trimming and is refused as not valid.
  if (!named) refuse(LQ_RC_CMD_PARAMETER_MISSING);
  else if (parameters.queue.empty() || parameters.queue.size() > LQ_NAME_LENGTH) refuse(LQ_RC_CMD_VALUE_NOT_VALID);
  return parameters;
}

// The command failed: its own code and reason go into the response.
Completion commandFailed(int32_t reason, std::vector<BagItem>& response) {
  // The nested bag always says LQ_CC_FAILED with the specific reason; the outer completion only
  // tells the caller that the command failed.
  auto answer = std::make_shared<Bag>();
  answer->items.push_back(BagItem::ofInteger(LQ_SEL_COMPLETION_CODE, LQ_CC_FAILED));
  answer->items.push_back(BagItem::ofInteger(LQ_SEL_REASON, reason));
  response.push_back(BagItem::ofBag(LQ_SEL_RESPONSE_GROUP, std::move(answer)));
  return Completion::failed(LQ_RC_COMMAND_FAILED);
}

// Store values are 64-bit. They are clamped into the int32 range instead of wrapping: for example,
// 3000000000 answers INT32_MAX, 2147483647.
int32_t toInteger(int64_t value) { return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX)); }

// A local date "YYYY-MM-DD" padded to LQ_DATE_LENGTH, and a local time "HH.MM.SS".
std::string dateOf(int64_t ms) { return padded(DateTime(ms).asString("%Y-%m-%d"), LQ_DATE_LENGTH); }
// Both formats use the local time zone. The time has dots between its fields and is padded to
// LQ_TIME_LENGTH.
std::string timeOf(int64_t ms) { return padded(DateTime(ms).asString("%H.%M.%S"), LQ_TIME_LENGTH); }

// Appends attribute `selector` of `queue`; a local queue has no remote manager to tell.
void addAttribute(const qs::QueueInfo& queue, int32_t selector, Bag& answer) {
  // Each helper appends one item under the attribute's own selector, so an answer bag holds at
  // most one item per attribute asked for.
  auto text = [&](std::string value) { answer.items.push_back(BagItem::ofString(selector, std::move(value))); };
  auto integer = [&](int64_t value) { answer.items.push_back(BagItem::ofInteger(selector, toInteger(value))); };
  // A selector without a case adds nothing. readParameters has already refused any inquiry outside
  // kAttributes.
  switch (selector) {
    case LQ_SEL_QUEUE_NAME: text(padded(queue.name, LQ_NAME_LENGTH)); break;
    case LQ_SEL_ALTERNATE_NAME: text(padded(queue.alternateName, LQ_NAME_LENGTH)); break;
    case LQ_SEL_REMOTE_MANAGER_NAME:
      if (!queue.remoteManager.empty()) text(padded(queue.remoteManager, LQ_NAME_LENGTH));
      break;
    case LQ_SEL_CURRENT_DEPTH: integer(queue.depth); break;
    case LQ_SEL_MAX_DEPTH: integer(queue.maxDepth); break;
    case LQ_SEL_MAX_MESSAGE_LENGTH: integer(queue.maxMessageLength); break;
    case LQ_SEL_DEFAULT_PERSISTENCE: integer(queue.defaultPersistence); break;
    case LQ_SEL_CREATION_DATE: text(dateOf(queue.createTimeMs)); break;
    case LQ_SEL_CREATION_TIME: text(timeOf(queue.createTimeMs)); break;
    case LQ_SEL_ALTERATION_DATE: text(dateOf(queue.modifyTimeMs)); break;
    case LQ_SEL_ALTERATION_TIME: text(timeOf(queue.modifyTimeMs)); break;
  }
}

// Only the name, the alternate name and, when one was given, the maximum depth reach the
// definition. QueueExists maps to LQ_RC_CMD_OBJECT_EXISTS, and every other failing store result
// maps to LQ_RC_CMD_VALUE_NOT_VALID.
Completion createQueue(qs::QueueStore& store, const Parameters& parameters, std::vector<BagItem>& response) {
  qs::QueueDefinition definition;
  definition.name = parameters.queue;
  definition.alternateName = parameters.alternateName;
  if (parameters.maxDepth) definition.maxDepth = *parameters.maxDepth;
  switch (store.createQueue(definition)) {
    case qs::Result::Ok: return Completion::ok();
    case qs::Result::QueueExists: return commandFailed(LQ_RC_CMD_OBJECT_EXISTS, response);
    default: return commandFailed(LQ_RC_CMD_VALUE_NOT_VALID, response);
  }
}

Completion deleteQueue(qs::QueueStore& store, const Parameters& parameters, std::vector<BagItem>& response) {
  // The store decides whether a queue that still holds messages may go; its results map to the
  // command server's reasons, and any unlisted result maps to LQ_RC_CMD_VALUE_NOT_VALID.
  switch (store.deleteQueue(parameters.queue, parameters.purge)) {
    case qs::Result::Ok: return Completion::ok();
    case qs::Result::QueueNotFound: return commandFailed(LQ_RC_UNKNOWN_OBJECT_NAME, response);
    case qs::Result::QueueNotEmpty: return commandFailed(LQ_RC_QUEUE_NOT_EMPTY, response);
    default: return commandFailed(LQ_RC_CMD_VALUE_NOT_VALID, response);
  }
}

Completion inquireQueue(qs::QueueStore& store, const Parameters& parameters, const Bag& request,
                        std::vector<BagItem>& response) {
  const std::optional<qs::QueueInfo> queue = store.queue(parameters.queue);
  // The name was already trimmed, so a padded name finds the same queue as an unpadded one.
  if (!queue) return commandFailed(LQ_RC_UNKNOWN_OBJECT_NAME, response);
  // A repeated selector is answered once, in the order first asked: inquiries for CURRENT_DEPTH,
  // MAX_DEPTH and CURRENT_DEPTH again answer CURRENT_DEPTH then MAX_DEPTH.
  std::vector<int32_t> asked;
  for (const int32_t selector : request.inquiries) {
    if (std::ranges::find(asked, selector) == asked.end()) asked.push_back(selector);
  }
  if (asked.empty()) asked.assign(std::begin(kAttributes), std::end(kAttributes));
  auto answer = std::make_shared<Bag>();
  for (const int32_t selector : asked) addAttribute(*queue, selector, *answer);
  // Each successful inquiry appends exactly one response group for the named queue.
  response.push_back(BagItem::ofBag(LQ_SEL_RESPONSE_GROUP, std::move(answer)));
  return Completion::ok();
}

}  // namespace

bool isCommand(int32_t command) {
  return command == LQ_CMD_CREATE_LOCAL_QUEUE || command == LQ_CMD_DELETE_QUEUE || command == LQ_CMD_INQUIRE_QUEUE;
}

Completion runCommand(qs::QueueStore& store, int32_t command, const Bag& request, std::vector<BagItem>& response) {
  const Parameters parameters = readParameters(command, request);
  // A refused request never reaches the store.
  if (parameters.refusal != LQ_RC_NONE) return commandFailed(parameters.refusal, response);
  switch (command) {
    case LQ_CMD_CREATE_LOCAL_QUEUE: return createQueue(store, parameters, response);
    case LQ_CMD_DELETE_QUEUE: return deleteQueue(store, parameters, response);
    case LQ_CMD_INQUIRE_QUEUE: return inquireQueue(store, parameters, request, response);
  }
  // Reached only for a command outside the three. Unlike a refused request, it adds no response
  // item.
  return Completion::failed(LQ_RC_COMMAND_NOT_VALID);
}

}  // namespace nlx::lorquin
