#include "sender/count_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <string_view>
#include <system_error>

#include "foundation/exception.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "foundation/ucstring.h"
#include "foundation/port/file_status.h"
#include "foundation/port/thread.h"

namespace nlx {

namespace {

std::string systemErrorText(int error) { return std::error_code(error, std::generic_category()).message(); }

// The whole content of an open stream; false on a read error.
bool readAll(std::FILE* file, std::string& text) {
  char block[4096];
  for (;;) {
    const size_t n = std::fread(block, 1, sizeof block, file);
    text.append(block, n);
    if (n < sizeof block) return std::ferror(file) == 0;
  }
}

// Writes every byte of `text` to `fd`; false with errno set on failure.
bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Replaces `path` by a file holding `text`: the text goes into a temporary
// file beside it, which is synced to disk and then renamed over `path`, so
// that `path` holds the old or the new text at every moment. Answers 0, or
// the errno of the step that failed (the temporary file is removed then).
int replaceFile(const std::string& path, const std::string& text) {
  const std::string temporary = CountFileHandler::temporaryPath(path);
  // Whatever was left under the temporary name goes first: opening a FIFO
  // left there would wait for a reader for ever.
  ::unlink(temporary.c_str());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) return errno;
  int error = 0;
  if (!writeAll(fd, text) || ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) ::unlink(temporary.c_str());
  return error;
}

// The count that a trimmed count line stands for (see parseCountFile).
int64_t parseCountText(const std::string& trimmed) {
  if (trimmed == "FINISHED") return CountFileHandler::kFinished;
  size_t at = 0;
  const bool negative = at < trimmed.size() && trimmed[at] == '-';
  if (negative) ++at;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  int64_t value = 0;
  for (; at < trimmed.size() && trimmed[at] >= '0' && trimmed[at] <= '9'; ++at) {
    const int digit = trimmed[at] - '0';
    if (value > (kMax - digit) / 10) return 0;  // too large to be a count
    value = value * 10 + digit;
  }
  if (negative) return value == 1 ? CountFileHandler::kFinished : 0;
  return value;
}

// 9604E: the count file exists but cannot serve as one.
NLX_Exception cannotWrite(const std::string& countFilePath) {
  return makeException(u"9604E", u"Can't open existing count file {0} for write.  Please check the permissions of this "
                       u"file and ensure it can be written to by this user.", {UCString(countFilePath)}, 0, 4);
}

}  // namespace

CountFileHandler& CountFileHandler::instance() {
  static CountFileHandler handler;
  return handler;
}

CountFileHandler::CountFileHandler() = default;

CountFileHandler::~CountFileHandler() {
  try {
    std::unique_lock held(lock_);
    if (loaded_) rewriteOrDelete(held, true);
    stopping_ = true;
    changed_.notify_all();
  } catch (...) {
  }
  if (writer_) writer_->join();
}

std::string CountFileHandler::temporaryPath(const std::string& countFilePath) { return countFilePath + ".tmp"; }

std::string CountFileHandler::countFilePath() const {
  std::lock_guard guard(lock_);
  return countFilePath_;
}

void CountFileHandler::loadOnce(const std::string& countFilePath) {
  std::lock_guard guard(lock_);
  if (loaded_) return;
  countFilePath_ = countFilePath;
  load();
  loaded_ = true;
}

