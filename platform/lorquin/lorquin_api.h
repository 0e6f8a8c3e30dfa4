#ifndef NLX_PLATFORM_LORQUIN_LORQUIN_API_H
#define NLX_PLATFORM_LORQUIN_LORQUIN_API_H
/* The LorquinMQ client library as its callers see it: the 21 entry points
   (their exported names and pointer types, for callers that load the library
   at run time), the records they exchange, and the numbers of options,
   completion codes, reasons, administration commands and selectors.

   Conventions of every entry point:
   - Handles, selectors, options, lengths, completion codes and reasons are
     signed 32-bit integers.
   - Every call ends by setting *completionCode (LQ_CC_OK, LQ_CC_WARNING or
     LQ_CC_FAILED) and *reason (LQ_RC_NONE when the call succeeded). A call
     given a null completion code or reason pointer does nothing.
   - Names in records are fixed fields of LQ_NAME_LENGTH bytes, padded with
     blanks or NULs; they need no terminator.
   - No call lets an exception out or ends the process: a queue store that
     cannot be used answers LQ_CC_FAILED with LQ_RC_RESOURCE_PROBLEM. */

#include <stdint.h>

#ifdef __cplusplus
#define LQ_STATIC_ASSERT(condition, text) static_assert(condition, text)
#else
#define LQ_STATIC_ASSERT(condition, text) _Static_assert(condition, text)
#endif

/* ---- Completion codes ---- */
#define LQ_CC_OK 0
#define LQ_CC_WARNING 1 /* done, with a reason worth knowing */
#define LQ_CC_FAILED 2  /* nothing was done */

/* ---- Reasons ---- */
#define LQ_RC_NONE 0
#define LQ_RC_WORK_BACKED_OUT 2003
#define LQ_RC_BUFFER_NOT_VALID 2004        /* a null buffer with a length above 0 */
#define LQ_RC_BUFFER_LENGTH_NOT_VALID 2005 /* a negative buffer length */
#define LQ_RC_DATA_LENGTH_NOT_VALID 2010   /* a negative data length */
#define LQ_RC_EXPIRY_NOT_VALID 2013        /* expiry 0 or below -1 */
#define LQ_RC_CONNECTION_NOT_VALID 2018    /* no such connection handle */
#define LQ_RC_OBJECT_HANDLE_NOT_VALID 2019 /* no such object handle on the connection */
#define LQ_RC_MESSAGE_DESCRIPTOR_NOT_VALID 2026
#define LQ_RC_TOO_BIG_FOR_QUEUE 2030   /* body longer than the queue's maximum message length */
#define LQ_RC_TOO_BIG_FOR_MANAGER 2031 /* body longer than the manager's maximum message length */
#define LQ_RC_NO_MSG_AVAILABLE 2033
#define LQ_RC_NO_MSG_UNDER_CURSOR 2034
#define LQ_RC_NOT_OPEN_FOR_BROWSE 2036
#define LQ_RC_NOT_OPEN_FOR_INPUT 2037
#define LQ_RC_NOT_OPEN_FOR_OUTPUT 2039
#define LQ_RC_OBJECT_TYPE_NOT_VALID 2043
#define LQ_RC_OBJECT_DESCRIPTOR_NOT_VALID 2044
#define LQ_RC_OPTIONS_NOT_VALID 2046    /* unknown option bits, a bad option combination or options record */
#define LQ_RC_PERSISTENCE_NOT_VALID 2047
#define LQ_RC_PRIORITY_EXCEEDS_MAXIMUM 2049 /* warning: the message was put with LQ_PRIORITY_MAXIMUM */
#define LQ_RC_PRIORITY_NOT_VALID 2050   /* below LQ_PRIORITY_QUEUE_DEFAULT */
#define LQ_RC_QUEUE_DELETED 2052        /* the queue went away while it was open */
#define LQ_RC_QUEUE_FULL 2053
#define LQ_RC_QUEUE_NOT_EMPTY 2055
#define LQ_RC_MANAGER_NAME_NOT_VALID 2058
#define LQ_RC_MANAGER_NOT_AVAILABLE 2059 /* the manager is stopped */
#define LQ_RC_OUT_OF_MEMORY 2071
#define LQ_RC_TRUNCATED_MSG_ACCEPTED 2079 /* warning: the message was taken, cut to the buffer */
#define LQ_RC_TRUNCATED_MSG_FAILED 2080   /* the body does not fit; nothing was taken */
#define LQ_RC_UNKNOWN_OBJECT_NAME 2085
#define LQ_RC_WAIT_INTERVAL_NOT_VALID 2090
#define LQ_RC_RESOURCE_PROBLEM 2102     /* the queue store cannot be used */
#define LQ_RC_UNIT_OF_WORK_IN_PROGRESS 2128
/* Administration bags. */
#define LQ_RC_BAG_HANDLE_NOT_VALID 2301
#define LQ_RC_SELECTOR_NOT_VALID 2302   /* a selector that callers may not add (the negative ones) */
#define LQ_RC_ITEM_NOT_PRESENT 2303     /* no item of that selector at that index */
#define LQ_RC_ITEM_WRONG_TYPE 2304      /* the item holds another type than asked */
#define LQ_RC_INDEX_NOT_VALID 2305      /* a negative index */
#define LQ_RC_STRING_LENGTH_NOT_VALID 2306
#define LQ_RC_STRING_TRUNCATED 2307     /* warning: the string was cut to the buffer */
#define LQ_RC_BAG_NOT_DELETABLE 2308    /* a nested bag belongs to the bag that holds it */
#define LQ_RC_COMMAND_NOT_VALID 2309
#define LQ_RC_COMMAND_SERVER_NOT_AVAILABLE 2322
#define LQ_RC_COMMAND_FAILED 3008 /* the command server's own code and reason are in the response */
/* The command server's own reasons, found in a response after LQ_RC_COMMAND_FAILED
   (besides LQ_RC_UNKNOWN_OBJECT_NAME and LQ_RC_QUEUE_NOT_EMPTY). */
