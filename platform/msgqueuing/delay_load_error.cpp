/*
 * Stores the code beside the message that std::runtime_error keeps.
 */
#include "platform/msgqueuing/delay_load_error.h"

namespace nlx::msgqueuing {

DelayLoadError::DelayLoadError(std::uint32_t code, const std::string& what) : std::runtime_error(what), code_(code) {}

}  // namespace nlx::msgqueuing
