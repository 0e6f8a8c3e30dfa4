#include "foundation/port/database_status.h"

#include <utility>

namespace nlx {

// Builds a failure status by moving in the message texts; a default-made status keeps code Ok and
// means success.
DatabaseStatus::DatabaseStatus(DatabaseStatusCode code, std::string message, int32_t nativeError,
                               std::string nativeMessage, std::string nativeDetail)
    : code_(code),
      message_(std::move(message)),
      nativeError_(nativeError),
      nativeMessage_(std::move(nativeMessage)),
      nativeDetail_(std::move(nativeDetail)) {}

}  // namespace nlx