#define LQ_RC_CMD_OBJECT_EXISTS 3101
#define LQ_RC_CMD_PARAMETER_MISSING 3102
#define LQ_RC_CMD_VALUE_NOT_VALID 3103
#define LQ_RC_CMD_SELECTOR_NOT_VALID 3104 /* an item or inquiry the command does not know */

/* ---- Sizes and fixed texts ---- */
#define LQ_NAME_LENGTH 48 /* queue and manager names */
#define LQ_FORMAT_LENGTH 8
#define LQ_ID_LENGTH 24 /* message and correlation ids */
#define LQ_TOKEN_LENGTH 16
#define LQ_DATE_LENGTH 12 /* "YYYY-MM-DD" and two blanks */
#define LQ_TIME_LENGTH 8  /* "HH.MM.SS" */
#define LQ_FORMAT_STRING "LQTEXT  " /* the body is text */
#define LQ_FORMAT_NONE "        "
#define LQ_DEFAULT_DYNAMIC_QUEUE_NAME "LQ.DYNAMIC.*"
#define LQ_BLANK ' '

/* ---- Connect options ---- */
#define LQ_CONNECT_OPTIONS_TAG "LQCN"
#define LQ_CONNECT_OPTIONS_VERSION_1 1
#define LQ_CONNECT_OPTIONS_VERSION_4 4 /* the current version; 1 to 4 are read alike */
#define LQ_CONNECT_STANDARD 0
#define LQ_CONNECT_HANDLE_UNSHARED 32 /* the handle serves one thread at a time (the library's only mode) */

typedef struct lq_connect_options {
  char tag[4]; /* LQ_CONNECT_OPTIONS_TAG */
  int32_t version;
  int32_t options;
  int32_t reserved[5];
} lq_connect_options;
LQ_STATIC_ASSERT(sizeof(lq_connect_options) == 32, "connect options are 32 bytes");

