/*
 * Maps failure codes of two queue products to a display text and to a QueueFailureClass of
 * category, severity and category text. Message-queuing results use one table whose rows carry
 * both text and class, found by a linear scan. Lorquin reasons use two tables: a text table sorted
 * by reason and searched by binary search, and a table of single reasons and inclusive ranges
 * scanned in order for the class. A code missing from the table consulted gets "Unknown error" as
 * text and a critical class of severity 4. Every returned string points at a static literal that
 * lives for the whole program.
 */
#include "access/mq/queue_errors.h"

#include <algorithm>
#include <iterator>

namespace nlx {

namespace {

// Both text lookups return this when a code has no row. A reason that has a class row but no text
// row, such as Lorquin 2225, therefore still gets this text.
const char16_t kUnknownError[] = u"Unknown error";

// One row per known message-queuing result, holding everything both msmqResultText and
// classifyMsmqResult return, so a single lookup serves both.
struct MsmqResultRow {
  // Stored signed: the table's hex literals have the top bit set, so the cast wraps them to
  // negative values equal to the int32_t a caller passes in.
  int32_t result;
  const char16_t* text;
  // Raw numbers matching the header's queuecategory constants (2 critical, 10 connection, 25
  // buffer size, and so on). 0xC00E001E keeps category 10 but has its own category text.
  int32_t category;
  const char16_t* categoryText;
  // 0 for the cursor, receive and IO timeout rows and 4 for the rest. Against the header's
  // threshold of 3, the rows at 0 fall below it and the rows at 4 fall above it.
  int32_t severity;
};

// Sorted by result as unsigned numbers, the order in which they are listed.
const MsmqResultRow kMsmqResults[] = {
    {static_cast<int32_t>(0xC00E0001U), u"Generic error", 2, u"MQ Critical Error", 4},
    {static_cast<int32_t>(0xC00E0002U), u"Invalid Property", 2, u"MQ Critical Error", 4},
    {static_cast<int32_t>(0xC00E0003U), u"Queue not found", 10, u"MQ Connection Failure", 4},
    {static_cast<int32_t>(0xC00E0005U), u"Queue already exists", 2, u"MQ Critical Error", 4},
    {static_cast<int32_t>(0xC00E0007U), u"Invalid handle", 60, u"MQ Cursor Error", 0},
    {static_cast<int32_t>(0xC00E0009U), u"Sharing violation", 10, u"MQ Connection Failure", 4},
    {static_cast<int32_t>(0xC00E000BU), u"Service not available", 10, u"MQ Connection Failure", 4},
    {static_cast<int32_t>(0xC00E000DU), u"Machine not found", 10, u"MQ Connection Failure", 4},
    {static_cast<int32_t>(0xC00E0011U), u"Illegal user", 20, u"MQ Insufficient Permissions", 4},
    {static_cast<int32_t>(0xC00E0013U), u"no DS", 10, u"MQ Connection Failure", 4},
    {static_cast<int32_t>(0xC00E0014U), u"Illegal queue path name", 2, u"MQ Critical Error", 4},
    {static_cast<int32_t>(0xC00E001AU), u"Buffer overflow", 30, u"MQ Send Error", 4},
    {static_cast<int32_t>(0xC00E001BU), u"IO timeout", 70, u"Informational", 0},
    {static_cast<int32_t>(0xC00E001CU), u"Illegal cursor action", 60, u"MQ Cursor Error", 0},
    {static_cast<int32_t>(0xC00E001DU), u"Message already received", 60, u"MQ Cursor Error", 0},
    {static_cast<int32_t>(0xC00E001EU), u"Illegal format name", 10, u"MQ Connection Failure - illegal formatname", 4},
    {static_cast<int32_t>(0xC00E0024U), u"Cannot impersonate client", 20, u"MQ Insufficient Permissions", 4},
    {static_cast<int32_t>(0xC00E0025U), u"Access denied", 20, u"MQ Insufficient Permissions", 4},
    {static_cast<int32_t>(0xC00E0026U), u"Privilege not held", 20, u"MQ Insufficient Permissions", 4},
    {static_cast<int32_t>(0xC00E0028U), u"User buffer too small", 25, u"MQ Buffer Size Error", 4},
    {static_cast<int32_t>(0xC00E002BU), u"Sender cert buffer too small", 25, u"MQ Buffer Size Error", 4},
    {static_cast<int32_t>(0xC00E002CU), u"Invalid certificate", 20, u"MQ Insufficient Permissions", 4},
    {static_cast<int32_t>(0xC00E002FU), u"No internal user cert", 20, u"MQ Insufficient Permissions", 4},
    {static_cast<int32_t>(0xC00E0037U), u"Cound not get account info", 20, u"MQ Insufficient Permissions", 4},
    {static_cast<int32_t>(0xC00E003BU), u"Illegal property size", 25, u"MQ Buffer Size Error", 4},
    {static_cast<int32_t>(0xC00E0046U), u"Result buffer too small", 25, u"MQ Buffer Size Error", 4},
    {static_cast<int32_t>(0xC00E004BU), u"Queue not available", 30, u"MQ Send Error", 4},
    {static_cast<int32_t>(0xC00E004CU), u"DTC connect error", 10, u"MQ Connection Failure", 4},
    {static_cast<int32_t>(0xC00E004EU), u"Transaction inport error", 50, u"MQ Transaction Error", 4},
    {static_cast<int32_t>(0xC00E0050U), u"Transaction usage error", 50, u"MQ Transaction Error", 4},
    {static_cast<int32_t>(0xC00E0051U), u"Transaction sequence error", 50, u"MQ Transaction Error", 4},
    {static_cast<int32_t>(0xC00E0056U), u"Stale handle", 40, u"MQ Receive Error", 0},
    {static_cast<int32_t>(0xC00E0058U), u"Transaction enlist", 50, u"MQ Transaction Error", 4},
    {static_cast<int32_t>(0xC00E005AU), u"Queue deleted", 30, u"MQ Send Error", 4},
    {static_cast<int32_t>(0xC00E005DU), u"Label too long", 25, u"MQ Buffer Size Error", 4},
    {static_cast<int32_t>(0xC00E005EU), u"Label buffer too small", 25, u"MQ Buffer Size Error", 4},
    {static_cast<int32_t>(0xC00E0061U), u"Symm key buffer too small", 25, u"MQ Buffer Size Error", 4},
    {static_cast<int32_t>(0xC00E0062U), u"Signature buffer too small", 25, u"MQ Buffer Size Error", 4},
    {static_cast<int32_t>(0xC00E0063U), u"Prov name buffer too small", 25, u"MQ Buffer Size Error", 4},
    {static_cast<int32_t>(0xC00E0069U), u"Remote machine not available", 10, u"MQ Connection Failure", 4},
};

// Scans the whole table, so it does not rely on the row order. It returns a pointer into the
// static table, or nullptr when no row matches, which both callers turn into their fallback.
// Example: 0xC00E0004 lies between the rows for 0003 and 0005, matches neither and gives nullptr.
const MsmqResultRow* findMsmqResult(int32_t result) {
  for (const MsmqResultRow& row : kMsmqResults) {
    // No result value appears twice in the table, so the first match is the only one.
    if (row.result == result) return &row;
  }
  return nullptr;
}

// Text-only row for a Lorquin reason. The class comes from a separate table, so a reason can have
// text but no class row (2162) or a class but no text row (2225).
struct LorquinReasonRow {
  int32_t reason;
  const char16_t* text;
};

// Sorted by reason.
const LorquinReasonRow kLorquinReasons[] = {
    {2002, u"Application already connected"},
    {2003, u"Work backed out"},
    {2004, u"Buffer parameter is not valid"},
    {2005, u"Buffer length parameter is not valid"},
    {2006, u"Characte attrbute is negative"},
    {2007, u"Characte attrbute is not valid"},
    {2008, u"Characte attrbute is too short"},
    {2009, u"Connection to queue manager has been lost"},
    {2010, u"Data length parameter is not valid"},
    {2011, u"Name of dynamic queue is not valid"},
    {2012, u"Call is not valid in this environment"},
    {2013, u"Expiry time is not valid"},
    {2014, u"Feedback code is not valid"},
    {2016, u"Calls are currently inhibited for the queue"},
    {2017, u"No more object handles available"},
    {2018, u"Connection handle is not valid"},
    {2019, u"Object handle is not valid"},
    {2021, u"Count of integer attributes is not valid"},
    {2022, u"Count of integer attributes is too small"},
    {2023, u"Integer attributes array is not valid"},
    {2024, u"Number of uncommitted message in current work exceeded the queue manager limit"},
    {2025, u"Maximum number of connections reached"},
    {2026, u"Message descriptor is not valid"},
    {2027, u"Reply-to queue name is blank in the message descriptor"},
    {2029, u"Message type in the message descriptor is not valid"},
    {2030, u"Message too big for queue"},
    {2031, u"Message too big for queue manager"},
    {2033, u"No message available"},
    {2034, u"No message under cursor"},
    {2035, u"User not authorized"},
    {2036, u"Queue not open for browse"},
    {2037, u"Queue not open for input"},
    {2038, u"Queue not open for inquire"},
    {2039, u"Queue not open for output"},
    {2040, u"Queue not open for set"},
    {2041, u"Object definition changed since it was opened"},
    {2042, u"Object already open with conflicting options"},
    {2043, u"Object type in the object descriptor is not valid"},
    {2044, u"Object descriptor is not valid"},
    {2045, u"Option not valid for object"},
    {2046, u"Option not valid for object"},
    {2047, u"Persistence value is not valid"},
    {2048, u"Queue doesn't support presistent messages"},
    {2049, u"Priority value exceeded maximum priority value supported by queue manager"},
    {2050, u"Priority value is not valid"},
    {2051, u"Put calls are currently inhibited for the queue"},
    {2052, u"Queue has been deleted"},
    {2053, u"Queue full"},
    {2055, u"Queue not empty"},
    {2056, u"No space avaliable for queue no disk"},
    {2057, u"Queue type is not valid"},
    {2058, u"Invalid queue manager name"},
    {2059, u"Queue manager not available"},
    {2061, u"Report options are not valid"},
    {2062, u"Second mark not allowed"},
    {2063, u"Security error"},
    {2065, u"Count of selectors is not valid"},
    {2066, u"Count of selectors is too big"},
    {2067, u"Attribute selector is not valid"},
    {2068, u"Attribute selector does not apply to the object type"},
    {2069, u"Signal request already outstanding"},
    {2070, u"No message returned for the signal"},
    {2071, u"Insufficient main storage avaliable"},
    {2072, u"Sync point support not available"},
    {2075, u"Trigger control value is not valid"},
    {2076, u"Trigger depth value is not valid"},
    {2077, u"Trigger message priority is not valid"},
    {2078, u"Trigger type value is not valid"},
    {2079, u"Truncated message accepted"},
    {2080, u"Message too large to fit the supplied buffer"},
    {2082, u"Unknown alias base queue"},
    {2085, u"Unknown object name"},
    {2086, u"Unknown object queue manager"},
    {2087, u"Unknown remote queue manager"},
    {2090, u"Wait interval is not valid"},
    {2091, u"Transmission queue type is not valid"},
    {2092, u"Transmission queue usage is not valid"},
    {2093, u"Queue not open for passing all context"},
    {2094, u"Queue not open for passing identity context"},
    {2095, u"Queue not open for setting all context"},
    {2096, u"Queue not open for setting identity context"},
    {2097, u"Context handle is not valid"},
    {2098, u"Context not available"},
    {2099, u"Signal value is not valid"},
    {2100, u"Dynamic queue already exists"},
    {2101, u"Object damaged"},
    {2102, u"Insufficient system resources available"},
    {2103, u"Another queue manager already connected"},
    {2162, u"Queue namager stopping"},
};

// Maps an inclusive range of reasons to a class; a single reason is a range whose first equals its
// last.
struct LorquinClassRow {
  int32_t first;
  int32_t last;
  // Held by value, copied from one of the constexpr classes below into each row that uses it.
  QueueFailureClass failureClass;
};

// The informational and cursor classes carry severity 0 and the other seven carry 4. Categories
// come from queuecategory, so they share their numbering with the message-queuing table.
constexpr QueueFailureClass kLorquinInformational{queuecategory::INFORMATIONAL, 0, u"Informational"};
constexpr QueueFailureClass kLorquinTransaction{queuecategory::TRANSACTION, 4, u"Lorquin Transaction Error"};
constexpr QueueFailureClass kLorquinConnection{queuecategory::CONNECTION, 4, u"Lorquin Connection Failure"};
constexpr QueueFailureClass kLorquinReceive{queuecategory::RECEIVE, 4, u"Lorquin Receive Error"};
constexpr QueueFailureClass kLorquinBufferSize{queuecategory::BUFFER_SIZE, 4, u"Lorquin Buffer Size Error"};
constexpr QueueFailureClass kLorquinPermissions{queuecategory::PERMISSIONS, 4, u"Lorquin Insufficient Permissions"};
constexpr QueueFailureClass kLorquinSend{queuecategory::SEND, 4, u"Lorquin Send Error"};
constexpr QueueFailureClass kLorquinCursor{queuecategory::CURSOR, 0, u"Lorquin Cursor Error"};
// No row of kLorquinClasses uses this class; it serves only as the fallback of
// classifyLorquinReason for reasons that no range covers.
constexpr QueueFailureClass kLorquinCritical{queuecategory::CRITICAL, 4, u"Lorquin Critical Error"};

// Single reasons and ranges (first to last, both included).
const LorquinClassRow kLorquinClasses[] = {
    {2002, 2002, kLorquinInformational}, {2033, 2034, kLorquinInformational},
    {2049, 2049, kLorquinInformational}, {2079, 2079, kLorquinInformational},
    {2222, 2227, kLorquinInformational},

    {2003, 2003, kLorquinTransaction},   {2024, 2024, kLorquinTransaction},
    {2121, 2124, kLorquinTransaction},   {2128, 2128, kLorquinTransaction},
    {2134, 2134, kLorquinTransaction},

    {2009, 2009, kLorquinConnection},    {2018, 2018, kLorquinConnection},
    {2025, 2025, kLorquinConnection},    {2042, 2042, kLorquinConnection},
    {2059, 2059, kLorquinConnection},    {2100, 2100, kLorquinConnection},
    {2137, 2137, kLorquinConnection},

    {2016, 2016, kLorquinReceive},       {2036, 2037, kLorquinReceive},

    {2030, 2031, kLorquinBufferSize},    {2080, 2080, kLorquinBufferSize},
    {2218, 2218, kLorquinBufferSize},

    {2035, 2035, kLorquinPermissions},   {2063, 2063, kLorquinPermissions},

    {2039, 2039, kLorquinSend},          {2047, 2048, kLorquinSend},
    {2051, 2051, kLorquinSend},          {2053, 2053, kLorquinSend},
    {2082, 2082, kLorquinSend},          {2085, 2087, kLorquinSend},
    {2268, 2268, kLorquinSend},

    {2246, 2246, kLorquinCursor},
};

}  // namespace

// Shares findMsmqResult with the classifier, so a result has its own text exactly when it has its
// own class.
const char16_t* msmqResultText(int32_t result) {
  const MsmqResultRow* row = findMsmqResult(result);
  // Returns a pointer to a static literal in either case; callers must not free or modify it.
  return row != nullptr ? row->text : kUnknownError;
}

QueueFailureClass classifyMsmqResult(int32_t result) {
  const MsmqResultRow* row = findMsmqResult(result);
  // The fallback equals the table's "Generic error" row (category 2, severity 4, "MQ Critical
  // Error"). An unknown result such as 0 is therefore classed like 0xC00E0001.
  if (row == nullptr) return {queuecategory::CRITICAL, 4, u"MQ Critical Error"};
  // The row stores categoryText before severity, while QueueFailureClass puts severity before
  // categoryText, so the fields are reordered here.
  return {row->category, row->severity, row->categoryText};
}

// Binary search over kLorquinReasons, which must stay sorted ascending by reason. A row out of
// order can be missed and its reason reported as unknown.
const char16_t* lorquinReasonText(int32_t reason) {
  const auto* end = std::end(kLorquinReasons);
  // lower_bound yields the first row whose reason is not less than the one sought. Example: 2015
  // lands on the 2016 row, and 2163 lies past the last row (2162), so it lands on end.
  const auto* row = std::lower_bound(std::begin(kLorquinReasons), end, reason,
                                     [](const LorquinReasonRow& r, int32_t value) { return r.reason < value; });
  // Both checks are needed. Reaching end means the reason exceeds every row, and a different
  // reason means it falls into a gap. Either case gives kUnknownError, as 2015 does against the
  // 2016 row.
  return row != end && row->reason == reason ? row->text : kUnknownError;
}

// Returns the first row in table order whose inclusive range holds the reason, so where ranges
// overlapped the earlier row would win. Example: 2123 falls in 2121..2124 and is a transaction
// error even though it has no text row; 2162 matches no row and is critical.
QueueFailureClass classifyLorquinReason(int32_t reason) {
  for (const LorquinClassRow& row : kLorquinClasses) {
    if (reason >= row.first && reason <= row.last) return row.failureClass;
  }
  return kLorquinCritical;
}

}  // namespace nlx
