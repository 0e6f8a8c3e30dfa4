#pragma once
// The status report of one queue (mirtaq -s): plain text, one line per item,
// a label padded to a fixed column, "= " and the value. Failures end up in
// the text, and the builders set `failed` when the text states one (they
// never clear it); they throw nothing of their own (a failure to load the
// client library passes through). A value that could not be read is never
// shown: a line that says so stands in place of its line.

#include <unicode/unistr.h>

namespace nlx::mirtaq {

using icu::UnicodeString;

// The report for the process-wide queue type.
UnicodeString queueStatus(const UnicodeString& name, const UnicodeString& manager, bool& failed);
// From the queue's properties and management information; `manager` is not used.
UnicodeString msmqQueueStatus(const UnicodeString& name, const UnicodeString& manager, bool& failed);
// From an inquiry through the administration interface; an empty `manager`
// is the default queue manager.
UnicodeString lorquinQueueStatus(const UnicodeString& name, const UnicodeString& manager, bool& failed);

}  // namespace nlx::mirtaq
