#pragma once
// The status report of one queue (mirtaq -s): plain text, one line per item,
// a label padded to a fixed column, "= " and the value. Failures end up in
// the text; the builders throw nothing of their own (a failure to load the
// client library passes through).

#include <unicode/unistr.h>

namespace nlx::mirtaq {

using icu::UnicodeString;

// The report for the process-wide queue type.
UnicodeString queueStatus(const UnicodeString& name, const UnicodeString& manager);
// From the queue's properties and management information; `manager` is not used.
UnicodeString msmqQueueStatus(const UnicodeString& name, const UnicodeString& manager);
// From an inquiry through the administration interface; an empty `manager`
// is the default queue manager.
UnicodeString lorquinQueueStatus(const UnicodeString& name, const UnicodeString& manager);

}  // namespace nlx::mirtaq
