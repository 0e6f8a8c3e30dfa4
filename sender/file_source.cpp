#include "sender/file_source.h"

#include <cerrno>
#include <system_error>

#include "foundation/exception.h"
#include "foundation/log.h"
#include "foundation/path.h"
#include "foundation/settings.h"
#include "foundation/ucstring.h"
#include "foundation/port/file_status.h"
#include "foundation/port/standard_streams.h"
#include "sender/drivers.h"

namespace nlx {

namespace {

DriverRegistration<SourceDriverOf<FileSource>> fileDriver{driverorder::FILE, u"file"};

// The count-file handler exists before main, so that it outlives every source.
[[maybe_unused]] const CountFileHandler& countFileHandler = CountFileHandler::instance();

}  // namespace

FileSource::FileSource(ZMBBus* bus, const Uri& uri, size_t readSize, CountFileHandler* handler)
    : SourceNode(bus, uri),
      handler_(handler != nullptr ? *handler : CountFileHandler::instance()),
      inputPath_(uri.path),
      input_([this](char* buffer, size_t size) { return readBlock(buffer, size); }, readSize) {
  inputFile_.reset(std::fopen(toPosixPath(inputPath_).c_str(), "rb"));
  // A directory opens for reading but never yields a line: it is no input file.
  inputStatus_ = fileStatus(inputFile_.get());
  if (!inputFile_ || (inputStatus_ && inputStatus_->kind == FileStatus::Kind::Directory)) {
    statisticsPrinted = true;
    throw makeException(u"7312E", u"Failed to open [{0}]", {inputPath_}, 2, 4);
  }
  // A FIFO or a device may hold its data back for ever: it is read as the
  // data comes, with poll, so that lines go on at once and a stop is seen;
  // fread would wait for a whole block.
  if (inputStatus_ && inputStatus_->kind == FileStatus::Kind::Other) {
    waitingRead_ = pollingBlockSource(::fileno(inputFile_.get()), [this] { return this->bus()->isRunning(); });
  }
  std::string moduleName;
  getModuleNameNarrow(moduleName);
  countFilePath_ = moduleName + ".cnt";
  handler_.loadOnce(countFilePath_);
  handler_.registerFile(inputPath_);
}

int32_t FileSource::readRecord(std::string& record) {
  switch (splitLine(record)) {
    case LineReader::Status::Line:
    case LineReader::Status::TooLong:  // never parses: settled as bad XML, and still a line
      return readcode::RECORD;
    case LineReader::Status::Interrupted:
      throwIfReadFailed();
      return readcode::NOTHING_NOW;
    case LineReader::Status::EndOfInput:
      break;
  }
  endReached_ = true;
  return readcode::END_OF_INPUT;
}

void FileSource::throwIfReadFailed() const {
  if (readError_ == 0) return;
  const std::string reason = std::error_code(readError_, std::generic_category()).message();
  throw makeException(u"0000E", u"Failed to read [{0}]: {1}", {inputPath_, UCString(reason)}, 0, 4);
}

ssize_t FileSource::readBlock(char* buffer, size_t size) {
  // Asked between blocks, so that a line that never ends cannot keep the
  // source from seeing a stop.
  if (!bus()->isRunning()) return -1;
  if (waitingRead_) return waitingRead_(buffer, size);
  const size_t n = std::fread(buffer, 1, size, inputFile_.get());
  if (n == 0 && std::ferror(inputFile_.get()) != 0) {
    readError_ = errno != 0 ? errno : EIO;
    // A report, on standard error: standard output may carry the messages.
    writeStandardStream(stderr, "Error on input stream: \n");
    // Not the end of the input: the line read so far is incomplete and is not handed on.
    return -1;
  }
  return static_cast<ssize_t>(n);
}

LineReader::Status FileSource::splitLine(std::string& line) {
  const LineReader::Status status = input_.readLine(line);
  if (status != LineReader::Status::Line && status != LineReader::Status::TooLong) {
    line.clear();
    return status;
  }
  linesHash_ = chainLineHash(linesHash_, line);
  ++linesRead_;
  if (!lineHashes_.empty()) lineHashes_[linesRead_ % lineHashes_.size()] = linesHash_;
  // The record keeps its line feed, and a last line without one gets one;
  // a line of only a line feed is an empty record.
  if (!line.empty()) line.push_back('\n');
  return status;
}

int32_t FileSource::open() {
  const int64_t stored = handler_.getCount(inputPath_);
  if (stored == CountFileHandler::kFinished) {
    handler_.markFinished(inputPath_);
    endReached_ = true;
    opened_ = true;
    return 1;
  }
  carriedCount = static_cast<uint64_t>(stored);
  // Room for the hash after every line that is read and not yet settled.
  lineHashes_.assign(maxUnsettledRecords() + 1, 0);
  switch (skipSettledLines(stored, handler_.getIdentity(inputPath_))) {
    case Skip::Done:
      settledLineCount_ = static_cast<uint64_t>(stored);
      break;
    case Skip::Stopped:
      // The loop sees the stop at once; not opened, the stored count stays.
      return 0;
    case Skip::OtherFile:
      readAgainFromTheTop(stored);
      break;
  }
  opened_ = true;
  return 0;
}

FileSource::Skip FileSource::skipSettledLines(int64_t stored, const std::optional<InputIdentity>& recorded) {
  if (recorded && inputStatus_ && (recorded->device != inputStatus_->device || recorded->inode != inputStatus_->inode)) {
    return Skip::OtherFile;
  }
  std::string line;
  for (int64_t skipped = 0; skipped < stored; ++skipped) {
    const LineReader::Status status = splitLine(line);
    if (status == LineReader::Status::EndOfInput) {
      // Fewer lines than were settled: not the file that was counted, when
      // the count says which file that was.
      if (recorded) return Skip::OtherFile;
      throw makeException(u"0008E", u"Reached end of file unexpectedly", {}, 0, 4);
    }
    if (status == LineReader::Status::Interrupted) {
      throwIfReadFailed();
      return Skip::Stopped;
    }
  }
  if (recorded && recorded->linesHash != linesHash_) return Skip::OtherFile;
  return Skip::Done;
}

void FileSource::readAgainFromTheTop(int64_t stored) {
  logMessage(loglevel::ERR,
             u"Input [%S] is not the file whose first %s lines count file %s records (it was replaced or rewritten "
             u"since): it is read again from its first line.",
             terminatedText(inputPath_), std::to_string(stored).c_str(), handler_.countFilePath().c_str());
  if (std::fseek(inputFile_.get(), 0, SEEK_SET) != 0) {
    throw makeException(u"0000E", u"Failed to read [{0}] again from its first line", {inputPath_}, 0, 4);
  }
  std::clearerr(inputFile_.get());
  input_.restart();
  linesRead_ = 0;
  linesHash_ = 0;
  handler_.resetCount(inputPath_);
  carriedCount = 0;
  settledLineCount_ = 0;
}

std::optional<InputIdentity> FileSource::settledIdentity() const {
  // Settled lines are read lines, at most maxUnsettledRecords() behind; anything
  // else leaves the count without an identity rather than with a wrong one.
  if (!inputStatus_ || lineHashes_.empty() || settledLineCount_ > linesRead_ ||
      linesRead_ - settledLineCount_ >= lineHashes_.size()) {
    return std::nullopt;
  }
  return InputIdentity{inputStatus_->device, inputStatus_->inode,
                       lineHashes_[settledLineCount_ % lineHashes_.size()]};
}

int32_t FileSource::acknowledge(MessagePtr&) {
  ++settledLineCount_;
  if (settledLineCount_ % maxConcurrency() == 0) {
    handler_.setCount(inputPath_, static_cast<int64_t>(settledLineCount_), settledIdentity());
  }
  return 1;
}

void FileSource::detach() {
  try {
    // After a failed open the settled count means nothing: the stored count
    // stays, and the error that ended the open is the one reported.
    // Recorded once: a failure to record ends the run, whose way out detaches again.
    if (opened_ && !recorded_) {
      recorded_ = true;
      // After a read error the rest of the file was never read: the count
      // settled so far is kept so that a rerun goes on there.
      if (endReached_ && pendingCount() == 0) {
        handler_.markFinished(inputPath_);
      } else {
        handler_.setCount(inputPath_, static_cast<int64_t>(settledLineCount_), settledIdentity());
        handler_.save();
      }
      // The writer has logged why; the run must not end as if its outcome were kept.
      if (handler_.lastWriteFailed()) {
        throw makeException(u"0000E", u"Count file {0} could not be written: a rerun of [{1}] may send messages again.",
                            {UCString(handler_.countFilePath()), inputPath_}, 0, 4);
      }
    }
  } catch (...) {
    SourceNode::detach();
    throw;
  }
  SourceNode::detach();
}

}  // namespace nlx
