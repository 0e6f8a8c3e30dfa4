#pragma once
// The message-queuing service as its callers see it: the functions, property
// identifiers, property structures and result codes that the system uses,
// and nothing more.
//
// Programs link the shim library, which defines these functions and loads the
// service's shared object (libmsgqueuing.so) on the first call, the way a
// delay-loaded library works: when it cannot be loaded, that call throws
// nlx::msgqueuing::DelayLoadError with code kModuleNotFound, and each later
// call tries again. The shim looks for the library by its bare file name,
// which finds it beside the program; $NLX_MSGQUEUING_LIBRARY, when set and
// not empty, names another file to load instead.
//
// Queues live in the queue store of the machine ($NLX_QUEUE_DIR). A queue has
// a path name ("COMPUTER\NAME", where the computer part "." is this machine,
// the only one there is), a label, an instance id (GUID text) and the format
// name derived from it, by which every call after the lookup names the queue.
//
// Results are 32-bit values: 0 is success, a negative value a failure.
// Every function answers a failure of the store (a corrupted or read-only
// store) with MQ_ERROR_SERVICE_NOT_AVAILABLE. Once it has read its arguments
// and looked its queue up, and before it changes or answers anything else,
// each function asks the store's fault table for a result injected under its
// own name ("MQOpenQueue"; "Commit" and "Abort" for a transaction) for the
// queue's label or path name, and answers with that result instead.

#include <cstdint>

#include "platform/msgqueuing/delay_load_error.h"

using HRESULT = std::int32_t;

// --- Handles: 0 is none. A closed handle is never handed out again. ---

enum class MQQueueHandle : std::uint64_t {};
enum class MQCursorHandle : std::uint64_t {};
enum class MQLocateHandle : std::uint64_t {};

// --- Property values ---

using MQPropertyId = std::uint32_t;

enum MQValueType : std::uint32_t {
  // No value. Asking for a property with this type lets the service choose
  // it: texts come back as MQ_TYPE_SERVICE_STRING, numbers as their type.
  MQ_TYPE_EMPTY = 0,
  MQ_TYPE_BYTE = 1,
  MQ_TYPE_UINT32 = 2,
  // A NUL-terminated UTF-16 text owned by the caller.
  MQ_TYPE_WIDE_STRING = 3,
  // Bytes owned by the caller; on a receive, `size` is the room there is.
  MQ_TYPE_BYTE_VECTOR = 4,
  // A NUL-terminated UTF-16 text allocated by the service; the caller frees
  // it with MQFreeMemory.
  MQ_TYPE_SERVICE_STRING = 5,
  MQ_TYPE_UINT64 = 6,
};

struct MQByteVector {
  std::uint32_t size;
  std::uint8_t* bytes;
};

struct MQPropertyValue {
  MQValueType type;
  union {
    std::uint8_t byteValue;
    std::uint32_t uint32Value;
    std::uint64_t uint64Value;
    const char16_t* wideString;
    char16_t* serviceString;
    MQByteVector byteVector;
  };
};

// `count` properties: ids[i] has values[i].
struct MQProperties {
  std::uint32_t count;
  const MQPropertyId* ids;
  MQPropertyValue* values;
};

constexpr std::uint32_t MQ_RELATION_EQUAL = 4;

struct MQPropertyRestriction {
  std::uint32_t relation;
  MQPropertyId id;
  MQPropertyValue value;
};

// Every one of `count` restrictions must hold.
struct MQRestriction {
  std::uint32_t count;
  const MQPropertyRestriction* items;
};

struct MQColumnSet {
  std::uint32_t count;
  const MQPropertyId* ids;
};

// --- Property identifiers ---

// Queue properties. The instance comes as the GUID text of the queue.
constexpr MQPropertyId PROPID_Q_INSTANCE = 101;     // text
constexpr MQPropertyId PROPID_Q_PATHNAME = 103;     // text
constexpr MQPropertyId PROPID_Q_LABEL = 108;        // text
constexpr MQPropertyId PROPID_Q_CREATE_TIME = 109;  // 32-bit, seconds since 1970
constexpr MQPropertyId PROPID_Q_MODIFY_TIME = 110;  // 32-bit, seconds since 1970
constexpr MQPropertyId PROPID_Q_TRANSACTION = 113;  // byte: MQ_TRANSACTIONAL or 0

