#pragma once
// The manager's command server: creates, deletes and inquires local queues
// as the items of a request bag say, and answers with the items of a response.
// A command that fails answers LQ_RC_COMMAND_FAILED, and its response holds
// one nested bag (LQ_SEL_RESPONSE_GROUP) with the command server's own
// completion code and reason (LQ_SEL_COMPLETION_CODE, LQ_SEL_REASON).

#include <cstdint>
#include <vector>

#include "platform/lorquin/admin_bag.h"
#include "platform/lorquin/completion.h"
#include "platform/queuestore/queue_store.h"

namespace nlx::lorquin {

// Whether `command` is one of the LQ_CMD_* commands.
bool isCommand(int32_t command);

// Runs `command` with the items and inquiries of `request` on `store`; an
// inquiry answers one nested bag per queue with the attributes asked for
// (every attribute when none is asked for). Throws queuestore::StoreError.
Completion runCommand(queuestore::QueueStore& store, int32_t command, const Bag& request,
                      std::vector<BagItem>& response);

}  // namespace nlx::lorquin
