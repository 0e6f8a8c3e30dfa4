#pragma once
// The file source: reads one message per line of a local text file and keeps
// the count file up to date, so that a run that stops part-way can be started
// again on the same input and go on after the last settled line.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/uri.h"
#include "foundation/port/file_status.h"
#include "sender/count_file.h"
#include "sender/line_reader.h"
#include "sender/source_node.h"

namespace nlx {

class FileSource : public SourceNode {
 public:
  static constexpr size_t kReadSize = 4096;

  // Opens the URI's path for reading, loads the count file named by the
  // module name (once per handler) and claims the file in it. Throws 7312E
  // when the file does not open or is a directory (no statistics are written
  // for this source then), and the errors of CountFileHandler::loadOnce and
  // registerFile.
  // `handler` defaults to the process's handler.
  FileSource(ZMBBus* bus, const Uri& uri, size_t readSize = kReadSize, CountFileHandler* handler = nullptr);

  // The next line (see splitLine); 3 once the file is used up; 1 when the
  // bus stopped while a block was due. Throws when the file cannot be read
  // (see throwIfReadFailed), so that the run ends as failed and the file
  // is not taken as finished.
  int32_t readRecord(std::string& record) override;
  // Counts the settled line; every maxConcurrency() lines, counted from the
  // top of the file, stores the count in the count file with the identity
  // of the lines it counts. Always settles.
  int32_t acknowledge(MessagePtr& message) override;
  bool ackInOrder() override { return true; }
  // Skips the lines that an earlier run settled: 0 go on; 1 when the count
  // file lists the file as finished (nothing is read). When the count came
  // with an identity and the file is not the one it describes (another
  // inode, other lines, fewer lines), logs so at ERR, takes the count back to
  // 0 and goes on from the first line: lines may be sent twice, never
  // skipped unread. Throws 0008E when the file has fewer lines than a stored
  // count without an identity, and as readRecord on a read error.
  int32_t open() override;
  // Records the outcome: the file finished when it was read to its end and
  // everything was settled, else (a stop, a failure, a read error) the count
  // settled so far. After a failed open the stored count is left as it
  // was. Throws when the count file could not take the outcome ("Count file
  // ... could not be written", 0000E). Records once; then leaves the bus,
  // also when recording failed.
  void detach() override;
  uint64_t defaultConcurrency() override { return 100; }
  // Lines can be read ahead of the messages in flight: helpers parse them.
  uint32_t parseThreads() override { return readAheadParseThreads(); }
  // A file is read without waiting on anyone; a FIFO or device only when a
  // line is buffered.
  bool recordReady() override { return !waitingRead_ || input_.lineWaiting(); }

  // Reads the next line into `line`, replacing its content: the bytes up to
  // and including the next line feed, whatever they are (NUL bytes too); a
  // line of only a line feed gives an empty text; a last line without a line
  // feed gets one. A line over the record limit gives TooLong and its cut
  // record (see LineReader) with a line feed. Reads the file in blocks of
  // the read size. EndOfInput at the end of the file. Interrupted, with
  // nothing lost, when the bus stopped before a block; also after a read
  // error, which prints "Error on input stream: " on standard output.
  LineReader::Status splitLine(std::string& line);

  uint64_t settledLineCount() const { return settledLineCount_; }
  const UnicodeString& inputPath() const { return inputPath_; }

 private:
  struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  enum class Skip { Done, Stopped, OtherFile };

  // Skips `stored` lines and checks them against `recorded`: Done, Stopped
  // (the bus stopped meanwhile) or OtherFile.
  Skip skipSettledLines(int64_t stored, const std::optional<InputIdentity>& recorded);
  // Starts the file again from its first line, with a count of 0.
  void readAgainFromTheTop(int64_t stored);
  // The identity of the settled lines; nothing when the file's status is unknown.
  std::optional<InputIdentity> settledIdentity() const;

  // The block source of input_: fread of the file (a FIFO or a device is
  // polled instead); -1 once the bus stopped, and after a read error, which
  // it prints as "Error on input stream: ".
  ssize_t readBlock(char* buffer, size_t size);
  // After a read error: throws "Failed to read [path]: reason" (0000E).
  void throwIfReadFailed() const;

  CountFileHandler& handler_;
  UnicodeString inputPath_;
  std::string countFilePath_;
  std::unique_ptr<std::FILE, FileCloser> inputFile_;
  bool endReached_ = false;
  // The errno of a read that failed; 0 while reading works.
  int readError_ = 0;
  // open() finished: only then does detach() touch the stored count.
  bool opened_ = false;
  // detach() has recorded the outcome.
  bool recorded_ = false;
  uint64_t settledLineCount_ = 0;
  std::optional<FileStatus> inputStatus_;
  // The lines read so far and the chained hash over them; lineHashes_ keeps
  // the hash after line n at n modulo its size, for the lines not yet settled.
  uint64_t linesRead_ = 0;
  uint64_t linesHash_ = 0;
  std::vector<uint64_t> lineHashes_;
  // Set for an input that is not a regular file: reads it as data comes.
  LineReader::BlockSource waitingRead_;
  LineReader input_;
};

}  // namespace nlx
