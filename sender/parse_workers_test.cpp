#include "sender/parse_workers.h"

#include <gtest/gtest.h>

#include <list>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "foundation/text.h"
#include "sender/xml_message.h"

namespace nlx {
namespace {

// Builds a message whose type is the record's root element; a record "<oom/>"
// runs out of memory.
MessagePtr build(std::string& record, UntrustedXmlParser& parser) {
  if (record == "<oom/>") throw std::bad_alloc();
  return MessagePtr(new MessageImp(std::make_unique<CXMLMessage>(record, UnicodeString(), parser)));
}

std::vector<std::string> types(const ParseWorkers::Batch& batch) {
  std::vector<std::string> names;
  for (const MessagePtr& message : batch.messages) names.push_back(toUtf8String(message->body().type()));
  return names;
}

// Batches come back in the order they were handed over, however the helpers
// share them out.
TEST(ParseWorkersTest, BatchesComeBackInOrder) {
  ParseWorkers workers(3, build);
  const int batches = 200;
  for (int b = 0; b < batches; ++b) {
    std::vector<std::string> records;
    for (int r = 0; r < 5; ++r) records.push_back("<m" + std::to_string(b * 5 + r) + "/>");
    workers.submit(std::move(records));
  }
  EXPECT_EQ(workers.recordCount(), 1000u);
  int next = 0;
  while (next < batches * 5) {
    ParseWorkers::Batch batch;
    ASSERT_TRUE(workers.takeOldest(batch, 10000));
    ASSERT_FALSE(batch.failure);
    for (const std::string& type : types(batch)) EXPECT_EQ(type, "M" + std::to_string(next++));
  }
  EXPECT_EQ(workers.batchCount(), 0u);
  EXPECT_EQ(workers.recordCount(), 0u);
  ParseWorkers::Batch none;
  EXPECT_FALSE(workers.takeOldest(none, 0));
}

// A failure keeps the messages built before it and stops its batch there;
// the helper goes on with the next batch.
TEST(ParseWorkersTest, AFailureEndsItsBatchOnly) {
  ParseWorkers workers(1, build);
  workers.submit({"<a/>", "<oom/>", "<b/>"});
  workers.submit({"<c/>"});
  ParseWorkers::Batch first, second;
  ASSERT_TRUE(workers.takeOldest(first, 10000));
  EXPECT_EQ(types(first), std::vector<std::string>{"A"});
  EXPECT_THROW(std::rethrow_exception(first.failure), std::bad_alloc);
  ASSERT_TRUE(workers.takeOldest(second, 10000));
  EXPECT_EQ(types(second), std::vector<std::string>{"C"});
  EXPECT_FALSE(second.failure);
}

// Messages handed back with a batch are let go of on a helper: the thread
// that built them, when there is one helper.
TEST(ParseWorkersTest, SpentMessagesAreReleasedOnTheHelper) {
  struct Body : MessageBody {
    explicit Body(std::thread::id* released) : MessageBody(UnicodeString(u"T")), released_(released) {}
    ~Body() override { *released_ = std::this_thread::get_id(); }
    void toString(UnicodeString&) const override {}
    std::thread::id* released_;
  };
  std::thread::id built, released;
  ParseWorkers workers(1, [&](std::string&, UntrustedXmlParser&) {
    built = std::this_thread::get_id();
    return MessagePtr(new MessageImp(std::make_unique<Body>(&released)));
  });
  workers.submit({"<a/>"});
  ParseWorkers::Batch first;
  ASSERT_TRUE(workers.takeOldest(first, 10000));
  std::list<MessagePtr> spent(first.messages.begin(), first.messages.end());
  first.messages.clear();
  workers.submit({"<b/>"}, std::move(spent));
  ParseWorkers::Batch second;
  ASSERT_TRUE(workers.takeOldest(second, 10000));
  EXPECT_EQ(released, built);
  EXPECT_NE(released, std::this_thread::get_id());
}

}  // namespace
}  // namespace nlx
