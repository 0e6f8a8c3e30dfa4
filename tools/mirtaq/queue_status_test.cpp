/*
 * Checks that the status of a missing Message Queuing queue, looked up in an empty temporary queue
 * directory, is a single error line and sets the failure flag.
 */
#include "tools/mirtaq/queue_status.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "foundation/text.h"
#include "foundation/testing/temp_dir.h"

namespace nlx::mirtaq {
namespace {

TEST(QueueStatus, AMessageQueuingQueueThatIsNotThereIsOneShortLine) {
  testing::TempDir dir;
  ::setenv("NLX_QUEUE_DIR", dir.path().c_str(), 1);
  ::setenv("NLX_MSGQUEUING_LIBRARY", NLX_MSGQUEUING_LIBRARY, 1);
  // Starts false, since the builders only ever set it, so the check below shows this call set it.
  bool failed = false;
  EXPECT_EQ(toUtf8String(msmqQueueStatus(u"NOWHERE", u"ignored", failed)), "Invalid queue (c00e0003)");
  EXPECT_TRUE(failed);
  ::unsetenv("NLX_QUEUE_DIR");
}

}  // namespace
}  // namespace nlx::mirtaq
