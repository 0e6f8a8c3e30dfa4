// The library's 21 entry points, with C linkage and the only default
// visibility of the library. Each one first looks for a fault injected for
// it (entry point name, queue) in its manager's fault table and answers the
// injected reason without doing anything; then it checks its arguments and
// does its work. Nothing thrown inside leaves an entry point: a store that
// cannot be used answers LQ_RC_RESOURCE_PROBLEM, exhausted memory
// LQ_RC_OUT_OF_MEMORY.

#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <type_traits>

#include "platform/lorquin/admin_bag.h"
#include "platform/lorquin/command_server.h"
#include "platform/lorquin/completion.h"
#include "platform/lorquin/connection_table.h"
#include "platform/lorquin/fixed_text.h"
#include "platform/lorquin/lorquin_api.h"
#include "platform/lorquin/message_records.h"
#include "platform/lorquin/queue_connection.h"

// Gives each entry point an unmangled C symbol with default visibility, so a loader finds it by
// its plain name; the test ExportsExactlyTheEntryPoints expects exactly these 21 symbols and no
// others.
#define LQ_EXPORT extern "C" __attribute__((visibility("default")))

namespace nlx::lorquin {
namespace {

namespace qs = nlx::queuestore;

// Wall-clock milliseconds since the Unix epoch, read from the system clock, so the value moves if
// the clock is set; it is passed to readPutRequest and writeReceived as the current time.
int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Runs `body` and hands its completion to the caller; nothing is done
// without both answer pointers, and nothing thrown gets out.
template <typename Body>
void answer(int32_t* completionCode, int32_t* reason, Body body) noexcept {
  // Without both answer pointers the caller could not learn the outcome, so `body` is never run:
  // no handle is written and no store is touched, as CallsWithoutAnswerPointersDoNothing checks.
  if (completionCode == nullptr || reason == nullptr) return;
  // Every path below assigns `done` before it is written out.
  Completion done;
  try {
    done = body();
  } catch (const qs::StoreError& error) {
    // A store error caused by a bad manager name becomes LQ_RC_MANAGER_NAME_NOT_VALID; any other
    // store error, such as a store file that is not a database, becomes LQ_RC_RESOURCE_PROBLEM.
    done = Completion::failed(error.cause() == qs::StoreError::Cause::InvalidName ? LQ_RC_MANAGER_NAME_NOT_VALID
                                                                                  : LQ_RC_RESOURCE_PROBLEM);
  } catch (const std::bad_alloc&) {
    done = Completion::failed(LQ_RC_OUT_OF_MEMORY);
  } catch (...) {
    // Anything else thrown is folded into LQ_RC_RESOURCE_PROBLEM, so no exception reaches the
    // `noexcept` boundary, where it would end the process through std::terminate.
    done = Completion::failed(LQ_RC_RESOURCE_PROBLEM);
  }
  *completionCode = done.code;
  *reason = done.reason;
}

// Runs `body` on the connection of `handle`, holding its lock.
template <typename Body>
Completion onConnection(int32_t handle, Body body) {
  // The returned shared_ptr keeps the connection alive for the whole call even if another thread
  // disconnects and takes it out of the table meanwhile.
  const std::shared_ptr<QueueConnection> connection = ConnectionTable::instance().find(handle);
  // An unknown handle, such as 0 after a disconnect or one issued by another loaded copy of the
  // library, fails here, before any fault lookup.
  if (!connection) return Completion::failed(LQ_RC_CONNECTION_NOT_VALID);
  // The connection's own mutex serializes calls on one handle, so the body, fault lookup included,
  // sees the connection in one state.
  std::lock_guard lock(connection->mutex());
  return body(*connection);
}

// The injected fault of `entry` on `queue` of the connection, as a completion.
std::optional<Completion> faultOf(QueueConnection& connection, const char* entry, std::string_view queue = {}) {
  // An empty `queue` means the call names no queue; the reason comes back as a failed completion,
  // which the caller returns before any argument check.
  if (auto reason = connection.injectedFault(entry, queue)) return Completion::failed(*reason);
  return std::nullopt;
}

// The injected fault of `entry` for the calls that name no manager.
std::optional<Completion> faultOfProcess(const char* entry) {
  // Used by the bag calls and lqTrimBlanks, which have no connection of their own; with no
  // connection open in this process there is no table to consult and the call goes on.
  if (auto reason = ConnectionTable::instance().faultOfConnectedManagers(entry)) return Completion::failed(*reason);
  return std::nullopt;
}

// Both connects: refused when the manager is stopped. A new manager gets its
// store with the first call that keeps something (creating a queue).
Completion connectTo(const char* entry, const char* managerName, const lq_connect_options* options,
                     bool withOptions, int32_t* handle) {
  std::string manager;
  // The name is checked and copied into `manager` first, so a bad name fails before any connection
  // object exists.
  const Completion named = readManagerName(managerName, manager);
  if (named.isFailed()) return named;
  // The connection is built before the fault lookup because the fault table is reached through it;
  // if a later step fails it is dropped and no handle is issued.
  auto connection = std::make_shared<QueueConnection>(manager);
  // Faults come before the options and handle checks, so an injected reason is answered even for a
  // call with bad arguments.
  if (auto fault = faultOf(*connection, entry)) return *fault;
  if (withOptions) {
    const Completion read = readConnectOptions(options);
    if (read.isFailed()) return read;
  }
  // A null handle pointer is reported as an invalid connection, and only after the options were
  // read; NullOutputsAreRefused expects this reason.
  if (handle == nullptr) return Completion::failed(LQ_RC_CONNECTION_NOT_VALID);
  // The control state is read from the manager's store; a stopped manager refuses the connect and
  // the new connection is discarded.
  if (connection->store().controlState().managerStopped) return Completion::failed(LQ_RC_MANAGER_NOT_AVAILABLE);
  *handle = ConnectionTable::instance().add(std::move(connection));
  return Completion::ok();
}

// The calls on one bag that only need their fault looked up first.
template <typename Body>
Completion onBags(const char* entry, Body body) {
  // The bag table is process-wide, so the only faults consulted are those in the tables of the
  // managers this process is connected to.
  if (auto fault = faultOfProcess(entry)) return *fault;
  return body(BagTable::instance());
}

}  // namespace
}  // namespace nlx::lorquin

