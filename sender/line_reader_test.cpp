#include "sender/line_reader.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace nlx {
namespace {

// A block source over a fixed text, handing out at most `step` bytes a call.
LineReader::BlockSource textSource(std::string text, size_t step) {
  auto rest = std::make_shared<std::string>(std::move(text));
  return [rest, step](char* buffer, size_t size) -> ssize_t {
    const size_t n = std::min({size, step, rest->size()});
    std::copy_n(rest->data(), n, buffer);
    rest->erase(0, n);
    return static_cast<ssize_t>(n);
  };
}

using Status = LineReader::Status;
using Read = std::pair<Status, std::string>;

std::vector<Read> readAll(LineReader& reader) {
  std::vector<Read> reads;
  std::string line;
  for (Status status = reader.readLine(line); status != Status::EndOfInput; status = reader.readLine(line)) {
    reads.emplace_back(status, line);
    if (reads.size() > 100) break;  // a reader that never ends fails below
  }
  return reads;
}

// Lines longer than the limit come out as one short record each, whatever the
// blocks look like, and the lines around them are untouched.
TEST(LineReaderTest, LinesOverTheLimitAreCutToOneShortRecord) {
  constexpr size_t kLimit = 8;
  struct Case {
    const char* what;
    std::string input;
    std::vector<Read> reads;
  };
  const std::string x30(30, 'x');
  const Case cases[] = {
      {"exactly the limit", "12345678\n", {{Status::Line, "12345678"}}},
      {"one byte over", "123456789\nab\n",
       {{Status::TooLong, "12345678... [line of 9 bytes cut, the limit is 8]"}, {Status::Line, "ab"}}},
      {"between short lines", "<A/>\n" + x30 + "\n<B/>\n",
       {{Status::Line, "<A/>"}, {Status::TooLong, "xxxxxxxx... [line of 30 bytes cut, the limit is 8]"},
        {Status::Line, "<B/>"}}},
      {"last line without a line feed", "ab\n" + x30,
       {{Status::Line, "ab"}, {Status::TooLong, "xxxxxxxx... [line of 30 bytes cut, the limit is 8]"}}},
      {"two in a row", x30 + "\n" + x30 + "y\n",
       {{Status::TooLong, "xxxxxxxx... [line of 30 bytes cut, the limit is 8]"},
        {Status::TooLong, "xxxxxxxx... [line of 31 bytes cut, the limit is 8]"}}},
      {"a carriage return is a byte of the line", "1234567\r\n12345678\r\n",
       {{Status::Line, "1234567\r"}, {Status::TooLong, "12345678... [line of 9 bytes cut, the limit is 8]"}}},
      {"the cut does not split a UTF-8 character", "abcdefg\xC3\xA9xyz\n",
       {{Status::TooLong, "abcdefg... [line of 12 bytes cut, the limit is 8]"}}},
      {"NUL bytes are bytes", std::string("\0\0\0\0\0\0\0\0\0\n", 10),
       {{Status::TooLong, std::string(8, '\0') + "... [line of 9 bytes cut, the limit is 8]"}}},
      {"empty input", "", {}},
  };
  for (const size_t step : {size_t{1}, size_t{3}, size_t{64}}) {
    for (const Case& c : cases) {
      LineReader reader(textSource(c.input, step), 64, kLimit);
      EXPECT_EQ(readAll(reader), c.reads) << c.what << ", step " << step;
    }
  }
}

// A line without an end is dropped as it comes: the reader never holds more
// than the limit and one block, and the length it reports counts every byte.
TEST(LineReaderTest, EndlessLineIsNotHeld) {
  constexpr size_t kLimit = 1024, kBlock = 100, kLength = 4 * 1024 * 1024;
  size_t given = 0, mostHeld = 0;
  LineReader* watched = nullptr;
  LineReader reader(
      [&](char* buffer, size_t size) -> ssize_t {
        mostHeld = std::max(mostHeld, watched->heldBytes());
        if (given == kLength + 1) return 0;
        const size_t n = given == kLength ? 1 : std::min(size, kLength - given);
        std::fill_n(buffer, n, given == kLength ? '\n' : 'z');
        given += n;
        return static_cast<ssize_t>(n);
      },
      kBlock, kLimit);
  watched = &reader;
  std::string line;
  ASSERT_EQ(reader.readLine(line), Status::TooLong);
  EXPECT_EQ(line, std::string(200, 'z') + "... [line of 4194304 bytes cut, the limit is 1024]");
  EXPECT_LE(mostHeld, kLimit + kBlock);
  EXPECT_EQ(reader.readLine(line), Status::EndOfInput);
}

// A source that gives up part-way through a long line leaves the reader where
// it was: the next call goes on with the same line and counts it whole.
TEST(LineReaderTest, InterruptedInsideACutLineGoesOnWithIt) {
  std::vector<std::string> blocks = {"<A/>\n" + std::string(10, 'q'), "", std::string(10, 'q'), "", "qq\n<B/>\n"};
  size_t next = 0;
  LineReader reader(
      [&](char* buffer, size_t) -> ssize_t {
        if (next == blocks.size()) return 0;
        const std::string& block = blocks[next++];
        if (block.empty()) return -1;  // gave up waiting
        std::copy(block.begin(), block.end(), buffer);
        return static_cast<ssize_t>(block.size());
      },
      64, 8);
  std::string line;
  ASSERT_EQ(reader.readLine(line), Status::Line);
  EXPECT_EQ(reader.readLine(line), Status::Interrupted);
  EXPECT_EQ(reader.readLine(line), Status::Interrupted);
  ASSERT_EQ(reader.readLine(line), Status::TooLong);
  EXPECT_EQ(line, "qqqqqqqq... [line of 22 bytes cut, the limit is 8]");
  ASSERT_EQ(reader.readLine(line), Status::Line);
  EXPECT_EQ(line, "<B/>");
}

// Data that keeps arriving must not hide a stop: the polling source asks
// before every read, not only when it waited in vain.
TEST(LineReaderTest, PollingSourceStopsWhileDataIsWaiting) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "no line end yet", 15), 15);
  bool keepWaiting = true;
  LineReader::BlockSource source = pollingBlockSource(fds[0], [&] { return keepWaiting; }, 10);
  char buffer[8];
  EXPECT_EQ(source(buffer, sizeof buffer), 8);
  keepWaiting = false;
  EXPECT_EQ(source(buffer, sizeof buffer), -1);
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace nlx