void CountFileHandler::load() {
  // Only a regular file can be replaced as a whole; reading a FIFO would
  // wait for ever, and a directory or a device is no record.
  const std::optional<FileStatus> status = fileStatus(countFilePath_);
  if (status && status->kind != FileStatus::Kind::Regular) throw cannotWrite(countFilePath_);
  std::FILE* file = std::fopen(countFilePath_.c_str(), "r+");
  if (file == nullptr) {
    if (std::FILE* readable = std::fopen(countFilePath_.c_str(), "r")) {
      std::fclose(readable);
      throw cannotWrite(countFilePath_);
    }
    std::FILE* created = std::fopen(countFilePath_.c_str(), "w");
    if (created == nullptr) {
      throw makeException(u"9605E", u"Can't create new count file {0}.  Please check the permissions of the directory and "
                           u"ensure it can be written to by this user.", {UCString(countFilePath_)}, 0, 4);
    }
    std::fclose(created);
    return;
  }
  std::string text;
  const bool complete = readAll(file, text);
  std::fclose(file);
  if (!complete) {
    // What could be read is used; a later rewrite replaces the file.
    logMessage(loglevel::ERR, u"Failed to read count file %s", countFilePath_.c_str());
  }
  for (const CountFileEntry& entry : parseCountFile(text)) {
    logMessage(loglevel::NOTE, u"Count: %s %s", entry.name.c_str(), entry.countText.c_str());
    entries_[entry.name] = Entry{entry.count, false, entry.identity};
  }
}

void CountFileHandler::registerFile(const UnicodeString& name) {
  const std::string key = toNarrowString(name);
  std::lock_guard guard(lock_);
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    entries_.emplace(key, Entry{0, true, std::nullopt});
  } else if (!it->second.registered) {
    it->second.registered = true;
  } else {
    throw makeException(u"9601E", u"File {0} being handled by two transports.", {UCString(key)}, 0, 4);
  }
}

void CountFileHandler::checkRestart() {
  if (restartChecked_) return;
  restartChecked_ = true;
  for (const auto& [name, entry] : entries_) {
    if (entry.count != kFinished && !entry.registered) {
      throw makeException(u"9606E", u"Unfinished file {0} was listed in the count file, but omitted during restart. Please "
                           u"check that all unfinished files are handled by a transport.", {UCString(name)}, 0, 4);
    }
  }
}

int64_t CountFileHandler::getCount(const UnicodeString& name) {
  const std::string key = toNarrowString(name);
  std::lock_guard guard(lock_);
  checkRestart();
  auto it = entries_.find(key);
  return it == entries_.end() ? 0 : it->second.count;
}

std::optional<InputIdentity> CountFileHandler::getIdentity(const UnicodeString& name) {
  const std::string key = toNarrowString(name);
  std::lock_guard guard(lock_);
  auto it = entries_.find(key);
  return it == entries_.end() ? std::nullopt : it->second.identity;
}

CountFileHandler::Entry& CountFileHandler::claimedEntry(const std::string& key) {
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    throw makeException(u"9602E", u"Transport processing {0} tried to increase count file without registering the file "
                         u"with the count file handler.", {UCString(key)}, 0, 4);
  }
  return it->second;
}

void CountFileHandler::setCount(const UnicodeString& name, int64_t count, std::optional<InputIdentity> identity) {
  const std::string key = toNarrowString(name);
  std::unique_lock held(lock_);
  checkRestart();
  Entry& entry = claimedEntry(key);
  // Compared unsigned, a finished file (-1) refuses every count.
  if (static_cast<uint64_t>(entry.count) > static_cast<uint64_t>(count)) {
    throw makeException(u"9603E", u"Transport processing {0} tried to decrease count file.", {UCString(key)}, 0, 4);
  }
  entry.count = count;
  entry.identity = identity;
  write(held, false);
}

void CountFileHandler::resetCount(const UnicodeString& name) {
  const std::string key = toNarrowString(name);
  std::unique_lock held(lock_);
  Entry& entry = claimedEntry(key);
  entry.count = 0;
  entry.identity.reset();
  write(held, false);
}

void CountFileHandler::markFinished(const UnicodeString& name) {
  const std::string key = toNarrowString(name);
  std::unique_lock held(lock_);
  entries_[key] = Entry{kFinished, true, std::nullopt};
  rewriteOrDelete(held, true);
}

void CountFileHandler::save() {
  std::unique_lock held(lock_);
  rewriteOrDelete(held, true);
}

