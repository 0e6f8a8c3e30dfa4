#pragma once
// The restart record of the file sources: one count file per process that
// holds, for every input file still partly processed, the number of its
// leading lines whose messages were settled. A run that stops part-way is
// started again on the same input and goes on after the last settled line.
//
// The file holds two lines per input file, in byte order of the names: the
// name, then the count or the word FINISHED. A count written by a file
// source is followed by the identity of the file it counts (see
// input_identity.h); a count without one, as older runs wrote it, is taken
// on trust. It exists only while some file
// is partly processed (apart from the empty file that loading creates when
// there was none). It is always replaced as a whole (a temporary file beside
// it, synced, then renamed over it), so a process killed at any moment leaves
// either the old or the new record, never a torn one.
//
// The file operations run on a writer thread of the handler. A checkpoint
// (setCount) only hands the new state over and returns, so that the source
// does not wait for the disk; a checkpoint still being written when the next
// one comes is replaced by it. The operations that end a file's run
// (markFinished, save) and the handler's destruction return only once the
// file holds their state. The record on disk may thus lag the settled lines
// by a checkpoint, never run ahead of them.

#include <cstdint>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <unicode/unistr.h>

#include "sender/input_identity.h"

namespace nlx {

using icu::UnicodeString;

class Thread;

class CountFileHandler {
 public:
  // The count of a file whose every line was settled.
  static constexpr int64_t kFinished = -1;

  // The process's handler: built before main, rewritten or deleted by the
  // rule below at exit when it was loaded.
  static CountFileHandler& instance();

  // An empty handler without a path. Programs use instance(); tests build their own.
  CountFileHandler();
  // Applies the rewrite-or-delete rule when the count file was loaded and
  // waits for the file to hold it; never throws.
  ~CountFileHandler();
  CountFileHandler(const CountFileHandler&) = delete;
  CountFileHandler& operator=(const CountFileHandler&) = delete;

  // Unless loaded already: takes `countFilePath` as the count file and loads
  // it, creating it empty when it does not exist. Throws 9604E when it exists
  // but cannot be written or is not a regular file (a directory, a FIFO),
  // 9605E when it cannot be created. Only the first successful call of a
  // handler has an effect.
  void loadOnce(const std::string& countFilePath);
  // Claims the file for a source of this process. Throws 9601E when a source
  // claimed it already.
  void registerFile(const UnicodeString& name);
  // The stored count of the file (kFinished, or 0 when it is not listed).
  // The first call of getCount or setCount throws 9606E when the count file
  // lists an unfinished file that no source claimed.
  int64_t getCount(const UnicodeString& name);
  // The identity stored with the file's count; nothing when the count came
  // without one or the file is not listed.
  std::optional<InputIdentity> getIdentity(const UnicodeString& name);
  // Stores a higher count for a claimed file, with the identity of what it
  // counts (nothing: none), and has the count file rewritten, without
  // waiting for it. Throws 9602E for a file not claimed, 9603E for a lower
  // count or a finished file; 9606E as getCount.
  void setCount(const UnicodeString& name, int64_t count, std::optional<InputIdentity> identity = std::nullopt);
  // Takes a claimed file's count back to 0, when the stored count turned out
  // to count the lines of another file, and has the count file rewritten
  // without waiting. Throws 9602E for a file not claimed.
  void resetCount(const UnicodeString& name);
  // Records the file as finished, then rewrites or deletes the count file;
  // returns once the file holds the result. So does save.
  void markFinished(const UnicodeString& name);
  // Rewrites the count file, or deletes it when no file is partly processed.
  void save();
  // Waits until the count file holds the state of the last operation.
  void flush();
  // Whether the newest state written so far failed to reach the count file,
  // which then holds an older record or none. After an operation that
  // waits (markFinished, save, flush) it speaks of that operation's state.
  bool lastWriteFailed() const;

  // The path of the count file; empty until loaded.
  std::string countFilePath() const;
  // The path of the temporary file that a rewrite fills before renaming it.
  static std::string temporaryPath(const std::string& countFilePath);

 private:
  struct Entry {
    int64_t count = 0;
    bool registered = false;
    std::optional<InputIdentity> identity;
  };

  // What the count file is to hold: a text, or nothing (it is deleted).
  struct FileState {
    bool present = false;
    std::string text;
  };

  // The operations below run with `lock_` held in `held`.
  // The entry of a claimed file; throws 9602E when there is none.
  Entry& claimedEntry(const std::string& key);
  void load();
  void checkRestart();
  void rewriteOrDelete(std::unique_lock<std::mutex>& held, bool wait);
  // Has the count file replaced by the entries with a nonzero count. A
  // failure is logged at ERR; the entries stay in memory and the old file stays.
  void write(std::unique_lock<std::mutex>& held, bool wait);
  // Hands `state` to the writer thread (started on first use); with `wait`,
  // returns once it is on disk.
  void post(std::unique_lock<std::mutex>& held, FileState state, bool wait);
  void waitApplied(std::unique_lock<std::mutex>& held, uint64_t generation);

  // The writer thread: applies the newest posted state until stopped.
  void writerLoop();
  // Puts `state` on disk at `path`; logs a failure at ERR and answers false.
  static bool apply(const std::string& path, const FileState& state);

  std::string countFilePath_;
  // Keyed by the input path in the default code page, ordered byte-wise.
  std::map<std::string, Entry> entries_;
  mutable std::mutex lock_;
  bool restartChecked_ = false;
  bool loaded_ = false;

  // Between the operations and the writer thread, under `lock_`.
  std::condition_variable changed_;
  std::optional<FileState> posted_;
  uint64_t postedGeneration_ = 0;
  uint64_t appliedGeneration_ = 0;
  bool lastWriteFailed_ = false;
  bool stopping_ = false;
  std::unique_ptr<Thread> writer_;
};

// One pair of lines of a count file.
struct CountFileEntry {
  std::string name;
  // The count line without leading tabs and blanks and trailing blanks and line ends.
  std::string countText;
  int64_t count = 0;
  // The identity after a count of digits and one blank, when it is well formed.
  std::optional<InputIdentity> identity;
};

// Reads a count file's text: pairs of a name line and a count line. Lines
// end at a line feed (a carriage return before it is dropped) and may be of
// any length; a last line may lack its line feed; a name line without a
// count line after it is ignored. A count is kFinished for the word FINISHED,
// else the decimal number that its line begins with; a number outside 0 to
// 2^63-1 (other than -1, which stands for FINISHED), or no number, counts 0.
// A count line of digits, one blank and an identity (see input_identity.h)
// gives that identity too; any other text after the number is ignored, as
// it always was.
std::vector<CountFileEntry> parseCountFile(const std::string& text);

}  // namespace nlx