/* ---- Object descriptor ---- */
#define LQ_OBJECT_DESCRIPTOR_TAG "LQOB"
#define LQ_OBJECT_DESCRIPTOR_VERSION_1 1
#define LQ_OBJECT_QUEUE 1

typedef struct lq_object_descriptor {
  char tag[4]; /* LQ_OBJECT_DESCRIPTOR_TAG */
  int32_t version;
  int32_t objectType; /* LQ_OBJECT_QUEUE */
  char objectName[LQ_NAME_LENGTH];
  char managerName[LQ_NAME_LENGTH]; /* blank or the connected manager */
  char dynamicQueueName[LQ_NAME_LENGTH];
  char reserved[188];
} lq_object_descriptor;
LQ_STATIC_ASSERT(sizeof(lq_object_descriptor) == 344, "the object descriptor is 344 bytes");

/* ---- Message descriptor ---- */
#define LQ_MESSAGE_DESCRIPTOR_TAG "LQMS"
#define LQ_MESSAGE_DESCRIPTOR_VERSION_1 1 /* ends before the group fields */
#define LQ_MESSAGE_DESCRIPTOR_VERSION_2 2
#define LQ_REPORT_NONE 0
#define LQ_MESSAGE_TYPE_DATAGRAM 8
#define LQ_EXPIRY_UNLIMITED -1 /* otherwise tenths of a second, above 0 */
#define LQ_FEEDBACK_NONE 0
#define LQ_ENCODING_NATIVE 546
#define LQ_CODED_CHARSET_MANAGER 0
#define LQ_PRIORITY_QUEUE_DEFAULT -1
#define LQ_PRIORITY_MAXIMUM 9
#define LQ_PERSISTENCE_NONE 0
#define LQ_PERSISTENCE_PERSISTENT 1
#define LQ_PERSISTENCE_QUEUE_DEFAULT 2
#define LQ_GROUP_SEQUENCE_FIRST 1
#define LQ_GROUP_FLAGS_NONE 0
#define LQ_WHOLE_LENGTH_UNDEFINED -1

/* On put the library reads priority, expiry, persistence and format and
   writes the new message id; on get it writes message id, priority,
   persistence, the expiry left and the format, and leaves the rest alone. */
typedef struct lq_message_descriptor {
  char tag[4]; /* LQ_MESSAGE_DESCRIPTOR_TAG */
  int32_t version;
  int32_t report;
  int32_t messageType;
  int32_t expiry; /* tenths of a second, or LQ_EXPIRY_UNLIMITED */
  int32_t feedback;
  int32_t encoding;
  int32_t codedCharset;
  char format[LQ_FORMAT_LENGTH];
  int32_t priority; /* 0 to LQ_PRIORITY_MAXIMUM, or LQ_PRIORITY_QUEUE_DEFAULT */
  int32_t persistence;
  unsigned char messageId[LQ_ID_LENGTH];
  unsigned char correlationId[LQ_ID_LENGTH];
  char reserved[252];
  /* Version 2 on. Messages are never split: the library ignores these. */
  int32_t groupSequence;
  int32_t groupOffset;
  int32_t groupFlags;
  int32_t wholeLength;
} lq_message_descriptor;
LQ_STATIC_ASSERT(sizeof(lq_message_descriptor) == 364, "the message descriptor is 364 bytes");

/* ---- Put options ---- */
#define LQ_PUT_OPTIONS_TAG "LQPT"
#define LQ_PUT_OPTIONS_VERSION_1 1
#define LQ_PUT_NONE 0
#define LQ_PUT_SYNCPOINT 2 /* the put belongs to the connection's unit of work */
#define LQ_PUT_TIMEOUT_NONE -1