void CountFileHandler::flush() {
  std::unique_lock held(lock_);
  waitApplied(held, postedGeneration_);
}

void CountFileHandler::rewriteOrDelete(std::unique_lock<std::mutex>& held, bool wait) {
  for (const auto& [name, entry] : entries_) {
    if (entry.count != kFinished && entry.count != 0) {
      write(held, wait);
      return;
    }
  }
  post(held, FileState{false, std::string()}, wait);
}

void CountFileHandler::write(std::unique_lock<std::mutex>& held, bool wait) {
  FileState state{true, std::string()};
  for (const auto& [name, entry] : entries_) {
    if (entry.count == 0) continue;
    state.text.append(name).append(1, '\n');
    state.text.append(entry.count == kFinished ? std::string("FINISHED") : std::to_string(entry.count));
    if (entry.identity && entry.count != kFinished) state.text.append(1, ' ').append(formatIdentity(*entry.identity));
    state.text.append(1, '\n');
  }
  post(held, std::move(state), wait);
}

void CountFileHandler::post(std::unique_lock<std::mutex>& held, FileState state, bool wait) {
  if (!writer_) {
    writer_ = std::make_unique<Thread>([this] { writerLoop(); });
    writer_->start();
  }
  // Only the newest state matters: one not yet taken is replaced.
  posted_ = std::move(state);
  const uint64_t generation = ++postedGeneration_;
  changed_.notify_all();
  if (wait) waitApplied(held, generation);
}

void CountFileHandler::waitApplied(std::unique_lock<std::mutex>& held, uint64_t generation) {
  changed_.wait(held, [&] { return appliedGeneration_ >= generation; });
}

void CountFileHandler::writerLoop() {
  std::unique_lock held(lock_);
  for (;;) {
    changed_.wait(held, [this] { return posted_.has_value() || stopping_; });
    if (!posted_) return;  // stopping, and everything posted is on disk
    const FileState state = std::move(*posted_);
    posted_.reset();
    const uint64_t generation = postedGeneration_;
    const std::string path = countFilePath_;
    // The disk is written without the lock, so that the operations go on
    // meanwhile; only this thread touches the file.
    held.unlock();
    const bool written = apply(path, state);
    held.lock();
    lastWriteFailed_ = !written;
    appliedGeneration_ = generation;
    changed_.notify_all();
  }
}

bool CountFileHandler::apply(const std::string& path, const FileState& state) {
  int error = 0;
  if (state.present) {
    error = replaceFile(path, state.text);
  } else {
    // A temporary file left by a process that was killed while writing goes too.
    ::unlink(CountFileHandler::temporaryPath(path).c_str());
    // A count file that stays behind would make the next run skip lines.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) error = errno;
  }
  if (error == 0) return true;
  try {
    logMessage(loglevel::ERR, state.present ? u"Failed to rewrite count file %s: %s" : u"Failed to delete count file %s: %s",
               path.c_str(), systemErrorText(error).c_str());
  } catch (...) {
    // A logger that fails cannot be told; the state stays in memory.
  }
  return false;
}

bool CountFileHandler::lastWriteFailed() const {
  std::lock_guard guard(lock_);
  return lastWriteFailed_;
}

std::vector<CountFileEntry> parseCountFile(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  std::vector<CountFileEntry> entries;
  for (size_t i = 0; i + 1 < lines.size(); i += 2) {
    CountFileEntry entry;
    entry.name = lines[i];
    entry.countText = lines[i + 1];
    trimString(entry.countText);
    entry.count = parseCountText(entry.countText);
    const size_t blank = entry.countText.find(' ');
    if (entry.count > 0 && blank != std::string::npos &&
        entry.countText.find_first_not_of("0123456789") == blank) {
      entry.identity = parseIdentity(std::string_view(entry.countText).substr(blank + 1));
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace nlx
