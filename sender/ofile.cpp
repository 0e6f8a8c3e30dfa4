/*
 * Writes each message as a trimmed UTF-8 line to a file opened once for appending, and registers
 * this output as the file driver.
 */
#include "sender/ofile.h"

#include <string>

#include "foundation/exception.h"
#include "foundation/path.h"
#include "foundation/text.h"
#include "sender/drivers.h"

namespace nlx {

namespace {

DriverRegistration<OutputDriverOf<OFile>> ofileDriver{driverorder::OFILE, u"file"};

}  // namespace

OFile::OFile(const Uri& uri) : outputPath_(uri.path) {
  outputFile_.reset(std::fopen(toPosixPath(outputPath_).c_str(), "a+"));
  if (!outputFile_) {
    // Code 2, severity 4; the message names the URI path.
    throw makeException(u"7319E", u"Failed to open {0} for write", {outputPath_}, 2, 4);
  }
}

OFile::~OFile() = default;

int32_t OFile::send(int32_t, const UnicodeString& text, UnicodeString&, UnicodeString* reply) {
  if (reply != nullptr) reply->remove();
  std::string line = toUtf8String(text);
  trimTrailing(line);
  line.push_back('\n');
  std::FILE* file = outputFile_.get();
  const bool written = std::fwrite(line.data(), 1, line.size(), file) == line.size();
  // The flush is checked even after a short write, and ferror catches an error flag set on the
  // stream during this write.
  if (std::fflush(file) != 0 || !written || std::ferror(file) != 0) {
    // The next message gets a fresh try rather than this one's error.
    std::clearerr(file);
    throwFailedSend(outputPath_);
  }
  return 0;
}

}  // namespace nlx