// Message properties.
constexpr MQPropertyId PROPID_M_PRIORITY = 4;              // byte, 0 to 7
constexpr MQPropertyId PROPID_M_DELIVERY = 5;              // byte: MQ_DELIVERY_*
constexpr MQPropertyId PROPID_M_BODY = 9;                  // byte vector
constexpr MQPropertyId PROPID_M_BODY_SIZE = 10;            // 32-bit
constexpr MQPropertyId PROPID_M_LABEL = 11;                // text
constexpr MQPropertyId PROPID_M_TIME_TO_REACH_QUEUE = 13;  // 32-bit seconds, INFINITE: no limit
constexpr MQPropertyId PROPID_M_TIME_TO_BE_RECEIVED = 14;  // 32-bit seconds, INFINITE: no limit
// 64-bit: the message's identity in its queue, which receives and peeks fill
// in, and MQReceiveMessageByLookupId takes.
constexpr MQPropertyId PROPID_M_LOOKUPID = 60;

// Queue management properties. MQMgmtGetInfo accepts the identifiers 1 to 24
// and gives values for these; the others stay MQ_TYPE_EMPTY.
constexpr MQPropertyId PROPID_MGMT_QUEUE_TYPE = 3;           // text
constexpr MQPropertyId PROPID_MGMT_QUEUE_LOCATION = 4;       // text
constexpr MQPropertyId PROPID_MGMT_QUEUE_MESSAGE_COUNT = 7;  // 32-bit
constexpr MQPropertyId PROPID_MGMT_QUEUE_USED_QUOTA = 8;     // 32-bit, bytes of message bodies
constexpr MQPropertyId PROPID_MGMT_QUEUE_STATE = 11;         // text

// --- Values ---

constexpr std::uint8_t MQ_TRANSACTIONAL = 1;
constexpr std::uint8_t MQ_DELIVERY_EXPRESS = 0;
constexpr std::uint8_t MQ_DELIVERY_RECOVERABLE = 1;

constexpr std::uint32_t MQ_RECEIVE_ACCESS = 1;
constexpr std::uint32_t MQ_SEND_ACCESS = 2;
constexpr std::uint32_t MQ_DENY_NONE = 0;

constexpr std::uint32_t MQ_ACTION_RECEIVE = 0;
constexpr std::uint32_t MQ_ACTION_PEEK_CURRENT = 0x80000000;
constexpr std::uint32_t MQ_ACTION_PEEK_NEXT = 0x80000001;
// MQReceiveMessageByLookupId: removes the message of that identity.
constexpr std::uint32_t MQ_LOOKUP_RECEIVE_CURRENT = 0x40000020;

// A wait without limit; also a message time limit that is none.
constexpr std::uint32_t INFINITE = 0xFFFFFFFF;

// --- Results ---