using namespace nlx::lorquin;

LQ_EXPORT void lqBackOut(int32_t connection, int32_t* completionCode, int32_t* reason) {
  answer(completionCode, reason, [&] {
    return onConnection(connection, [&](QueueConnection& c) {
      // Back out, begin and commit name no queue, so the lookup passes none.
      if (auto fault = faultOf(c, LQ_ENTRY_BACK_OUT)) return *fault;
      return c.backOut();
    });
  });
}

LQ_EXPORT void lqBegin(int32_t connection, int32_t* completionCode, int32_t* reason) {
  answer(completionCode, reason, [&] {
    return onConnection(connection, [&](QueueConnection& c) {
      if (auto fault = faultOf(c, LQ_ENTRY_BEGIN)) return *fault;
      return c.begin();
    });
  });
}

LQ_EXPORT void lqClose(int32_t connection, int32_t* object, int32_t options, int32_t* completionCode,
                       int32_t* reason) {
  answer(completionCode, reason, [&] {
    return onConnection(connection, [&](QueueConnection& c) {
      // The object's queue is looked up for the fault key before the handle is checked; a null
      // object pointer looks faults up under no queue.
      if (auto fault = faultOf(c, LQ_ENTRY_CLOSE, object == nullptr ? "" : c.queueOf(*object))) return *fault;
      if (object == nullptr) return Completion::failed(LQ_RC_OBJECT_HANDLE_NOT_VALID);
      // Any options value other than LQ_CLOSE_NONE fails without closing anything.
      if (options != LQ_CLOSE_NONE) return Completion::failed(LQ_RC_OPTIONS_NOT_VALID);
      const Completion closed = c.close(*object);
      // The caller's handle is cleared only when the close did not fail, so after a failed close
      // it can still be used.
      if (!closed.isFailed()) *object = 0;
      return closed;
    });
  });
}

LQ_EXPORT void lqCommit(int32_t connection, int32_t* completionCode, int32_t* reason) {
  answer(completionCode, reason, [&] {
    return onConnection(connection, [&](QueueConnection& c) {
      if (auto fault = faultOf(c, LQ_ENTRY_COMMIT)) return *fault;
      return c.commit();
    });
  });
}

LQ_EXPORT void lqConnect(const char* managerName, int32_t* connection, int32_t* completionCode, int32_t* reason) {
  // `withOptions` false keeps the null options pointer from being read.
  answer(completionCode, reason,
         [&] { return connectTo(LQ_ENTRY_CONNECT, managerName, nullptr, false, connection); });
}

