/*
 * Tests the precedence rules of setResult, finishing on the fall from two references to one and
 * again after resetForRetry, and that dereferencing an empty MessagePtr throws.
 */
#include "sender/message.h"

#include <gtest/gtest.h>

namespace nlx {
namespace {

class TextBody : public MessageBody {
 public:
  TextBody() : MessageBody(UnicodeString(u"T")) {}
  void toString(UnicodeString& out) const override { out = UnicodeString(u"body"); }
};

MessageImp* newMessage() { return new MessageImp(std::make_unique<TextBody>()); }

TEST(MessageImpTest, ResultRules) {
  struct Case {
    int32_t current;
    int32_t next;
    int32_t expected;
  };
  const Case cases[] = {
      {6, 0, 6}, {4, 1, 4}, {4, 3, 3}, {4, 4, 4}, {4, 6, 6}, {0, 5, 5}, {1, 0, 0},
      {2, 4, 4}, {3, 0, 3}, {5, 4, 5}, {9, 0, 9}, {0, 9, 9},
  };
  for (const Case& c : cases) {
    MessagePtr message(newMessage());
    // The first set always takes, since a new message starts at 2, which is below 3.
    message->setResult(c.current, UnicodeString(u"first"));
    message->setResult(c.next, UnicodeString(u"second"));
    EXPECT_EQ(message->getResult(), c.expected) << c.current << " <- " << c.next;
    // The text is the second only when that call took; a current result of 3 or more other than 4
    // refuses an equal new one, so a matching result alone does not prove it took.
    const bool took = c.expected == c.next && !(c.current == c.next && c.current >= 3 && c.current != 4);
    EXPECT_EQ(message->getResultText(), UnicodeString(took ? u"second" : u"first")) << c.current << " <- " << c.next;
  }
}

TEST(MessageImpTest, CompletionOnTheFallFromTwoToOne) {
  MessagePtr pending(newMessage());
  EXPECT_FALSE(pending->isComplete());
  {
    MessagePtr queued = pending;
    MessagePtr second = pending;  // 3 references
    second.release();             // 3 -> 2: not finished
    EXPECT_FALSE(pending->isComplete());
  }  // 2 -> 1
  // Dropping queued finds the count at 2 and finishes the message.
  EXPECT_TRUE(pending->isComplete());
  EXPECT_TRUE(pending->isComplete());  // testing leaves it finished

  pending->setResult(result::RETRY, UnicodeString());
  pending->resetForRetry();
  EXPECT_FALSE(pending->isComplete());
  EXPECT_EQ(pending->getResult(), result::UNHANDLED);
  { MessagePtr again = pending; }
  EXPECT_TRUE(pending->isComplete());
  pending->waitComplete();  // returns at once
}

TEST(CountedPointerTest, EmptyDereferenceThrows) {
  MessagePtr empty;
  EXPECT_THROW(empty->getResult(), InvalidPointerError);
  try {
    *empty;
  } catch (const VendorError& e) {
    EXPECT_STREQ(e.what(), "Invalid pointer");
  }
}

}  // namespace
}  // namespace nlx
