/*
 * Checks two queue transport helpers: how a queue URI splits into a queue name and a manager, and
 * which priority each send kind maps to.
 */
#include "access/transports/queue_transport.h"

#include <gtest/gtest.h>

#include "foundation/text.h"

namespace nlx {
namespace {

TEST(QueueTransport, AddressOfAQueueUri) {
  const struct {
    const char16_t* uri;
    const char* name;
    const char* manager;
  } cases[] = {
      {u"mq://localhost/ORDERS?manager=QM1", "ORDERS", "QM1"},
      {u"mq://localhost/ORDERS[ALT]", "ORDERS[ALT]", ""},
      {u"msmq://localhost/ORDERS", "ORDERS", ""},
      // Trailing slashes go only with a manager.
      {u"msmq://localhost/ORDERS/", "ORDERS\\", ""},
      {u"msmq://localhost/ORDERS/?manager=QM1", "ORDERS", "QM1"},
      {u"msmq://localhost/private$/in", "private$\\in", ""},
  };
  // Each expectation streams the URI into its failure message, so a failing row names its own
  // case.
  for (const auto& c : cases) {
    const QueueAddress address = queueAddressOf(Uri(c.uri));
    // With msmq, a slash in the path becomes a backslash in the name, and a trailing one is kept
    // only when no manager is given.
    EXPECT_EQ(toUtf8String(address.name), c.name) << toUtf8String(c.uri);
    EXPECT_EQ(toUtf8String(address.manager), c.manager) << toUtf8String(c.uri);
  }
}

// Kinds 0, 1 and 3 map to 7, 6 and 1, while kind 2 and the unlisted kind 9 both give -1.
TEST(QueueTransport, PriorityOfTheSendKind) {
  EXPECT_EQ(queuePriorityOfKind(0), 7);
  EXPECT_EQ(queuePriorityOfKind(1), 6);
  EXPECT_EQ(queuePriorityOfKind(2), -1);
  EXPECT_EQ(queuePriorityOfKind(3), 1);
  EXPECT_EQ(queuePriorityOfKind(9), -1);
}

}  // namespace
}  // namespace nlx