constexpr HRESULT MQ_OK = 0;
constexpr HRESULT MQ_ERROR = static_cast<HRESULT>(0xC00E0001);
constexpr HRESULT MQ_ERROR_INVALID_PROPERTY = static_cast<HRESULT>(0xC00E0002);
constexpr HRESULT MQ_ERROR_QUEUE_NOT_FOUND = static_cast<HRESULT>(0xC00E0003);
constexpr HRESULT MQ_ERROR_QUEUE_EXISTS = static_cast<HRESULT>(0xC00E0005);
constexpr HRESULT MQ_ERROR_INVALID_HANDLE = static_cast<HRESULT>(0xC00E0007);
constexpr HRESULT MQ_ERROR_SHARING_VIOLATION = static_cast<HRESULT>(0xC00E0009);
constexpr HRESULT MQ_ERROR_SERVICE_NOT_AVAILABLE = static_cast<HRESULT>(0xC00E000B);
constexpr HRESULT MQ_ERROR_MACHINE_NOT_FOUND = static_cast<HRESULT>(0xC00E000D);
constexpr HRESULT MQ_ERROR_ILLEGAL_USER = static_cast<HRESULT>(0xC00E0011);
constexpr HRESULT MQ_ERROR_NO_DS = static_cast<HRESULT>(0xC00E0013);
constexpr HRESULT MQ_ERROR_ILLEGAL_QUEUE_PATHNAME = static_cast<HRESULT>(0xC00E0014);
constexpr HRESULT MQ_ERROR_BUFFER_OVERFLOW = static_cast<HRESULT>(0xC00E001A);
constexpr HRESULT MQ_ERROR_IO_TIMEOUT = static_cast<HRESULT>(0xC00E001B);
constexpr HRESULT MQ_ERROR_ILLEGAL_CURSOR_ACTION = static_cast<HRESULT>(0xC00E001C);
constexpr HRESULT MQ_ERROR_MESSAGE_ALREADY_RECEIVED = static_cast<HRESULT>(0xC00E001D);
constexpr HRESULT MQ_ERROR_ILLEGAL_FORMATNAME = static_cast<HRESULT>(0xC00E001E);
constexpr HRESULT MQ_ERROR_CANNOT_IMPERSONATE_CLIENT = static_cast<HRESULT>(0xC00E0024);
constexpr HRESULT MQ_ERROR_ACCESS_DENIED = static_cast<HRESULT>(0xC00E0025);
constexpr HRESULT MQ_ERROR_PRIVILEGE_NOT_HELD = static_cast<HRESULT>(0xC00E0026);
constexpr HRESULT MQ_ERROR_USER_BUFFER_TOO_SMALL = static_cast<HRESULT>(0xC00E0028);
constexpr HRESULT MQ_ERROR_SENDER_CERT_BUFFER_TOO_SMALL = static_cast<HRESULT>(0xC00E002B);
constexpr HRESULT MQ_ERROR_INVALID_CERTIFICATE = static_cast<HRESULT>(0xC00E002C);
constexpr HRESULT MQ_ERROR_NO_INTERNAL_USER_CERT = static_cast<HRESULT>(0xC00E002F);
constexpr HRESULT MQ_ERROR_COULD_NOT_GET_ACCOUNT_INFO = static_cast<HRESULT>(0xC00E0037);
constexpr HRESULT MQ_ERROR_ILLEGAL_PROPERTY_SIZE = static_cast<HRESULT>(0xC00E003B);
constexpr HRESULT MQ_ERROR_RESULT_BUFFER_TOO_SMALL = static_cast<HRESULT>(0xC00E0046);
constexpr HRESULT MQ_ERROR_QUEUE_NOT_AVAILABLE = static_cast<HRESULT>(0xC00E004B);
constexpr HRESULT MQ_ERROR_DTC_CONNECT = static_cast<HRESULT>(0xC00E004C);
constexpr HRESULT MQ_ERROR_TRANSACTION_IMPORT = static_cast<HRESULT>(0xC00E004E);
constexpr HRESULT MQ_ERROR_TRANSACTION_USAGE = static_cast<HRESULT>(0xC00E0050);
constexpr HRESULT MQ_ERROR_TRANSACTION_SEQUENCE = static_cast<HRESULT>(0xC00E0051);
constexpr HRESULT MQ_ERROR_STALE_HANDLE = static_cast<HRESULT>(0xC00E0056);
constexpr HRESULT MQ_ERROR_TRANSACTION_ENLIST = static_cast<HRESULT>(0xC00E0058);
constexpr HRESULT MQ_ERROR_QUEUE_DELETED = static_cast<HRESULT>(0xC00E005A);
constexpr HRESULT MQ_ERROR_LABEL_TOO_LONG = static_cast<HRESULT>(0xC00E005D);
constexpr HRESULT MQ_ERROR_LABEL_BUFFER_TOO_SMALL = static_cast<HRESULT>(0xC00E005E);
constexpr HRESULT MQ_ERROR_SYMM_KEY_BUFFER_TOO_SMALL = static_cast<HRESULT>(0xC00E0061);
constexpr HRESULT MQ_ERROR_SIGNATURE_BUFFER_TOO_SMALL = static_cast<HRESULT>(0xC00E0062);
constexpr HRESULT MQ_ERROR_PROV_NAME_BUFFER_TOO_SMALL = static_cast<HRESULT>(0xC00E0063);
constexpr HRESULT MQ_ERROR_REMOTE_MACHINE_NOT_AVAILABLE = static_cast<HRESULT>(0xC00E0069);
constexpr HRESULT MQ_ERROR_MESSAGE_NOT_FOUND = static_cast<HRESULT>(0xC00E0088);

