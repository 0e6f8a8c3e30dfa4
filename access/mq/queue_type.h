#pragma once
// The process-wide queue type, which chooses the queue product: "msmq"
// (compared exactly) selects the message-queuing service, every other value
// the other product. It holds "msmq" until a writer replaces it.

#include <unicode/unistr.h>

namespace nlx {

void setQueueType(const icu::UnicodeString& type);
icu::UnicodeString queueType();

}  // namespace nlx
