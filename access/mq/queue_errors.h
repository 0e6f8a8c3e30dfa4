#pragma once
// What a queue product's failure code means to the system: its text, and the
// category, severity and category text under which a queue object records it.
// Both products share one numbering of categories.

#include <cstdint>

namespace nlx {

namespace queuecategory {
inline constexpr int32_t CRITICAL = 2;
inline constexpr int32_t CONNECTION = 10;
inline constexpr int32_t PERMISSIONS = 20;
inline constexpr int32_t BUFFER_SIZE = 25;
inline constexpr int32_t SEND = 30;
inline constexpr int32_t RECEIVE = 40;
inline constexpr int32_t TRANSACTION = 50;
inline constexpr int32_t CURSOR = 60;
inline constexpr int32_t INFORMATIONAL = 70;
}  // namespace queuecategory

struct QueueFailureClass {
  int32_t category;
  // 0 to 4; a queue object throws at 3 or more.
  int32_t severity;
  const char16_t* categoryText;
};

// The message-queuing service's results (32-bit, failures negative).
// "Unknown error" for a result outside its table.
const char16_t* msmqResultText(int32_t result);
// Critical, severity 4, for a result outside the table.
QueueFailureClass classifyMsmqResult(int32_t result);

// The other product's reason codes. "Unknown error" for a reason outside
// its table.
const char16_t* lorquinReasonText(int32_t reason);
// Critical, severity 4, for a reason outside the table.
QueueFailureClass classifyLorquinReason(int32_t reason);

}  // namespace nlx