// --- Transactions ---

// A unit of work over any number of queues, from MQBeginTransaction. Sends
// under it stay invisible and receives under it stay held until Commit;
// Abort undoes both, putting received messages back in their place. After
// Commit or Abort it is over: using it again answers
// MQ_ERROR_TRANSACTION_SEQUENCE. The owner ends its life with Release, which
// undoes what was not committed. Functions given a pointer that is no live
// transaction of the service answer MQ_ERROR_INVALID_HANDLE.
class ITransaction {
 public:
  // Makes the sends visible and the receives final; MQ_OK.
  virtual HRESULT Commit() = 0;
  // Undoes the sends and puts the received messages back; MQ_OK.
  virtual HRESULT Abort() = 0;
  // Frees the transaction, aborting it when it is not over; returns the
  // references left, 0.
  virtual std::uint32_t Release() = 0;

 protected:
  virtual ~ITransaction() = default;
};

// --- Functions ---

// The service's shared object exports these; the rest of it stays inside.
#pragma GCC visibility push(default)
extern "C" {

// Starts a search of the queues of the machine that meet `restriction` (only
// PROPID_Q_LABEL with MQ_RELATION_EQUAL; none: every queue), in creation
// order, returning the `columns` of each; the queues are those of the moment
// of the call. MQ_ERROR_INVALID_PROPERTY for any other restriction or column.
HRESULT MQLocateBegin(const MQRestriction* restriction, const MQColumnSet* columns, MQLocateHandle* locate);
// Fills `values` with as many whole rows as `*count` values hold and sets
// `*count` to the number of values filled: 0 when no row is left.
// MQ_ERROR_RESULT_BUFFER_TOO_SMALL when not even one row fits.
HRESULT MQLocateNext(MQLocateHandle locate, std::uint32_t* count, MQPropertyValue* values);
// Ends the search.
HRESULT MQLocateEnd(MQLocateHandle locate);

// Writes the format name of the queue with that instance into `formatName`
// (room for `*length` units, terminator included) and its length with the
// terminator into `*length`. MQ_ERROR_QUEUE_NOT_FOUND; MQ_ERROR_USER_BUFFER_TOO_SMALL
// with the length needed in `*length`.
HRESULT MQInstanceToFormatName(const char16_t* instance, char16_t* formatName, std::uint32_t* length);
// As MQInstanceToFormatName, for the queue with that path name.
// MQ_ERROR_ILLEGAL_QUEUE_PATHNAME for a path without a name after the
// computer; MQ_ERROR_MACHINE_NOT_FOUND for a computer other than ".".
HRESULT MQPathNameToFormatName(const char16_t* pathName, char16_t* formatName, std::uint32_t* length);

// Reads the queue properties PROPID_Q_* of the queue named by `formatName`.
// Texts are allocated by the service (ask for them with MQ_TYPE_EMPTY).
HRESULT MQGetQueueProperties(const char16_t* formatName, MQProperties* properties);

// Creates a queue from PROPID_Q_PATHNAME (required), PROPID_Q_LABEL (empty
// when absent) and PROPID_Q_TRANSACTION (not transactional when absent), and
// writes its format name as MQInstanceToFormatName does (a buffer that is too
// small is told with the queue created all the same). MQ_ERROR_QUEUE_EXISTS
// when the path name is taken. The queue takes any number of messages with
// bodies of up to 4 MiB.
HRESULT MQCreateQueue(const MQProperties* properties, char16_t* formatName, std::uint32_t* length);
// Deletes a queue and its messages. Handles still open on it answer
// MQ_ERROR_QUEUE_DELETED from then on.
HRESULT MQDeleteQueue(const char16_t* formatName);

// Opens a queue for MQ_SEND_ACCESS or MQ_RECEIVE_ACCESS (receiving, peeking
// and cursors), share mode MQ_DENY_NONE; MQ_ERROR for another access or share
// mode. A call the handle's access does not allow answers
// MQ_ERROR_ACCESS_DENIED. MQ_ERROR_QUEUE_NOT_FOUND; MQ_ERROR_ILLEGAL_FORMATNAME
// for text that is no format name. The calls on one handle run one at a
// time: a receive that waits holds back the others on the same handle.
HRESULT MQOpenQueue(const char16_t* formatName, std::uint32_t access, std::uint32_t shareMode, MQQueueHandle* queue);
// Closes a queue handle and its cursors. MQ_ERROR_INVALID_HANDLE for a handle
// that is not open (a second close among them).
HRESULT MQCloseQueue(MQQueueHandle queue);

// Sends a message: PROPID_M_BODY, PROPID_M_LABEL, PROPID_M_DELIVERY,
// PROPID_M_PRIORITY (the queue's default, 3, when absent), and the two time
// limits (the message expires at the earlier one). `transaction` null sends
// at once; a transactional queue takes sends only under a transaction and
// another queue only without one (MQ_ERROR_TRANSACTION_USAGE).
// MQ_ERROR_ILLEGAL_PROPERTY_SIZE for a body longer than the queue takes;
// MQ_ERROR_QUEUE_NOT_AVAILABLE when the queue holds as many messages as it
// may (a limit set from outside, with the store's control tool).
HRESULT MQSendMessage(MQQueueHandle queue, const MQProperties* properties, ITransaction* transaction);
// Receives (MQ_ACTION_RECEIVE) or peeks (MQ_ACTION_PEEK_CURRENT,
// MQ_ACTION_PEEK_NEXT) a message, waiting up to `timeoutMs` (INFINITE: without
// limit) for one. Without a cursor: the first message. With one: peek current
// reads the message under the cursor (the first one while the cursor stands
// before the first message), peek next the one after it, and both move the
// cursor there; receive removes exactly the message under the cursor (the
// first one while it stands before the first) and leaves the cursor where it
// was, so that a peek next reads the message after the removed one. A
// receive under `transaction` is held until commit; peeks take no part in it.
// Properties filled: PROPID_M_BODY (into the caller's vector), PROPID_M_BODY_SIZE,
// PROPID_M_LABEL (allocated), PROPID_M_PRIORITY, PROPID_M_LOOKUPID.
// Results: MQ_ERROR_BUFFER_OVERFLOW when the body does not fit, with the real
// size in PROPID_M_BODY_SIZE and nothing removed; MQ_ERROR_IO_TIMEOUT when no
// message came, also for a peek next past the last message;
// MQ_ERROR_MESSAGE_ALREADY_RECEIVED when the message under the cursor is gone;
// MQ_ERROR_ILLEGAL_CURSOR_ACTION for a peek next without a cursor.
// A call that fails never moves the cursor.
HRESULT MQReceiveMessage(MQQueueHandle queue, std::uint32_t timeoutMs, std::uint32_t action, MQProperties* properties,
                         MQCursorHandle cursor, ITransaction* transaction);

// Removes (MQ_LOOKUP_RECEIVE_CURRENT, the only action) the message whose
// PROPID_M_LOOKUPID is `lookupId`, filling the properties as MQReceiveMessage
// does; under `transaction` the removal is held until commit. It never waits.
// MQ_ERROR_MESSAGE_NOT_FOUND when no such message is there (any more);
// MQ_ERROR_BUFFER_OVERFLOW as MQReceiveMessage, with nothing removed;
// MQ_ERROR_ILLEGAL_CURSOR_ACTION for another action.
HRESULT MQReceiveMessageByLookupId(MQQueueHandle queue, std::uint64_t lookupId, std::uint32_t action,
                                   MQProperties* properties, ITransaction* transaction);

// Opens a cursor on a queue handle opened for receiving; it stands before the
// first message.
HRESULT MQCreateCursor(MQQueueHandle queue, MQCursorHandle* cursor);
// Closes a cursor. MQ_ERROR_INVALID_HANDLE for one that is not open.
HRESULT MQCloseCursor(MQCursorHandle cursor);

// Starts a transaction.
HRESULT MQBeginTransaction(ITransaction** transaction);

// Reads the management properties of `objectName` ("queue=" followed by a
// format name) on computer `machine` ("." or empty: this one). Texts are
// allocated by the service. MQ_ERROR for a queue the service does not know;
// MQ_ERROR_MACHINE_NOT_FOUND for another computer.
HRESULT MQMgmtGetInfo(const char16_t* machine, const char16_t* objectName, MQProperties* properties);

// Frees what the service allocated; null is ignored.
void MQFreeMemory(void* memory);

}  // extern "C"
#pragma GCC visibility pop