LQ_EXPORT void lqConnectWithOptions(const char* managerName, lq_connect_options* options, int32_t* connection,
                                    int32_t* completionCode, int32_t* reason) {
  answer(completionCode, reason,
         [&] { return connectTo(LQ_ENTRY_CONNECT_WITH_OPTIONS, managerName, options, true, connection); });
}

LQ_EXPORT void lqDisconnect(int32_t* connection, int32_t* completionCode, int32_t* reason) {
  answer(completionCode, reason, [&] {
    // Without the handle pointer there is no connection to look up, so this fails before any fault
    // lookup.
    if (connection == nullptr) return Completion::failed(LQ_RC_CONNECTION_NOT_VALID);
    const Completion done = onConnection(*connection, [&](QueueConnection& c) {
      if (auto fault = faultOf(c, LQ_ENTRY_DISCONNECT)) return *fault;
      // A normal disconnect keeps the work done under sync point, as the
      // queue manager's own does; a connection that dies has it backed out.
      return c.commit();
    });
    // A failed commit or an injected fault keeps the connection in the table, so the caller's
    // handle still works afterwards.
    if (done.isFailed()) return done;
    // The store connection closes once the last call still holding it has
    // ended.
    ConnectionTable::instance().remove(*connection);
    *connection = 0;
    return done;
  });
}

LQ_EXPORT void lqGet(int32_t connection, int32_t object, lq_message_descriptor* descriptor,
                     lq_get_options* options, int32_t bufferLength, void* buffer, int32_t* dataLength,
                     int32_t* completionCode, int32_t* reason) {
  answer(completionCode, reason, [&] {
    return onConnection(connection, [&](QueueConnection& c) {
      // The queue name is read once and serves both as the fault key and for writeGetResult.
      const std::string queue = c.queueOf(object);
      if (auto fault = faultOf(c, LQ_ENTRY_GET, queue)) return *fault;
      GetRequest request;
      // The tests expect a null data length to fail here with LQ_RC_DATA_LENGTH_NOT_VALID and a
      // null descriptor with LQ_RC_MESSAGE_DESCRIPTOR_NOT_VALID, before any message is taken.
      const Completion read = readGetRequest(descriptor, options, bufferLength, buffer, dataLength, request);
      if (read.isFailed()) return read;
      qs::ReceivedMessage message;
      const Completion got = c.get(object, request, message);
      // On a truncation failure the full body size is still reported, so the caller can retry with
      // a buffer large enough; a size above INT32_MAX is clamped, a 5,000,000,000-byte body
      // reporting 2147483647.
      if (got.reason == LQ_RC_TRUNCATED_MSG_FAILED) {
        *dataLength = static_cast<int32_t>(std::min<uint64_t>(message.bodySize, INT32_MAX));
      }
      if (got.isFailed()) return got;
      // The store cut the body to bufferLength at most.
      const std::size_t returned = std::min(message.body.size(), static_cast<std::size_t>(bufferLength));
      // The copy is skipped for an empty body or a zero-length buffer, in which case `buffer` may
      // be null.
      if (returned > 0) std::memcpy(buffer, message.body.data(), returned);
      *dataLength = static_cast<int32_t>(std::min<uint64_t>(message.bodySize, INT32_MAX));
      // The descriptor and get options are written only for a get that did not fail.
      writeReceived(message, nowMs(), *descriptor);
      writeGetResult(queue, static_cast<int32_t>(returned), *options);
      return got;
    });
  });
}

LQ_EXPORT void lqOpen(int32_t connection, lq_object_descriptor* descriptor, int32_t options, int32_t* object,
                      int32_t* completionCode, int32_t* reason) {
  answer(completionCode, reason, [&] {
    return onConnection(connection, [&](QueueConnection& c) {
      // The fault key is the object name read by fieldText from the fixed LQ_NAME_LENGTH
      // descriptor field; a null descriptor gives an empty key.
      const std::string named = descriptor == nullptr ? "" : fieldText(descriptor->objectName, LQ_NAME_LENGTH);
      if (auto fault = faultOf(c, LQ_ENTRY_OPEN, named)) return *fault;
      OpenRequest request;
      const Completion read = readOpenRequest(descriptor, options, c.managerName(), request);
      if (read.isFailed()) return read;
      // A null object pointer is caught only after the request was read, so a descriptor or
      // options reason takes priority over it.
      if (object == nullptr) return Completion::failed(LQ_RC_OBJECT_HANDLE_NOT_VALID);
      return c.open(request, *object);
    });
  });
}

