#include "foundation/port/pipe_drain.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

namespace nlx {
namespace {

using Delivery = ReaderProgress::Delivery;

// The two ends of a pipe or of a unix socket, closed at the end.
struct Channel {
  explicit Channel(bool socket) {
    int ends[2] = {-1, -1};
    const int made = socket ? ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) : ::pipe2(ends, O_CLOEXEC);
    EXPECT_EQ(made, 0);
    reader = ends[0];
    writer = ends[1];
  }
  ~Channel() {
    closeReader();
    ::close(writer);
  }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Writes `text` and counts it: answers its mark.
  uint64_t write(ReaderProgress& progress, const std::string& text) const {
    EXPECT_EQ(::write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    return progress.wrote(text.size());
  }
  std::string read(size_t bytes) const {
    std::string text(bytes, '\0');
    EXPECT_EQ(::read(reader, text.data(), bytes), static_cast<ssize_t>(bytes));
    return text;
  }
  void closeReader() {
    if (reader >= 0) ::close(reader);
    reader = -1;
  }

  int reader = -1;
  int writer = -1;
};

// A record is taken once the reader has read its last byte, lost when the
// reader leaves before; what the reader took stays taken. A unix socket
// tells only whether anything is left unread, so there a record counts as
// taken once everything written is.
TEST(ReaderProgressTest, TakenUnreadAndLost) {
  for (const bool socket : {false, true}) {
    SCOPED_TRACE(socket ? "socket" : "pipe");
    Channel channel(socket);
    ReaderProgress progress(channel.writer);
    EXPECT_TRUE(progress.watched());
    const uint64_t first = channel.write(progress, "abc\n");
    const uint64_t second = channel.write(progress, "de\n");
    EXPECT_EQ(progress.delivery(first), Delivery::Unread);
    EXPECT_EQ(channel.read(4), "abc\n");
    if (!socket) {
      EXPECT_EQ(progress.delivery(first), Delivery::Taken);
      EXPECT_EQ(progress.delivery(second), Delivery::Unread);
    }
    EXPECT_EQ(channel.read(3), "de\n");
    EXPECT_EQ(progress.delivery(second), Delivery::Taken);
    const uint64_t third = channel.write(progress, "f\n");
    EXPECT_FALSE(progress.lostAny());
    channel.closeReader();
    EXPECT_EQ(progress.delivery(third), Delivery::Lost);
    EXPECT_EQ(progress.delivery(second), Delivery::Taken);
    EXPECT_TRUE(progress.lostAny());
  }
}

// Bytes that another writer put into the same pipe make a record wait until
// they are read too, never less; a reader that took everything and then
// left has lost nothing.
TEST(ReaderProgressTest, OtherWritersOnlyMakeARecordWait) {
  Channel channel(false);
  ReaderProgress progress(channel.writer);
  const uint64_t mark = channel.write(progress, "ours\n");
  ASSERT_EQ(::write(channel.writer, "theirs\n", 7), 7);
  channel.read(5);
  EXPECT_EQ(progress.delivery(mark), Delivery::Unread);
  channel.read(7);
  channel.closeReader();
  EXPECT_EQ(progress.delivery(mark), Delivery::Taken);
  EXPECT_FALSE(progress.lostAny());
}

// Into a file there is no reader to wait for.
TEST(ReaderProgressTest, AFileIsNotWatched) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  ReaderProgress progress(::fileno(file));
  EXPECT_FALSE(progress.watched());
  EXPECT_EQ(progress.delivery(progress.wrote(10)), Delivery::Taken);
  EXPECT_EQ(progress.waitForDelivery(100, 0), Delivery::Taken);
  std::fclose(file);
}

// A wait ends once the reader takes the record or leaves without it, and
// answers Unread when its time runs out first.
TEST(ReaderProgressTest, WaitForDelivery) {
  for (const bool leaves : {false, true}) {
    SCOPED_TRACE(leaves ? "the reader leaves" : "the reader reads");
    Channel channel(false);
    ReaderProgress progress(channel.writer);
    const uint64_t mark = channel.write(progress, "abc\n");
    EXPECT_EQ(progress.waitForDelivery(mark, 5), Delivery::Unread);
    std::thread reader([&] {
      if (leaves) {
        channel.closeReader();
      } else {
        channel.read(4);
      }
    });
    EXPECT_EQ(progress.waitForDelivery(mark, 30000), leaves ? Delivery::Lost : Delivery::Taken);
    reader.join();
  }
}

TEST(PipeDrainTest, DrainedOrReaderGone) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(waitUntilPipeDrained(::fileno(file)));
  std::fclose(file);
  for (const bool leaves : {false, true}) {
    SCOPED_TRACE(leaves ? "the reader leaves" : "the reader reads");
    Channel channel(false);
    ASSERT_EQ(::write(channel.writer, "abc\n", 4), 4);
    std::thread reader([&] {
      if (leaves) {
        channel.closeReader();
      } else {
        channel.read(4);
      }
    });
    EXPECT_EQ(waitUntilPipeDrained(channel.writer), !leaves);
    reader.join();
  }
}

}  // namespace
}  // namespace nlx
