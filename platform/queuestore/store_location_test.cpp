/*
 * Checks the name encoding against hostile names: each gives a distinct file name with no '/' or
 * NUL, an empty name equals the default, long names are refused, a listing returns exactly the
 * names written while ignoring decoys, and the directory follows the environment variables.
 * EnvSetting restores each variable it changes when destroyed, so cases stay independent.
 */
#include "platform/queuestore/store_location.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "foundation/testing/temp_dir.h"
#include "platform/queuestore/store_error.h"

namespace nlx::queuestore {
namespace {

using nlx::testing::TempDir;

// Hostile and ordinary manager names: each must give a plain file name in
// the directory that no other name gives, and come back from the listing.
const std::vector<std::string> kManagerNames = {
    "QM1", "qm1", "../../etc/passwd", "a/b", "..", ".", "%41", "A", "msgq", "with space",
    std::string("nul\0byte", 8), "Z\xC3\xBCrich", "-", "x.db", "qm-QM1.db"};

TEST(StoreLocationTest, ManagerFileNamesStayInsideTheDirectoryAndDiffer) {
  // Seeding with the Message Queuing file also checks that "msgq" gives "qm-msgq.db", never
  // "msgq.db".
  const std::string messageQueuing = StoreAddress::messageQueuing().fileName();
  std::vector<std::string> seen{messageQueuing};
  for (const std::string& name : kManagerNames) {
    const std::string file = StoreAddress::manager(name).fileName();
    EXPECT_EQ(file.find('/'), std::string::npos) << file;
    EXPECT_EQ(file.find('\0'), std::string::npos) << name;
    EXPECT_NE(file, ".");
    EXPECT_NE(file, "..");
    for (const std::string& other : seen) EXPECT_NE(file, other) << name;
    seen.push_back(file);
  }
}

TEST(StoreLocationTest, EmptyManagerNameIsTheDefaultManager) {
  EXPECT_EQ(StoreAddress::manager("").managerName(), kDefaultManagerName);
  EXPECT_EQ(StoreAddress::manager("").fileName(), StoreAddress::manager(kDefaultManagerName).fileName());
  EXPECT_FALSE(StoreAddress::manager("").isMessageQueuing());
  EXPECT_TRUE(StoreAddress::messageQueuing().isMessageQueuing());
}

TEST(StoreLocationTest, NameTooLongForAFileIsRefused) {
  try {
    // Each '/' encodes as three bytes: 600 plus the 6 of prefix and suffix exceed 240, while 200
    // 'M' give 206.
    StoreAddress::manager(std::string(200, '/')).fileName();
    FAIL() << "no error";
  } catch (const StoreError& e) {
    EXPECT_EQ(e.cause(), StoreError::Cause::InvalidName);
  }
  EXPECT_NO_THROW(StoreAddress::manager(std::string(200, 'M')).fileName());
}

TEST(StoreLocationTest, ListingDecodesManagerFilesAndIgnoresTheRest) {
  TempDir dir;
  for (const std::string& name : kManagerNames) {
    nlx::testing::writeFile(dir.file(StoreAddress::manager(name).fileName()), "");
  }
  // Each decoy fails one rule: no "qm-" prefix, no ".db" suffix, a non-hex or cut-off escape, or
  // nothing between prefix and suffix.
  for (const char* other : {"msgq.db", "junk", "qm-QM1.db-wal", "qm-QM1.db-shm", "0123.owner", "qm-%zz.db",
                            "qm-%4.db", "qm-.db", "qm-.db.new"}) {
    nlx::testing::writeFile(dir.file(other), "");
  }
  // Equality with the sorted input shows every name came back exactly once, the NUL byte and UTF-8
  // bytes included.
  std::vector<std::string> expected = kManagerNames;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listManagers(dir.path()), expected);
  EXPECT_TRUE(listManagers(dir.file("missing")).empty());
}

// Sets or clears an environment variable for the life of the object.
class EnvSetting {
 public:
  EnvSetting(const char* name, const char* value) : name_(name) {
    // The old value is copied before setenv or unsetenv can change the storage getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvSetting() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Must outlive the object; the test passes string literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(StoreLocationTest, DirectoryFromTheEnvironment) {
  struct Case {
    const char* queueDir;
    const char* tmpDir;
    const char* expected;
  };
  const Case cases[] = {{"/srv/q", "/var/t", "/srv/q"},
                        {"", "/var/t", "/var/t/nlx-queues"},
                        {nullptr, "/var/t", "/var/t/nlx-queues"},
                        {nullptr, "", "/tmp/nlx-queues"},
                        {nullptr, nullptr, "/tmp/nlx-queues"}};
  for (const Case& c : cases) {
    // Both settings end with the iteration, in reverse order, so no case sees the previous one's
    // values.
    EnvSetting queueDir("NLX_QUEUE_DIR", c.queueDir);
    EnvSetting tmpDir("TMPDIR", c.tmpDir);
    EXPECT_EQ(queueDirectory(), c.expected);
  }
}

}  // namespace
}  // namespace nlx::queuestore