LQ_EXPORT void lqPut(int32_t connection, int32_t object, lq_message_descriptor* descriptor, lq_put_options* options,
                     int32_t dataLength, const void* data, int32_t* completionCode, int32_t* reason) {
  answer(completionCode, reason, [&] {
    return onConnection(connection, [&](QueueConnection& c) {
      // The fault is keyed by the queue of `object`, the same lookup lqClose and lqGet use.
      if (auto fault = faultOf(c, LQ_ENTRY_PUT, c.queueOf(object))) return *fault;
      PutRequest request;
      const Completion read = readPutRequest(descriptor, options, dataLength, data, nowMs(), request);
      if (read.isFailed()) return read;
      // A negative length gives an empty body here; readPutRequest has already been given the
      // original value.
      const std::string_view body(static_cast<const char*>(data), dataLength > 0 ? dataLength : 0);
      qs::MessageId id = 0;
      const Completion put = c.put(object, request, body, id);
      // The new message id goes back into the caller's descriptor only when the put did not fail.
      if (!put.isFailed()) writeMessageId(*descriptor, id);
      return put;
    });
  });
}

LQ_EXPORT void lqBagAddInquiry(int32_t bag, int32_t selector, int32_t* completionCode, int32_t* reason) {
  answer(completionCode, reason, [&] {
    return onBags(LQ_ENTRY_BAG_ADD_INQUIRY, [&](BagTable& bags) { return bags.addInquiry(bag, selector); });
  });
}

LQ_EXPORT void lqBagAddInteger(int32_t bag, int32_t selector, int32_t value, int32_t* completionCode,
                               int32_t* reason) {
  answer(completionCode, reason, [&] {
    return onBags(LQ_ENTRY_BAG_ADD_INTEGER, [&](BagTable& bags) { return bags.addInteger(bag, selector, value); });
  });
}

LQ_EXPORT void lqBagAddString(int32_t bag, int32_t selector, int32_t length, const char* text,
                              int32_t* completionCode, int32_t* reason) {
  answer(completionCode, reason, [&] {
    return onBags(LQ_ENTRY_BAG_ADD_STRING, [&](BagTable& bags) {
      // Lengths below LQ_STRING_TO_NUL are refused; exactly LQ_STRING_TO_NUL reads `text` up to
      // its NUL, and any other length takes exactly that many bytes, embedded NULs included.
      if (length < LQ_STRING_TO_NUL) return Completion::failed(LQ_RC_STRING_LENGTH_NOT_VALID);
      // A null text is accepted only with length 0, which adds an empty string.
      if (text == nullptr && length != 0) return Completion::failed(LQ_RC_BUFFER_NOT_VALID);
      std::string value = length == LQ_STRING_TO_NUL ? std::string(text) : std::string(text, text + length);
      return bags.addString(bag, selector, std::move(value));
    });
  });
}

LQ_EXPORT void lqBagCountItems(int32_t bag, int32_t selector, int32_t* count, int32_t* completionCode,
                               int32_t* reason) {
  answer(completionCode, reason, [&] {
    return onBags(LQ_ENTRY_BAG_COUNT_ITEMS, [&](BagTable& bags) {
      int32_t found = 0;
      // Bag and selector are checked before the output pointer, so a bad bag reports its own
      // reason even when `count` is null.
      const Completion counted = bags.count(bag, selector, found);
      if (counted.isFailed()) return counted;
      if (count == nullptr) return Completion::failed(LQ_RC_BUFFER_NOT_VALID);
      *count = found;
      return counted;
    });
  });
}

LQ_EXPORT void lqBagCreate(int32_t options, int32_t* bag, int32_t* completionCode, int32_t* reason) {
  answer(completionCode, reason, [&] {
    return onBags(LQ_ENTRY_BAG_CREATE, [&](BagTable& bags) {
      // The handle pointer is checked before the bag is made, so a refused call creates nothing.
      if (bag == nullptr) return Completion::failed(LQ_RC_BAG_HANDLE_NOT_VALID);
      return bags.create(options, *bag);
    });
  });
}

LQ_EXPORT void lqBagDelete(int32_t* bag, int32_t* completionCode, int32_t* reason) {
  answer(completionCode, reason, [&] {
    return onBags(LQ_ENTRY_BAG_DELETE, [&](BagTable& bags) {
      if (bag == nullptr) return Completion::failed(LQ_RC_BAG_HANDLE_NOT_VALID);
      const Completion removed = bags.remove(*bag);
      // Cleared only on success, as in lqClose.
      if (!removed.isFailed()) *bag = 0;
      return removed;
    });
  });
}