typedef struct lq_put_options {
  char tag[4]; /* LQ_PUT_OPTIONS_TAG */
  int32_t version;
  int32_t options;
  int32_t timeout; /* not used */
  int32_t reserved[4];
} lq_put_options;
LQ_STATIC_ASSERT(sizeof(lq_put_options) == 32, "put options are 32 bytes");

/* ---- Open and close options ---- */
#define LQ_OPEN_INPUT_SHARED 2
#define LQ_OPEN_BROWSE 8
#define LQ_OPEN_OUTPUT 16
#define LQ_OPEN_FAIL_IF_QUIESCING 8192
#define LQ_CLOSE_NONE 0

/* ---- Get options ---- */
#define LQ_GET_OPTIONS_TAG "LQGT"
#define LQ_GET_OPTIONS_VERSION_1 1 /* ends before the match options */
#define LQ_GET_OPTIONS_VERSION_2 2
#define LQ_GET_NONE 0
#define LQ_GET_WAIT 1                  /* wait up to waitInterval milliseconds */
#define LQ_GET_SYNCPOINT 2             /* the get belongs to the connection's unit of work */
#define LQ_GET_BROWSE_FIRST 16         /* copy the first message; the cursor stands on it */
#define LQ_GET_BROWSE_NEXT 32          /* copy the message after the cursor (the first without one) */
#define LQ_GET_ACCEPT_TRUNCATED 64     /* a body longer than the buffer is cut, not refused */
#define LQ_GET_MESSAGE_UNDER_CURSOR 256 /* take the message the browse cursor stands on */
#define LQ_WAIT_UNLIMITED -1
#define LQ_MATCH_NONE 0
#define LQ_RETURNED_LENGTH_UNSET -1

typedef struct lq_get_options {
  char tag[4]; /* LQ_GET_OPTIONS_TAG */
  int32_t version;
  int32_t options;
  int32_t waitInterval; /* milliseconds, or LQ_WAIT_UNLIMITED */
  char reserved1[8];
  char resolvedQueueName[LQ_NAME_LENGTH]; /* written: the queue read */
  /* Version 2 on. */
  int32_t matchOptions; /* LQ_MATCH_NONE: the library matches nothing else */
  char groupStatus;
  char segmentStatus;
  char segmentation;
  char reserved2;
  unsigned char messageToken[LQ_TOKEN_LENGTH];
  int32_t returnedLength; /* written: the bytes placed in the buffer */
} lq_get_options;
LQ_STATIC_ASSERT(sizeof(lq_get_options) == 100, "the get options are 100 bytes");

/* ---- Administration bags and commands ---- */
#define LQ_BAG_STANDARD 0
#define LQ_BAG_ADMIN 1
#define LQ_BAG_NONE -2      /* no options bag for execute */
#define LQ_QUEUE_DEFAULT 0  /* execute: the default administration and response queues */
#define LQ_STRING_TO_NUL -1 /* add string: the text runs to its terminating NUL */

#define LQ_CMD_CREATE_LOCAL_QUEUE 11
#define LQ_CMD_DELETE_QUEUE 12
#define LQ_CMD_INQUIRE_QUEUE 13

/* Integer selectors. */
#define LQ_SEL_CURRENT_DEPTH 3
#define LQ_SEL_DEFAULT_PERSISTENCE 5
#define LQ_SEL_MAX_MESSAGE_LENGTH 13
#define LQ_SEL_MAX_DEPTH 15
#define LQ_SEL_QUEUE_TYPE 20 /* LQ_QUEUE_TYPE_LOCAL */
#define LQ_SEL_PURGE 1007    /* delete: LQ_PURGE_YES removes the messages too */
/* String selectors. */
#define LQ_SEL_CREATION_DATE 2004
#define LQ_SEL_CREATION_TIME 2005
#define LQ_SEL_QUEUE_NAME 2016
#define LQ_SEL_REMOTE_MANAGER_NAME 2017
#define LQ_SEL_ALTERATION_DATE 2027
#define LQ_SEL_ALTERATION_TIME 2028
#define LQ_SEL_ALTERNATE_NAME 2029
/* Nested bags of a response: one per queue, or one holding a failed command's code and reason. */
#define LQ_SEL_RESPONSE_GROUP 4001
/* Items the library writes into responses, never added by callers. */
#define LQ_SEL_COMPLETION_CODE -6
#define LQ_SEL_REASON -7

