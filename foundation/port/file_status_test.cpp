/*
 * Checks fileStatus against real files in a temporary directory. The first test maps each sort of
 * path to its expected kind, or to nothing for a missing name. The second follows one file's inode
 * through a rewrite in place, a rename over its name and a stream held open throughout.
 */
#include "foundation/port/file_status.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "foundation/testing/temp_dir.h"

namespace nlx {
namespace {

using testing::TempDir;
using testing::writeFile;

TEST(FileStatusTest, KindsByPath) {
  TempDir dir;
  writeFile(dir.file("plain"), "x");
  std::filesystem::create_directory(dir.file("folder"));
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir.file("plain"), dir.file("link"));
  struct Case {
    const char* name;
    std::optional<FileStatus::Kind> kind;
  };
  // The symbolic link reports its target, a regular file, because stat follows links; a missing
  // name gives nothing.
  const Case cases[] = {{"plain", FileStatus::Kind::Regular},
                        {"folder", FileStatus::Kind::Directory},
                        {"fifo", FileStatus::Kind::Other},
                        {"link", FileStatus::Kind::Regular},
                        {"missing", std::nullopt}};
  for (const Case& c : cases) {
    const std::optional<FileStatus> status = fileStatus(dir.file(c.name));
    EXPECT_EQ(status.has_value(), c.kind.has_value()) << c.name;
    // The kind is compared only when both sides have one; a mismatch in presence is already
    // reported above.
    if (status && c.kind) {
      EXPECT_EQ(status->kind, *c.kind) << c.name;
    }
  }
}

// The identity belongs to the file: the same through a stream and a path,
// kept by a rewrite in place, new for a file renamed over the old one.
TEST(FileStatusTest, IdentityFollowsTheFileNotTheName) {
  TempDir dir;
  const std::string path = dir.file("in.txt");
  writeFile(path, "first");
  std::FILE* open = std::fopen(path.c_str(), "rb");
  ASSERT_NE(open, nullptr);
  const std::optional<FileStatus> byStream = fileStatus(open);
  const std::optional<FileStatus> byPath = fileStatus(path);
  ASSERT_TRUE(byStream && byPath);
  EXPECT_EQ(byStream->device, byPath->device);
  EXPECT_EQ(byStream->inode, byPath->inode);

  writeFile(path, "rewritten in place");
  EXPECT_EQ(fileStatus(path)->inode, byPath->inode);

  writeFile(dir.file("other"), "another file");
  // The rename replaces the directory entry with a different file, so the path now names a new
  // inode while the open stream still holds the old one.
  std::filesystem::rename(dir.file("other"), path);
  EXPECT_NE(fileStatus(path)->inode, byPath->inode);
  EXPECT_EQ(fileStatus(open)->inode, byPath->inode);  // the open stream keeps the old file
  std::fclose(open);
  EXPECT_FALSE(fileStatus(static_cast<std::FILE*>(nullptr)));
}

}  // namespace
}  // namespace nlx