LQ_EXPORT void lqBagExecute(int32_t connection, int32_t command, int32_t optionsBag, int32_t requestBag,
                            int32_t responseBag, int32_t adminQueue, int32_t responseQueue, int32_t* completionCode,
                            int32_t* reason) {
  answer(completionCode, reason, [&] {
    return onConnection(connection, [&](QueueConnection& c) {
      // The request bag is copied out first so its queue name can key the fault lookup; a failed
      // copy is reported only after the command and options checks.
      BagTable& bags = BagTable::instance();
      Bag request;
      const Completion copied = bags.copy(requestBag, request);
      // The first queue-name string of the request, with trailing blanks removed, is the key, so a
      // request naming "Q  " matches a fault injected for "Q"; a request without one names no
      // queue.
      const std::string* queue = copied.isFailed() ? nullptr : request.firstString(LQ_SEL_QUEUE_NAME);
      if (auto fault = faultOf(c, LQ_ENTRY_BAG_EXECUTE, queue == nullptr ? "" : withoutTrailingBlanks(*queue))) {
        return *fault;
      }
      // From here the first failure wins, in this order: command, options bag, request copy,
      // clearing the response bag, queue handles, command server state.
      if (!isCommand(command)) return Completion::failed(LQ_RC_COMMAND_NOT_VALID);
      if (optionsBag != LQ_BAG_NONE) return Completion::failed(LQ_RC_OPTIONS_NOT_VALID);
      if (copied.isFailed()) return copied;
      // The response bag is emptied before the command runs, so a call refused after this point
      // leaves it empty rather than holding an earlier call's items.
      const Completion response = bags.replaceItems(responseBag, {});
      if (response.isFailed()) return response;
      // Only the default admin and response queues are accepted; any explicit queue handle is
      // refused.
      if (adminQueue != LQ_QUEUE_DEFAULT || responseQueue != LQ_QUEUE_DEFAULT)
        return Completion::failed(LQ_RC_OBJECT_HANDLE_NOT_VALID);
      if (c.store().controlState().commandServerStopped)
        return Completion::failed(LQ_RC_COMMAND_SERVER_NOT_AVAILABLE);
      std::vector<BagItem> items;
      const Completion done = runCommand(c.store(), command, request, items);
      // The items are stored even when the command failed, and a failure to store them takes
      // priority over the command's own completion.
      const Completion answered = bags.replaceItems(responseBag, std::move(items));
      return answered.isFailed() ? answered : done;
    });
  });
}

LQ_EXPORT void lqBagInquireBag(int32_t bag, int32_t selector, int32_t index, int32_t* nestedBag,
                               int32_t* completionCode, int32_t* reason) {
  answer(completionCode, reason, [&] {
    return onBags(LQ_ENTRY_BAG_INQUIRE_BAG, [&](BagTable& bags) {
      int32_t nested = 0;
      // Bag, selector and index are checked before the output pointer, the same order as in
      // lqBagInquireInteger.
      const Completion found = bags.inquireBag(bag, selector, index, nested);
      if (found.isFailed()) return found;
      if (nestedBag == nullptr) return Completion::failed(LQ_RC_BAG_HANDLE_NOT_VALID);
      *nestedBag = nested;
      return found;
    });
  });
}

LQ_EXPORT void lqBagInquireInteger(int32_t bag, int32_t selector, int32_t index, int32_t* value,
                                   int32_t* completionCode, int32_t* reason) {
  answer(completionCode, reason, [&] {
    return onBags(LQ_ENTRY_BAG_INQUIRE_INTEGER, [&](BagTable& bags) {
      int32_t found = 0;
      const Completion inquired = bags.inquireInteger(bag, selector, index, found);
      if (inquired.isFailed()) return inquired;
      if (value == nullptr) return Completion::failed(LQ_RC_BUFFER_NOT_VALID);
      *value = found;
      return inquired;
    });
  });
}

