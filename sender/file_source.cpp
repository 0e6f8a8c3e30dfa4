#include "sender/file_source.h"


#include "foundation/exception.h"
#include "foundation/path.h"
#include "foundation/settings.h"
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
  if (!inputFile_) {
    statisticsPrinted = true;
    throw makeException(u"7312E", u"Failed to open [{0}]", {inputPath_}, 2, 4);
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
      return readcode::NOTHING_NOW;
    case LineReader::Status::EndOfInput:
      break;
  }
  endReached_ = true;
  return readcode::END_OF_INPUT;
}

ssize_t FileSource::readBlock(char* buffer, size_t size) {
  // Asked between blocks, so that a line that never ends cannot keep the
  // source from seeing a stop.
  if (!bus()->isRunning()) return -1;
  const size_t n = std::fread(buffer, 1, size, inputFile_.get());
  if (n == 0 && std::ferror(inputFile_.get()) != 0) {
    readFailed_ = true;
    std::fputs("Error on input stream: \n", stdout);
    std::fflush(stdout);
  }
  return static_cast<ssize_t>(n);
}

LineReader::Status FileSource::splitLine(std::string& line) {
  const LineReader::Status status = input_.readLine(line);
  if (status != LineReader::Status::Line && status != LineReader::Status::TooLong) {
    line.clear();
    return status;
  }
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
  std::string line;
  for (int64_t skipped = 0; skipped < stored; ++skipped) {
    const LineReader::Status status = splitLine(line);
    if (status == LineReader::Status::EndOfInput) {
      throw makeException(u"0008E", u"Reached end of file unexpectedly", {}, 0, 4);
    }
    // Stopped while skipping: the loop sees the stop at once, and the
    // stored count stays as it was.
    if (status == LineReader::Status::Interrupted) break;
  }
  settledLineCount_ = static_cast<uint64_t>(stored);
  opened_ = true;
  return 0;
}

int32_t FileSource::acknowledge(MessagePtr&) {
  ++settledLineCount_;
  if (settledLineCount_ % maxConcurrency() == 0) {
    handler_.setCount(inputPath_, static_cast<int64_t>(settledLineCount_));
  }
  return 1;
}

void FileSource::detach() {
  try {
    // After a failed open the settled count means nothing: the stored count
    // stays, and the error that ended the open is the one reported.
    if (opened_) {
      // A read error ends the input too, but the rest of the file was never
      // read: the count settled so far is kept so that a rerun goes on there.
      if (endReached_ && !readFailed_ && pendingCount() == 0) {
        handler_.markFinished(inputPath_);
      } else {
        handler_.setCount(inputPath_, static_cast<int64_t>(settledLineCount_));
        handler_.save();
      }
    }
  } catch (...) {
    SourceNode::detach();
    throw;
  }
  SourceNode::detach();
}

}  // namespace nlx
