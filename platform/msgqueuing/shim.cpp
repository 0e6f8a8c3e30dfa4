// The service's functions as programs link them: each finds its namesake in
// the service's shared object on its first call (loading the library when
// that is the first call of all) and passes the call on.

#include <atomic>

#include "platform/msgqueuing/delay_loader.h"
#include "platform/msgqueuing/msgqueuing.h"

namespace {

// The service's function of the shim function `Self`, found once.
template <auto Self>
decltype(Self) service(const char* name) {
  // Each instantiation, one per shim function, keeps its own pointer, starting null. Two threads
  // making a first call at once may both look the name up and both store what they found; later
  // calls read whichever store came last.
  static std::atomic<decltype(Self)> found{nullptr};
  // The acquire load pairs with the release store below, so a thread that reads a non-null pointer
  // also sees whatever the lookup wrote before storing it.
  decltype(Self) function = found.load(std::memory_order_acquire);
  if (function == nullptr) {
    // The found symbol is cast to the shim's own function type, so the service's function must
    // take the same parameters and return the same type. A null result is stored too, and the next
    // call then looks the name up again.
    function = reinterpret_cast<decltype(Self)>(nlx::msgqueuing::serviceFunction(name));
    found.store(function, std::memory_order_release);
  }
  return function;
}

}  // namespace

// Passing the shim's own address as `Self` gives each entry point its own cached pointer; the
// string must be the name the shared object exports.
HRESULT MQLocateBegin(const MQRestriction* restriction, const MQColumnSet* columns, MQLocateHandle* locate) {
  return service<&MQLocateBegin>("MQLocateBegin")(restriction, columns, locate);
}

HRESULT MQLocateNext(MQLocateHandle locate, std::uint32_t* count, MQPropertyValue* values) {
  return service<&MQLocateNext>("MQLocateNext")(locate, count, values);
}

HRESULT MQLocateEnd(MQLocateHandle locate) { return service<&MQLocateEnd>("MQLocateEnd")(locate); }

HRESULT MQInstanceToFormatName(const char16_t* instance, char16_t* formatName, std::uint32_t* length) {
  return service<&MQInstanceToFormatName>("MQInstanceToFormatName")(instance, formatName, length);
}

HRESULT MQPathNameToFormatName(const char16_t* pathName, char16_t* formatName, std::uint32_t* length) {
  return service<&MQPathNameToFormatName>("MQPathNameToFormatName")(pathName, formatName, length);
}

HRESULT MQGetQueueProperties(const char16_t* formatName, MQProperties* properties) {
  return service<&MQGetQueueProperties>("MQGetQueueProperties")(formatName, properties);
}

HRESULT MQCreateQueue(const MQProperties* properties, char16_t* formatName, std::uint32_t* length) {
  return service<&MQCreateQueue>("MQCreateQueue")(properties, formatName, length);
}

HRESULT MQDeleteQueue(const char16_t* formatName) { return service<&MQDeleteQueue>("MQDeleteQueue")(formatName); }

// Handles and pointers the caller gives are passed on as they are; the service's function decides
// what they mean.
HRESULT MQOpenQueue(const char16_t* formatName, std::uint32_t access, std::uint32_t shareMode, MQQueueHandle* queue) {
  return service<&MQOpenQueue>("MQOpenQueue")(formatName, access, shareMode, queue);
}

HRESULT MQCloseQueue(MQQueueHandle queue) { return service<&MQCloseQueue>("MQCloseQueue")(queue); }

HRESULT MQSendMessage(MQQueueHandle queue, const MQProperties* properties, ITransaction* transaction) {
  return service<&MQSendMessage>("MQSendMessage")(queue, properties, transaction);
}

HRESULT MQReceiveMessage(MQQueueHandle queue, std::uint32_t timeoutMs, std::uint32_t action, MQProperties* properties,
                         MQCursorHandle cursor, ITransaction* transaction) {
  // Arguments go on in the order they came, the cursor and transaction included, with no check
  // here.
  return service<&MQReceiveMessage>("MQReceiveMessage")(queue, timeoutMs, action, properties, cursor, transaction);
}

HRESULT MQReceiveMessageByLookupId(MQQueueHandle queue, std::uint64_t lookupId, std::uint32_t action,
                                   MQProperties* properties, ITransaction* transaction) {
  return service<&MQReceiveMessageByLookupId>("MQReceiveMessageByLookupId")(queue, lookupId, action, properties,
                                                                            transaction);
}

HRESULT MQCreateCursor(MQQueueHandle queue, MQCursorHandle* cursor) {
  return service<&MQCreateCursor>("MQCreateCursor")(queue, cursor);
}

HRESULT MQCloseCursor(MQCursorHandle cursor) { return service<&MQCloseCursor>("MQCloseCursor")(cursor); }

HRESULT MQBeginTransaction(ITransaction** transaction) {
  return service<&MQBeginTransaction>("MQBeginTransaction")(transaction);
}

HRESULT MQMgmtGetInfo(const char16_t* machine, const char16_t* objectName, MQProperties* properties) {
  return service<&MQMgmtGetInfo>("MQMgmtGetInfo")(machine, objectName, properties);
}

// MQFreeMemory answers nothing, so the found function is called only for its effect.
void MQFreeMemory(void* memory) { service<&MQFreeMemory>("MQFreeMemory")(memory); }