LQ_EXPORT void lqBagInquireString(int32_t bag, int32_t selector, int32_t index, int32_t bufferLength, char* buffer,
                                  int32_t* stringLength, int32_t* codedCharset, int32_t* completionCode,
                                  int32_t* reason) {
  answer(completionCode, reason, [&] {
    return onBags(LQ_ENTRY_BAG_INQUIRE_STRING, [&](BagTable& bags) {
      std::string text;
      const Completion inquired = bags.inquireString(bag, selector, index, text);
      if (inquired.isFailed()) return inquired;
      // The lookup runs before the buffer checks, so a missing item is reported before a bad
      // buffer length.
      if (bufferLength < 0) return Completion::failed(LQ_RC_BUFFER_LENGTH_NOT_VALID);
      // A null buffer is accepted only with length 0, which lets a caller learn the string length
      // alone; stringLength itself is required.
      if ((buffer == nullptr && bufferLength > 0) || stringLength == nullptr)
        return Completion::failed(LQ_RC_BUFFER_NOT_VALID);
      // At most bufferLength bytes are copied and no NUL is added; for a 10-byte string and an
      // 8-byte buffer, 8 bytes are copied, stringLength is 10 and the answer is the
      // LQ_RC_STRING_TRUNCATED warning.
      const std::size_t copied = std::min(text.size(), static_cast<std::size_t>(bufferLength));
      if (copied > 0) std::memcpy(buffer, text.data(), copied);
      *stringLength = static_cast<int32_t>(text.size());
      // The character set output is optional and is left alone when null.
      if (codedCharset != nullptr) *codedCharset = LQ_CODED_CHARSET_MANAGER;
      return copied < text.size() ? Completion::warning(LQ_RC_STRING_TRUNCATED) : inquired;
    });
  });
}

LQ_EXPORT void lqTrimBlanks(int32_t bufferLength, const char* buffer, char* trimmed, int32_t* completionCode,
                            int32_t* reason) {
  answer(completionCode, reason, [&] {
    // Faults are found through the connected managers, as for the bag calls.
    if (auto fault = faultOfProcess(LQ_ENTRY_TRIM_BLANKS)) return *fault;
    if (bufferLength < 0) return Completion::failed(LQ_RC_BUFFER_LENGTH_NOT_VALID);
    if (buffer == nullptr || trimmed == nullptr) return Completion::failed(LQ_RC_BUFFER_NOT_VALID);
    // The text is read from the first bufferLength bytes of `buffer` into its own string before
    // anything is written.
    const std::string text = fieldText(buffer, static_cast<std::size_t>(bufferLength));
    // `trimmed` may be `buffer` itself: the text was copied out first.
    std::memcpy(trimmed, text.data(), text.size());
    // The result is NUL-terminated, so `trimmed` needs room for the text plus one byte.
    trimmed[text.size()] = '\0';
    return Completion::ok();
  });
}

// Each entry point has exactly the type its callers resolve it as.
static_assert(std::is_same_v<decltype(&lqBackOut), lq_back_out_fn>);
static_assert(std::is_same_v<decltype(&lqBegin), lq_begin_fn>);
static_assert(std::is_same_v<decltype(&lqClose), lq_close_fn>);
static_assert(std::is_same_v<decltype(&lqCommit), lq_commit_fn>);
static_assert(std::is_same_v<decltype(&lqConnect), lq_connect_fn>);
static_assert(std::is_same_v<decltype(&lqConnectWithOptions), lq_connect_with_options_fn>);
static_assert(std::is_same_v<decltype(&lqDisconnect), lq_disconnect_fn>);
static_assert(std::is_same_v<decltype(&lqGet), lq_get_fn>);
static_assert(std::is_same_v<decltype(&lqOpen), lq_open_fn>);
static_assert(std::is_same_v<decltype(&lqPut), lq_put_fn>);
static_assert(std::is_same_v<decltype(&lqBagAddInquiry), lq_bag_add_inquiry_fn>);
static_assert(std::is_same_v<decltype(&lqBagAddInteger), lq_bag_add_integer_fn>);
static_assert(std::is_same_v<decltype(&lqBagAddString), lq_bag_add_string_fn>);
static_assert(std::is_same_v<decltype(&lqBagCountItems), lq_bag_count_items_fn>);
static_assert(std::is_same_v<decltype(&lqBagCreate), lq_bag_create_fn>);
static_assert(std::is_same_v<decltype(&lqBagDelete), lq_bag_delete_fn>);
static_assert(std::is_same_v<decltype(&lqBagExecute), lq_bag_execute_fn>);
static_assert(std::is_same_v<decltype(&lqBagInquireBag), lq_bag_inquire_bag_fn>);
static_assert(std::is_same_v<decltype(&lqBagInquireInteger), lq_bag_inquire_integer_fn>);
static_assert(std::is_same_v<decltype(&lqBagInquireString), lq_bag_inquire_string_fn>);
static_assert(std::is_same_v<decltype(&lqTrimBlanks), lq_trim_blanks_fn>);
