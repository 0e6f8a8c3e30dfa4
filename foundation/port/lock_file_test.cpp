#include "foundation/port/lock_file.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "foundation/testing/temp_dir.h"

namespace nlx {
namespace {

using testing::TempDir;

// Held while the object lives, seen from this very process through another
// opening of the file; gone, file and lock, when it is destroyed.
TEST(LockFileTest, HeldWhileAliveThenRemoved) {
  TempDir dir;
  const std::string path = dir.file("a.owner");
  {
    LockFile lock(path);
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_TRUE(LockFile::isHeld(path));
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(LockFile::isHeld(path));
}

TEST(LockFileTest, PlainFileIsNotHeldAndExistingFileIsRefused) {
  TempDir dir;
  const std::string path = dir.file("left.owner");
  testing::writeFile(path, "");
  EXPECT_FALSE(LockFile::isHeld(path));
  EXPECT_THROW(LockFile{path}, std::system_error);
  EXPECT_THROW(LockFile{dir.file("no-such-dir/x.owner")}, std::system_error);
}

// The lock of a process killed outright is released by the kernel; its file
// stays behind, unlocked.
TEST(LockFileTest, KilledHolderReleasesTheLock) {
  TempDir dir;
  const std::string path = dir.file("child.owner");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    try {
      LockFile lock(path);
      const char byte = 'r';
      if (write(ready[1], &byte, 1) != 1) _exit(2);
      pause();
    } catch (...) {
    }
    _exit(1);
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  EXPECT_TRUE(LockFile::isHeld(path));
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_FALSE(LockFile::isHeld(path));
}

// Only lock files that nobody holds go, under their own name or the one
// they are made under; a held one and every other file stay.
TEST(LockFileTest, RemoveUnheldTakesOnlyUnheldLockFiles) {
  TempDir dir;
  const std::string token = "0123456789abcdef";
  LockFile held(dir.file("fedcba9876543210.lock"));
  LockFile heldWhileMade(dir.file("ffffffffffffffff.lock.new"));
  const char* const gone[] = {"0123456789abcdef.lock", "0123456789ABCDEF.lock.new"};
  const char* const kept[] = {"notes.lock", "0123456789abcde.lock", "0123456789abcdeg.lock",
                              "0123456789abcdef.lock.old", "0123456789abcdef.owner", "0123456789abcdef.locks"};
  for (const char* name : gone) testing::writeFile(dir.file(name), "");
  for (const char* name : kept) testing::writeFile(dir.file(name), "");

  LockFile::removeUnheld(dir.path(), ".lock", token.size());
  for (const char* name : gone) EXPECT_FALSE(std::filesystem::exists(dir.file(name))) << name;
  for (const char* name : kept) EXPECT_TRUE(std::filesystem::exists(dir.file(name))) << name;
  EXPECT_TRUE(LockFile::isHeld(held.path()));
  EXPECT_TRUE(LockFile::isHeld(heldWhileMade.path()));
  // A folder that is not there is nothing to sweep.
  LockFile::removeUnheld(dir.file("missing"), ".lock", token.size());
}

}  // namespace
}  // namespace nlx