#define LQ_QUEUE_TYPE_LOCAL 1
#define LQ_PURGE_NO 0
#define LQ_PURGE_YES 1

/* ---- Entry points: exported names, in the order a binding resolves them ---- */
#define LQ_ENTRY_BACK_OUT "lqBackOut"
#define LQ_ENTRY_BEGIN "lqBegin"
#define LQ_ENTRY_CLOSE "lqClose"
#define LQ_ENTRY_COMMIT "lqCommit"
#define LQ_ENTRY_CONNECT "lqConnect"
#define LQ_ENTRY_CONNECT_WITH_OPTIONS "lqConnectWithOptions"
#define LQ_ENTRY_DISCONNECT "lqDisconnect"
#define LQ_ENTRY_GET "lqGet"
#define LQ_ENTRY_OPEN "lqOpen"
#define LQ_ENTRY_PUT "lqPut"
#define LQ_ENTRY_BAG_ADD_INQUIRY "lqBagAddInquiry"
#define LQ_ENTRY_BAG_ADD_INTEGER "lqBagAddInteger"
#define LQ_ENTRY_BAG_ADD_STRING "lqBagAddString"
#define LQ_ENTRY_BAG_COUNT_ITEMS "lqBagCountItems"
#define LQ_ENTRY_BAG_CREATE "lqBagCreate"
#define LQ_ENTRY_BAG_DELETE "lqBagDelete"
#define LQ_ENTRY_BAG_EXECUTE "lqBagExecute"
#define LQ_ENTRY_BAG_INQUIRE_BAG "lqBagInquireBag"
#define LQ_ENTRY_BAG_INQUIRE_INTEGER "lqBagInquireInteger"
#define LQ_ENTRY_BAG_INQUIRE_STRING "lqBagInquireString"
#define LQ_ENTRY_TRIM_BLANKS "lqTrimBlanks"

/* Backs out the connection's unit of work: its puts go, its gets come back. */
typedef void (*lq_back_out_fn)(int32_t connection, int32_t* completionCode, int32_t* reason);
/* Marks the start of a unit of work; LQ_RC_UNIT_OF_WORK_IN_PROGRESS while one is pending. */
typedef void (*lq_begin_fn)(int32_t connection, int32_t* completionCode, int32_t* reason);
/* Closes an open queue (LQ_CLOSE_NONE) and sets *object to 0. */
typedef void (*lq_close_fn)(int32_t connection, int32_t* object, int32_t options, int32_t* completionCode,
                            int32_t* reason);
/* Makes the connection's unit of work permanent. */
typedef void (*lq_commit_fn)(int32_t connection, int32_t* completionCode, int32_t* reason);
/* Connects to a manager (NUL-terminated, at most LQ_NAME_LENGTH bytes; blank or empty: the
   default manager), creating a manager named for the first time. */
typedef void (*lq_connect_fn)(const char* managerName, int32_t* connection, int32_t* completionCode,
                              int32_t* reason);
/* As lq_connect_fn, with connect options. */
typedef void (*lq_connect_with_options_fn)(const char* managerName, lq_connect_options* options,
                                           int32_t* connection, int32_t* completionCode, int32_t* reason);
/* Commits the unit of work, closes the connection's queues and sets *connection to 0. A
   connection whose process dies has its unit of work backed out instead. */
typedef void (*lq_disconnect_fn)(int32_t* connection, int32_t* completionCode, int32_t* reason);
/* Gets, browses or takes the message under the cursor into `buffer`; *dataLength is the body's
   real length, also when it did not fit. */
