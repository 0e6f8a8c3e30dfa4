#include "sender/ofile.h"

#include <gtest/gtest.h>

#include "foundation/exception.h"
#include "foundation/testing/temp_dir.h"
#include "foundation/ucstring.h"

namespace nlx {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// The URI path of a POSIX path, as the URI parser leaves it.
std::string uriPath(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

TEST(OFileTest, AppendsOneTrimmedUtf8LinePerMessage) {
  TempDir dir;
  const std::string path = dir.file("out.txt");
  writeFile(path, "earlier\n");
  OFile output(Uri(UCString("file://" + path)));
  UnicodeString status, reply(u"stale");
  const UnicodeString texts[] = {UnicodeString(u"<A>\u00e9\u4e2d</A> \t\r\n\n"), UnicodeString(u"x\ny"),
                                 UnicodeString(u"  "), UnicodeString(u"<B/>")};
  for (const UnicodeString& text : texts) {
    EXPECT_EQ(output.send(2, text, status, &reply), 0);
    EXPECT_TRUE(reply.isEmpty());
    // Written when send returns.
  }
  EXPECT_EQ(readFile(path), "earlier\n<A>\xc3\xa9\xe4\xb8\xad</A>\nx\ny\n\n<B/>\n");
  EXPECT_TRUE(status.isEmpty());
}

TEST(OFileTest, OpenFailure) {
  TempDir dir;
  const std::string path = dir.file("missing/out.txt");
  try {
    OFile output(Uri(UCString("file://" + path)));
    FAIL() << "no exception";
  } catch (const NLX_Exception& e) {
    EXPECT_EQ(e.what(), "Failed to open " + uriPath(path) + " for write");
    EXPECT_EQ(e.entries()[0].message().id, UnicodeString(u"7319E"));
    EXPECT_EQ(e.getCode(0), 2);
    EXPECT_EQ(e.getSeverity(), 4);
  }
}

TEST(OFileTest, FailedWriteRaisesTheFailedSendNamingThePath) {
  // Every write to this device fails with "no space left"; each attempt
  // fails on its own, not on the error an earlier one left.
  OFile output(Uri(UnicodeString(u"file:///dev/full")));
  for (int attempt = 0; attempt < 2; ++attempt) {
    UnicodeString status;
    try {
      output.send(2, UnicodeString(u"<A/>"), status, nullptr);
      ADD_FAILURE() << "no exception";
    } catch (const NLX_Exception& e) {
      EXPECT_STREQ(e.what(), "Failed to send \\dev\\full.");
      EXPECT_EQ(e.entries()[0].message().id, UnicodeString(u"7302E"));
    }
  }
}

}  // namespace
}  // namespace nlx
