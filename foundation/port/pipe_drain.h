#pragma once
// Waiting for the reader of a pipe or a socket to take what was written: a
// writer that must not lose a record when its reader goes away
// (`tool | head -1`) makes a record final only once the reader has read it.
// Bytes in a pipe whose reader has left are thrown away by the system, so a
// record handed to the system is not yet delivered.

#include <atomic>
#include <cstdint>

namespace nlx {

// True once `fd` holds nothing unread: at once for anything but a pipe;
// false when the pipe's reader has gone with bytes still unread. Sleeps
// between looks (rising to 20 ms), never spins.
bool waitUntilPipeDrained(int fd);

// Follows how much of what this process writes into a pipe or a socket the
// reader at the other end has taken. The writer counts each write once it
// has returned (wrote); a record whose last byte is byte `mark` of that count
// is taken once the reader has read up to it. Bytes that other processes
// write into the same pipe only make a record wait longer, never less.
// Every operation may be called from any thread.
class ReaderProgress {
 public:
  enum class Delivery {
    Taken,   // the reader has read the record (or nothing reads later)
    Unread,  // not yet; the reader is still there
    Lost,    // the reader has gone without it
  };

  // Looks once at what `fd` is: only a pipe or a socket has a reader to wait
  // for; into anything else (a file, a terminal) a record is final once
  // written.
  explicit ReaderProgress(int fd);
  ~ReaderProgress();
  ReaderProgress(const ReaderProgress&) = delete;
  ReaderProgress& operator=(const ReaderProgress&) = delete;

  // Whether `fd` is a pipe or a socket.
  bool watched() const { return kind_ != Kind::Final; }
  // Counts `bytes` more written into `fd`, after the write returned; answers
  // the count so far: the mark of a record those bytes ended.
  uint64_t wrote(uint64_t bytes) { return written_.fetch_add(bytes, std::memory_order_acq_rel) + bytes; }
  // Where the reader stands with the record ending at `mark`.
  Delivery delivery(uint64_t mark);
  // Waits up to `milliseconds` for the record ending at `mark` to be taken
  // or lost, looking again after pauses from 0.1 ms rising to 20 ms; a
  // reader that leaves ends a pause at once, and so does a read from a
  // pipe where the system tells of it.
  Delivery waitForDelivery(uint64_t mark, uint32_t milliseconds);
  // Whether a reader was found gone without a record it was to take.
  bool lostAny() const { return lost_.load(std::memory_order_acquire); }

 private:
  enum class Kind { Final, Pipe, Socket };
  static Kind kindOf(int fd);
  // How much the reader has taken, by the system's count of what is still
  // unread; false when the system does not say.
  bool takenSoFar(uint64_t& taken) const;
  // Remembers that the reader has taken `taken`; answers Taken or Unread for `mark`.
  Delivery settle(uint64_t mark, uint64_t taken);
  Delivery lose();

  const int fd_;
  const Kind kind_;
  // Readable after the reader of a pipe read or left; -1 for none.
  const int readWatch_;
  std::atomic<uint64_t> written_{0};
  // The most the reader was seen to have taken.
  std::atomic<uint64_t> taken_{0};
  std::atomic<bool> lost_{false};
};

// Where a record ended in what was written into a pipe or a socket, and the
// reader's progress to hold it against; a record without a reader was final
// once written.
struct DeliveryMark {
  ReaderProgress* reader = nullptr;
  uint64_t mark = 0;

  ReaderProgress::Delivery delivery() const {
    return reader == nullptr ? ReaderProgress::Delivery::Taken : reader->delivery(mark);
  }
};

}  // namespace nlx