typedef void (*lq_get_fn)(int32_t connection, int32_t object, lq_message_descriptor* descriptor,
                          lq_get_options* options, int32_t bufferLength, void* buffer, int32_t* dataLength,
                          int32_t* completionCode, int32_t* reason);
/* Opens a queue with LQ_OPEN_* options. */
typedef void (*lq_open_fn)(int32_t connection, lq_object_descriptor* descriptor, int32_t options,
                           int32_t* object, int32_t* completionCode, int32_t* reason);
/* Puts `dataLength` bytes as one message. */
typedef void (*lq_put_fn)(int32_t connection, int32_t object, lq_message_descriptor* descriptor,
                          lq_put_options* options, int32_t dataLength, const void* data,
                          int32_t* completionCode, int32_t* reason);
/* Asks the command to answer attribute `selector` (inquire only). */
typedef void (*lq_bag_add_inquiry_fn)(int32_t bag, int32_t selector, int32_t* completionCode, int32_t* reason);
/* Appends an integer item. */
typedef void (*lq_bag_add_integer_fn)(int32_t bag, int32_t selector, int32_t value, int32_t* completionCode,
                                      int32_t* reason);
/* Appends a string item of `length` bytes (LQ_STRING_TO_NUL: up to the terminating NUL). */
typedef void (*lq_bag_add_string_fn)(int32_t bag, int32_t selector, int32_t length, const char* text,
                                     int32_t* completionCode, int32_t* reason);
/* The number of items of `selector` (inquiries not counted). */
typedef void (*lq_bag_count_items_fn)(int32_t bag, int32_t selector, int32_t* count, int32_t* completionCode,
                                      int32_t* reason);
/* Creates an empty bag (LQ_BAG_STANDARD or LQ_BAG_ADMIN). */
typedef void (*lq_bag_create_fn)(int32_t options, int32_t* bag, int32_t* completionCode, int32_t* reason);
/* Deletes a bag that the caller created, with its nested bags, and sets *bag to 0. */
typedef void (*lq_bag_delete_fn)(int32_t* bag, int32_t* completionCode, int32_t* reason);
/* Runs an LQ_CMD_* command of the request bag on the connection's manager; the response bag is
   emptied and then filled. */
typedef void (*lq_bag_execute_fn)(int32_t connection, int32_t command, int32_t optionsBag, int32_t requestBag,
                                  int32_t responseBag, int32_t adminQueue, int32_t responseQueue,
                                  int32_t* completionCode, int32_t* reason);
/* The handle of the nested bag item at `index` (from 0) among the items of `selector`. */
typedef void (*lq_bag_inquire_bag_fn)(int32_t bag, int32_t selector, int32_t index, int32_t* nestedBag,
                                      int32_t* completionCode, int32_t* reason);
/* The integer item at `index` among the items of `selector`. */
typedef void (*lq_bag_inquire_integer_fn)(int32_t bag, int32_t selector, int32_t index, int32_t* value,
                                          int32_t* completionCode, int32_t* reason);
/* Copies the string item at `index` into `buffer` (no terminator, cut to bufferLength with
   LQ_RC_STRING_TRUNCATED); *stringLength is its real length. `codedCharset` may be null. */
typedef void (*lq_bag_inquire_string_fn)(int32_t bag, int32_t selector, int32_t index, int32_t bufferLength,
                                         char* buffer, int32_t* stringLength, int32_t* codedCharset,
                                         int32_t* completionCode, int32_t* reason);
/* Copies the first `bufferLength` bytes of `buffer` (up to a NUL) without their trailing blanks
   into `trimmed`, NUL-terminated; `trimmed` may be `buffer` and needs bufferLength + 1 bytes. */
typedef void (*lq_trim_blanks_fn)(int32_t bufferLength, const char* buffer, char* trimmed,
                                  int32_t* completionCode, int32_t* reason);

#endif /* NLX_PLATFORM_LORQUIN_LORQUIN_API_H */
