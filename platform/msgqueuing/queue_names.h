#pragma once
// The names by which callers know a queue. A path name is "COMPUTER\NAME";
// the computer part "." is this machine, the only one the service serves. A
// format name is "INSTANCE=" followed by the queue's instance id, so that a
// queue found by path and the same queue found in the directory have the
// same format name. The management side names a queue "queue=" followed by
// its format name.

#include <optional>
#include <string>
#include <string_view>

#include "platform/msgqueuing/msgqueuing.h"

namespace nlx::msgqueuing {

// The format name of the queue with instance id `instanceId`.
std::u16string formatNameOf(std::string_view instanceId);
// The instance id that a format name names; nothing when `formatName` is
// not a format name.
std::optional<std::string> instanceIdOf(std::string_view formatName);

// MQ_OK for a path name of this machine with a queue name;
// MQ_ERROR_ILLEGAL_QUEUE_PATHNAME without a computer part and a name after it;
// MQ_ERROR_MACHINE_NOT_FOUND for another computer.
HRESULT checkPathName(std::string_view pathName);
// Whether `machine` names this machine: ".", or empty.
bool isThisMachine(std::string_view machine);
// The format name in a management object name "queue=FORMAT"; nothing for
// any other object name.
std::optional<std::string_view> managedQueueFormatName(std::string_view objectName);

}  // namespace nlx::msgqueuing
