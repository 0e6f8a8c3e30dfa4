// Administration bags through the loaded library: items added, counted and
// read back by selector and index, nested bags, and the blank trimming of
// fixed-width names. Lengths and indexes come from callers and are never trusted.

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/lorquin/testing/lorquin_client.h"

namespace nlx::lorquin {
namespace {

using namespace nlx::lorquin::testing;

// Adds to the shared fixture a count helper that records any answer other than kOk as a test
// failure, so each test can compare counts directly.
class Bags : public LorquinFixture {
 protected:
  int32_t count(int32_t bag, int32_t selector) {
    // Starts at -1, so a call that never writes the count shows up as -1 as well as through the
    // failed answer.
    int32_t value = -1;
    Answer answer;
    lq_.countItems(bag, selector, &value, &answer.code, &answer.reason);
    EXPECT_EQ(answer, kOk);
    return value;
  }
};

TEST_F(Bags, ItemsAreFoundBySelectorAndIndexInTheOrderAdded) {
  int32_t b = bag();
  addString(b, LQ_SEL_QUEUE_NAME, "FIRST");
  addInteger(b, LQ_SEL_MAX_DEPTH, 10);
  addString(b, LQ_SEL_QUEUE_NAME, "SECOND");
  addInteger(b, LQ_SEL_MAX_DEPTH, -20);
  addInquiry(b, LQ_SEL_MAX_DEPTH);

  EXPECT_EQ(count(b, LQ_SEL_QUEUE_NAME), 2);
  EXPECT_EQ(count(b, LQ_SEL_MAX_DEPTH), 2);  // inquiries are not items
  EXPECT_EQ(count(b, LQ_SEL_CURRENT_DEPTH), 0);
  // The index counts only items of the given selector: index 1 of QUEUE_NAME is "SECOND", the
  // third item added overall.
  EXPECT_EQ(inquireString(b, LQ_SEL_QUEUE_NAME, 0), "FIRST");
  EXPECT_EQ(inquireString(b, LQ_SEL_QUEUE_NAME, 1), "SECOND");
  int32_t value = 0;
  // Index 1 of MAX_DEPTH is the fourth item added, and it keeps its sign.
  EXPECT_EQ(inquireInteger(b, LQ_SEL_MAX_DEPTH, 1, value), kOk);
  EXPECT_EQ(value, -20);

  // Each row names the lookup, the selector and index asked, and the answer expected. A negative
  // index has its own reason, while an index past the end reads as a missing item.
  const struct {
    const char* name;
    int32_t selector, index;
    Answer expected;
  } misses[] = {
      {"index past the end", LQ_SEL_MAX_DEPTH, 2, failed(LQ_RC_ITEM_NOT_PRESENT)},
      {"negative index", LQ_SEL_MAX_DEPTH, -1, failed(LQ_RC_INDEX_NOT_VALID)},
      {"absent selector", LQ_SEL_CURRENT_DEPTH, 0, failed(LQ_RC_ITEM_NOT_PRESENT)},
      {"a string asked as an integer", LQ_SEL_QUEUE_NAME, 0, failed(LQ_RC_ITEM_WRONG_TYPE)},
  };
  for (const auto& miss : misses) {
    // Preset before each miss, so the next check shows that a failed inquiry leaves the caller's
    // output as it was.
    value = 1234;
    EXPECT_EQ(inquireInteger(b, miss.selector, miss.index, value), miss.expected) << miss.name;
    EXPECT_EQ(value, 1234) << miss.name;
  }
  // An integer item asked for as a string is refused as well. The expected text is what the helper
  // returns for that refusal.
  EXPECT_EQ(inquireString(b, LQ_SEL_MAX_DEPTH, 0), "<2/2304>");
  int32_t nested = 0;
  EXPECT_EQ(inquireBag(b, LQ_SEL_QUEUE_NAME, 0, nested), failed(LQ_RC_ITEM_WRONG_TYPE));
  deleteBag(b);
  // deleteBag sets the caller's handle to 0.
  EXPECT_EQ(b, 0);
}

TEST_F(Bags, StringsTakeTheirLengthOrRunToTheirTerminator) {
  int32_t b = bag();
  Answer answer;
  // LQ_STRING_TO_NUL takes the length from the terminator.
  lq_.addString(b, LQ_SEL_QUEUE_NAME, LQ_STRING_TO_NUL, "TO NUL", &answer.code, &answer.reason);
  EXPECT_EQ(answer, kOk);
  // An explicit length of 3 keeps "CUT" even though the buffer holds more.
  lq_.addString(b, LQ_SEL_QUEUE_NAME, 3, "CUT HERE", &answer.code, &answer.reason);
  EXPECT_EQ(answer, kOk);
  // A zero length with no buffer is accepted and stores an empty string; the buffer is needed only
  // when there are bytes to read.
  lq_.addString(b, LQ_SEL_QUEUE_NAME, 0, nullptr, &answer.code, &answer.reason);
  EXPECT_EQ(answer, kOk);
  EXPECT_EQ(inquireString(b, LQ_SEL_QUEUE_NAME, 0), "TO NUL");
  EXPECT_EQ(inquireString(b, LQ_SEL_QUEUE_NAME, 1), "CUT");
  EXPECT_EQ(inquireString(b, LQ_SEL_QUEUE_NAME, 2), "");

  lq_.addString(b, LQ_SEL_QUEUE_NAME, -2, "X", &answer.code, &answer.reason);
  EXPECT_EQ(answer, failed(LQ_RC_STRING_LENGTH_NOT_VALID));
  // A null buffer is refused both with a positive length and with LQ_STRING_TO_NUL.
  lq_.addString(b, LQ_SEL_QUEUE_NAME, 5, nullptr, &answer.code, &answer.reason);
  EXPECT_EQ(answer, failed(LQ_RC_BUFFER_NOT_VALID));
  lq_.addString(b, LQ_SEL_QUEUE_NAME, LQ_STRING_TO_NUL, nullptr, &answer.code, &answer.reason);
  EXPECT_EQ(answer, failed(LQ_RC_BUFFER_NOT_VALID));
  // The three refused adds left no item behind; only the three accepted strings are counted.
  EXPECT_EQ(count(b, LQ_SEL_QUEUE_NAME), 3);

  // Cut to the buffer with a warning, the real length told; nothing written past the buffer.
  char buffer[8];
  // The '#' fill shows any byte written past the four the call is given.
  std::memset(buffer, '#', sizeof buffer);
  int32_t length = -1, charset = -1;
  // With a buffer length of 4 for the 6-byte "TO NUL", four bytes are copied, no terminator is
  // added, and the full length 6 is still returned.
  lq_.inquireString(b, LQ_SEL_QUEUE_NAME, 0, 4, buffer, &length, &charset, &answer.code, &answer.reason);
  EXPECT_EQ(answer, warning(LQ_RC_STRING_TRUNCATED));
  EXPECT_EQ(length, 6);
  EXPECT_EQ(charset, LQ_CODED_CHARSET_MANAGER);
  EXPECT_EQ(std::string(buffer, sizeof buffer), "TO N####");
  // A negative buffer length is refused.
  lq_.inquireString(b, LQ_SEL_QUEUE_NAME, 0, -1, buffer, &length, nullptr, &answer.code, &answer.reason);
  EXPECT_EQ(answer, failed(LQ_RC_BUFFER_LENGTH_NOT_VALID));
  // A positive buffer length with no buffer is refused.
  lq_.inquireString(b, LQ_SEL_QUEUE_NAME, 0, 4, nullptr, &length, nullptr, &answer.code, &answer.reason);
  EXPECT_EQ(answer, failed(LQ_RC_BUFFER_NOT_VALID));
}

TEST_F(Bags, CallersMayNotAddTheLibrarysOwnItemsOrUnknownBagOptions) {
  const int32_t b = bag();
  Answer answer;
  // REASON and COMPLETION_CODE are selectors the command server writes into its answers. A caller
  // adding either, as an integer or a string, is refused.
  lq_.addInteger(b, LQ_SEL_REASON, 0, &answer.code, &answer.reason);
  EXPECT_EQ(answer, failed(LQ_RC_SELECTOR_NOT_VALID));
  lq_.addString(b, LQ_SEL_COMPLETION_CODE, 1, "x", &answer.code, &answer.reason);
  EXPECT_EQ(answer, failed(LQ_RC_SELECTOR_NOT_VALID));
  // A negative selector is refused for an inquiry too.
  lq_.addInquiry(b, -1, &answer.code, &answer.reason);
  EXPECT_EQ(answer, failed(LQ_RC_SELECTOR_NOT_VALID));
  EXPECT_EQ(count(b, LQ_SEL_REASON), 0);

  // A sentinel: it must still be -5 after the three refused creates, so a refused create never
  // writes the handle.
  int32_t handle = -5;
  for (const int32_t options : {2, -1, 3}) {
    lq_.createBag(options, &handle, &answer.code, &answer.reason);
    EXPECT_EQ(answer, failed(LQ_RC_OPTIONS_NOT_VALID)) << options;
  }
  EXPECT_EQ(handle, -5);
  lq_.createBag(LQ_BAG_STANDARD, &handle, &answer.code, &answer.reason);
  EXPECT_EQ(answer, kOk);
  // The new bag gets a handle different from the one still live.
  EXPECT_NE(handle, b);
}

TEST_F(Bags, UnknownAndDeletedHandlesAreRefusedByEveryCall) {
  int32_t deleted = bag();
  // Keeps the old value, because deleteBag sets `deleted` to 0.
  const int32_t kept = deleted;
  deleteBag(deleted);
  // The deleted handle, 0, a negative value and an arbitrary one each go through every entry
  // point. The selectors passed play no part, since the handle check decides the answer.
  for (const int32_t handle : {kept, 0, -2, 4711}) {
    Answer answer;
    int32_t value = 0;
    char buffer[4];
    lq_.addInquiry(handle, 3, &answer.code, &answer.reason);
    EXPECT_EQ(answer, failed(LQ_RC_BAG_HANDLE_NOT_VALID)) << handle;
    lq_.addInteger(handle, 3, 1, &answer.code, &answer.reason);
    EXPECT_EQ(answer, failed(LQ_RC_BAG_HANDLE_NOT_VALID)) << handle;
    lq_.addString(handle, 2016, 1, "x", &answer.code, &answer.reason);
    EXPECT_EQ(answer, failed(LQ_RC_BAG_HANDLE_NOT_VALID)) << handle;
    lq_.countItems(handle, 3, &value, &answer.code, &answer.reason);
    EXPECT_EQ(answer, failed(LQ_RC_BAG_HANDLE_NOT_VALID)) << handle;
    lq_.inquireBag(handle, 4001, 0, &value, &answer.code, &answer.reason);
    EXPECT_EQ(answer, failed(LQ_RC_BAG_HANDLE_NOT_VALID)) << handle;
    lq_.inquireInteger(handle, 3, 0, &value, &answer.code, &answer.reason);
    EXPECT_EQ(answer, failed(LQ_RC_BAG_HANDLE_NOT_VALID)) << handle;
    lq_.inquireString(handle, 2016, 0, 4, buffer, &value, nullptr, &answer.code, &answer.reason);
    EXPECT_EQ(answer, failed(LQ_RC_BAG_HANDLE_NOT_VALID)) << handle;
    // deleteBag needs a writable handle, and the loop variable is const.
    int32_t again = handle;
    lq_.deleteBag(&again, &answer.code, &answer.reason);
    EXPECT_EQ(answer, failed(LQ_RC_BAG_HANDLE_NOT_VALID)) << handle;
  }
}

TEST_F(Bags, NestedBagsBelongToTheResponseThatHoldsThem) {
  const int32_t hconn = connected();
  created(hconn, "Q");
  int32_t request = bag(), response = bag();
  addString(request, LQ_SEL_QUEUE_NAME, "Q");
  addInquiry(request, LQ_SEL_CURRENT_DEPTH);
  ASSERT_EQ(execute(hconn, LQ_CMD_INQUIRE_QUEUE, request, response), kOk);
  int32_t nested = 0, again = 0;
  ASSERT_EQ(inquireBag(response, LQ_SEL_RESPONSE_GROUP, 0, nested), kOk);
  // Asking for the same nested bag twice gives the same handle, not a new one.
  ASSERT_EQ(inquireBag(response, LQ_SEL_RESPONSE_GROUP, 0, again), kOk);
  EXPECT_EQ(again, nested);
  // The response holds a single response group.
  EXPECT_EQ(inquireBag(response, LQ_SEL_RESPONSE_GROUP, 1, again), failed(LQ_RC_ITEM_NOT_PRESENT));

  Answer answer;
  int32_t handle = nested;
  // A nested bag cannot be deleted on its own, and the refusal leaves the handle unchanged.
  lq_.deleteBag(&handle, &answer.code, &answer.reason);
  EXPECT_EQ(answer, failed(LQ_RC_BAG_NOT_DELETABLE));
  EXPECT_EQ(handle, nested);
  deleteBag(response);
  int32_t depth = 0;
  // Deleting the response frees its nested bag, so the nested handle stops working.
  EXPECT_EQ(inquireInteger(nested, LQ_SEL_CURRENT_DEPTH, 0, depth), failed(LQ_RC_BAG_HANDLE_NOT_VALID));
}

// The cases cover trailing blanks only, an all-blank field, blanks inside the name, a field with
// no padding, a length shorter than the text, an embedded NUL that ends the field early, leading
// blanks, which are kept, and a zero length.
TEST_F(Bags, TrimRemovesTrailingBlanksAndTerminates) {
  const struct {
    std::string field;
    int32_t length;
    std::string trimmed;
  } cases[] = {
      {"ORDERS  ", 8, "ORDERS"},
      {"        ", 8, ""},
      {"A B  C", 6, "A B  C"},
      {"FULL", 4, "FULL"},
      {"LONGER THAN ASKED", 6, "LONGER"},
      {std::string("AB\0CD   ", 8), 8, "AB"},
      {"  LEAD  ", 8, "  LEAD"},
      {"", 0, ""},
  };
  for (const auto& c : cases) {
    // Into a separate buffer, and in place as a status report trims.
    std::string separate(c.field.size() + 2, '#');
    Answer answer;
    lq_.trimBlanks(c.length, c.field.data(), separate.data(), &answer.code, &answer.reason);
    EXPECT_EQ(answer, kOk) << c.field;
    // c_str() stops at the first NUL, so this checks both the text and where the terminator was
    // written.
    EXPECT_EQ(std::string(separate.c_str()), c.trimmed) << c.field;

    // The appended '#' gives room for the terminator when nothing is trimmed: for "FULL" with
    // length 4, the terminator overwrites index 4.
    std::string inPlace = c.field + '#';
    lq_.trimBlanks(c.length, inPlace.data(), inPlace.data(), &answer.code, &answer.reason);
    EXPECT_EQ(std::string(inPlace.c_str()), c.trimmed) << c.field;
  }
  char out[4];
  Answer answer;
  // A negative length is refused. A null input or a null output buffer is refused too, even when
  // the length is valid.
  lq_.trimBlanks(-1, "ABC", out, &answer.code, &answer.reason);
  EXPECT_EQ(answer, failed(LQ_RC_BUFFER_LENGTH_NOT_VALID));
  lq_.trimBlanks(3, nullptr, out, &answer.code, &answer.reason);
  EXPECT_EQ(answer, failed(LQ_RC_BUFFER_NOT_VALID));
  lq_.trimBlanks(3, "ABC", nullptr, &answer.code, &answer.reason);
  EXPECT_EQ(answer, failed(LQ_RC_BUFFER_NOT_VALID));
}

}  // namespace
}  // namespace nlx::lorquin
