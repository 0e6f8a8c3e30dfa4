#pragma once
// A file that stays locked for as long as its holder lives. The lock belongs
// to the file's open description (not to the process, as classic POSIX
// locks do), so it conflicts with every other opening of the file, in this
// process or another, and the kernel drops it when the holder's process
// ends, however it ends. A live holder is thereby told from a dead one by
// the lock alone, without trusting process ids.

#include <cstddef>
#include <string>

namespace nlx {

class LockFile {
 public:
  // Creates the file `path`, which must not exist, already locked: it is made
  // and locked under a temporary name and then linked into place, so that
  // nobody ever finds it unlocked while its holder lives. The descriptor is
  // closed on exec, but a forked child shares the lock until it exits.
  // The temporary file is unlocked for a moment after it is made: one that
  // someone removes then as a dead holder's is made again. A process killed
  // meanwhile leaves the temporary file, or the file, behind unlocked.
  // Throws std::system_error.
  explicit LockFile(const std::string& path);
  // Removes the file, then gives the lock up.
  ~LockFile();
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  const std::string& path() const { return path_; }

  // Whether anyone (this process included) holds a lock on the file at
  // `path`; false when there is no such file. A file that cannot be
  // examined counts as held.
  static bool isHeld(const std::string& path);

  // Removes from `directory` the lock files that nobody holds: those named
  // "<token><suffix>", or "<token><suffix>.new" as they are made, where the
  // token is `tokenLength` hex digits. Such a file left unlocked is a dead
  // holder's (or one killed while it made it); any other file stays. One
  // taken away while it is being made is made again by its maker.
  static void removeUnheld(const std::string& directory, const std::string& suffix, std::size_t tokenLength);

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace nlx
