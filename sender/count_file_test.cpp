/*
 * Tests the count file, which records for each input name how many of its lines were settled.
 * parseCountFile reads name and count line pairs from hostile text. CountFileHandler loads the
 * file once, takes registrations, rising counts, finished marks and optional identities, and
 * writes the entries back. The tests follow the order of calls the handler needs: loadOnce, then
 * registerFile, then getCount, setCount or markFinished, then flush or save. They pin down when
 * the file is rewritten, when it is deleted instead, and the exact text, id, code and severity of
 * the exceptions the handler throws.
 */
#include "sender/count_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "foundation/exception.h"
#include "foundation/testing/capture_logger.h"
#include "foundation/testing/temp_dir.h"

namespace nlx {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Any kind of entry counts as existing, so a directory or FIFO left at a path is reported too.
bool exists(const std::string& path) { return std::filesystem::exists(path); }

// The count file's content, or nothing when it does not exist.
std::optional<std::string> contentOf(const std::string& path) {
  // A missing file gives nullopt rather than an empty string, so RewriteOrDeleteRule can tell a
  // deleted file from one created empty.
  if (!exists(path)) return std::nullopt;
  return readFile(path);
}

// Lines pair up as name then count, and only complete pairs become entries. A count line that is
// not a non-negative 64-bit number, or -1, still keeps its entry, with count 0.
TEST(CountFileTest, ParsesWholeLinesOfHostileText) {
  struct Case {
    std::string text;
    std::vector<std::pair<std::string, int64_t>> entries;
  };
  // At 3000 characters, this name shows that a long line is kept whole and not cut.
  const std::string longName(3000, 'n');
  const Case cases[] = {
      {"a\n5\n", {{"a", 5}}},
      {"a\r\n5\r\nb\r\nFINISHED\r\n", {{"a", 5}, {"b", -1}}},
      {"a\n5", {{"a", 5}}},                            // no final line feed
      {"a\n5\nb\n", {{"a", 5}}},                       // a name without a count is no entry
      {"a\n5\nb", {{"a", 5}}},
      {longName + "\n12\n", {{longName, 12}}},         // no line-length limit
      {"a\n5000000000\n", {{"a", 5000000000}}},        // 64-bit counts
      {"a\n9223372036854775807\n", {{"a", 9223372036854775807}}},
      {"a\n9223372036854775808\n", {{"a", 0}}},        // too large: no count
      {"a\n99999999999999999999999\n", {{"a", 0}}},
      {"a\n-7\n", {{"a", 0}}},                         // negative: no count
      {"a\n-1\n", {{"a", -1}}},                        // -1 stands for FINISHED
      {"a\nabc\n", {{"a", 0}}},
      {"a\n \t 42 tail\t\r\n", {{"a", 42}}},
      {"a\nfinished\n", {{"a", 0}}},
      {std::string("a\0b\n7\n", 6), {{std::string("a\0b", 3), 7}}},
      {"", {}},
      {"\n", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, int64_t>> got;
    // Only name and count are compared in the table; countText is checked on its own afterwards.
    for (const CountFileEntry& entry : parseCountFile(c.text)) got.emplace_back(entry.name, entry.count);
    // Only the first 40 characters label a failing case, so the 3000-character name does not flood
    // the output.
    EXPECT_EQ(got, c.entries) << c.text.substr(0, 40);
  }
  // countText loses the leading blanks and the trailing blanks and carriage return, but keeps the
  // trailing word: " \t 42 tail\t\r" gives "42 tail".
  const auto entries = parseCountFile("a\n \t 42 tail\t\r\n");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].countText, "42 tail");
}

// An identity counts only when it follows a count of digits after one blank
// and is exactly of its form; anything else leaves the count as it was read
// before identities were written.
TEST(CountFileTest, ReadsTheIdentityAfterTheCount) {
  // Device 2049, inode 77 and a 64-bit lines hash. On disk it follows the count as
  // device:inode:sixteen lower-case hex digits.
  const InputIdentity identity{2049, 77, 0x0123456789abcdefULL};
  struct Case {
    std::string countLine;
    int64_t count;
    std::optional<InputIdentity> identity;
  };
  // Two blanks, fifteen hex digits, a trailing word or a count glued to text each drop the
  // identity but keep the count. Counts of 0, FINISHED and -1 take no identity; FINISHED followed
  // by text reads as 0.
  const Case cases[] = {
      {"5 2049:77:0123456789abcdef", 5, identity},
      {" \t5 2049:77:0123456789abcdef \r", 5, identity},
      {"5", 5, std::nullopt},
      {"5  2049:77:0123456789abcdef", 5, std::nullopt},
      {"5 2049:77:0123456789abcde", 5, std::nullopt},
      {"5 2049:77:0123456789abcdef tail", 5, std::nullopt},
      {"5tail 2049:77:0123456789abcdef", 5, std::nullopt},
      {"0 2049:77:0123456789abcdef", 0, std::nullopt},
      {"FINISHED 2049:77:0123456789abcdef", 0, std::nullopt},
      {"-1 2049:77:0123456789abcdef", -1, std::nullopt},
  };
  for (const Case& c : cases) {
    // Each count line is placed under the name "in", so it is parsed as the second line of a
    // single entry.
    const auto entries = parseCountFile("in\n" + c.countLine + "\n");
    ASSERT_EQ(entries.size(), 1u) << c.countLine;
    EXPECT_EQ(entries[0].count, c.count) << c.countLine;
    EXPECT_EQ(entries[0].identity, c.identity) << c.countLine;
  }
}

// The identity goes to disk with its count and comes back on loading; a
// count set without one, or taken back to 0, drops it.
TEST(CountFileTest, KeepsTheIdentityWithItsCount) {
  TempDir dir;
  const std::string path = dir.file(".cnt");
  const InputIdentity identity{2049, 77, 0xfedcba9876543210ULL};
  {
    // This handler is destroyed before the second one loads, so the second sees only what was left
    // on disk.
    CountFileHandler handler;
    handler.loadOnce(path);
    handler.registerFile(u"a");
    handler.registerFile(u"b");
    handler.setCount(u"a", 100, identity);
    handler.setCount(u"b", 7);
    handler.flush();
    // Entries are written sorted by name, a name line then its count line, with the identity after
    // one blank only where one was given.
    EXPECT_EQ(readFile(path), "a\n100 2049:77:fedcba9876543210\nb\n7\n");
  }
  CountFileHandler handler;
  handler.loadOnce(path);
  // Both names are registered again: an unfinished entry left unregistered would make the first
  // getCount throw 9606E.
  handler.registerFile(u"a");
  handler.registerFile(u"b");
  EXPECT_EQ(handler.getCount(u"a"), 100);
  EXPECT_EQ(handler.getIdentity(u"a"), identity);
  EXPECT_EQ(handler.getIdentity(u"b"), std::nullopt);
  // resetCount removes the entry entirely, so "a" is missing from the next write rather than
  // written as 0.
  handler.resetCount(u"a");
  handler.flush();
  EXPECT_EQ(handler.getIdentity(u"a"), std::nullopt);
  EXPECT_EQ(readFile(path), "b\n7\n");
  handler.setCount(u"a", 3);  // a lower count is allowed after the reset
  handler.flush();
  EXPECT_EQ(readFile(path), "a\n3\nb\n7\n");
  // "c" was never registered with this handler, so resetting it is refused.
  EXPECT_THROW(handler.resetCount(u"c"), NLX_Exception);  // not claimed
}

// One row of ErrorTable: a label, the steps that must throw, the expected message id, and the
// expected text.
struct HandlerCase {
  const char* what;
  std::function<void(CountFileHandler&, const std::string& dir)> steps;
  const char16_t* id;
  std::string text;  // "{dir}" stands for the directory
};

// Each row gets a fresh directory and handler. The steps must throw an NLX_Exception whose text,
// single entry, id, code 0 and severity 4 all match the row.
TEST(CountFileTest, ErrorTable) {
  const HandlerCase cases[] = {
      {"claimed twice",
       [](CountFileHandler& h, const std::string& dir) {
         h.loadOnce(dir + "/.cnt");
         h.registerFile(u"in");
         h.registerFile(u"in");
       },
       u"9601E", "File in being handled by two transports."},
      {"count for a file not claimed",
       [](CountFileHandler& h, const std::string& dir) {
         h.loadOnce(dir + "/.cnt");
         h.setCount(u"in", 5);
       },
       u"9602E",
       "Transport processing in tried to increase count file without registering the file with the count file "
       "handler."},
      {"lower count",
       [](CountFileHandler& h, const std::string& dir) {
         h.loadOnce(dir + "/.cnt");
         h.registerFile(u"in");
         h.setCount(u"in", 10);
         h.setCount(u"in", 9);
       },
       u"9603E", "Transport processing in tried to decrease count file."},
      {"count for a finished file",
       [](CountFileHandler& h, const std::string& dir) {
         h.loadOnce(dir + "/.cnt");
         h.registerFile(u"in");
         // Once "in" is marked finished, a later count is refused with the same 9603E text as a
         // lower count.
         h.markFinished(u"in");
         h.setCount(u"in", 1);
       },
       u"9603E", "Transport processing in tried to decrease count file."},
      {"count file that cannot be written",
       [](CountFileHandler& h, const std::string& dir) {
         // A directory opens for reading but not for writing, even for root.
         std::filesystem::create_directory(dir + "/.cnt");
         h.loadOnce(dir + "/.cnt");
       },
       u"9604E",
       "Can't open existing count file {dir}/.cnt for write.  Please check the permissions of this file and ensure "
       "it can be written to by this user."},
      {"count file that is a FIFO, which would block the read",
       [](CountFileHandler& h, const std::string& dir) {
         // Loading must refuse the FIFO with 9604E instead of reading from it, since a read could
         // wait for a writer.
         ASSERT_EQ(::mkfifo((dir + "/.cnt").c_str(), 0600), 0);
         h.loadOnce(dir + "/.cnt");
       },
       u"9604E",
       "Can't open existing count file {dir}/.cnt for write.  Please check the permissions of this file and ensure "
       "it can be written to by this user."},
      {"count file that cannot be created",
       [](CountFileHandler& h, const std::string& dir) { h.loadOnce(dir + "/missing/.cnt"); },
       u"9605E",
       "Can't create new count file {dir}/missing/.cnt.  Please check the permissions of the directory and ensure "
       "it can be written to by this user."},
      {"unfinished file left out",
       [](CountFileHandler& h, const std::string& dir) {
         // "done" is finished and may be left out, but "other" holds count 5 and is never
         // registered, so the first getCount throws.
         writeFile(dir + "/.cnt", "done\nFINISHED\nother\n5\n");
         h.loadOnce(dir + "/.cnt");
         h.registerFile(u"in");
         h.getCount(u"in");
       },
       u"9606E",
       "Unfinished file other was listed in the count file, but omitted during restart. Please check that all "
       "unfinished files are handled by a transport."},
  };
  for (const HandlerCase& c : cases) {
    TempDir dir;
    CountFileHandler handler;
    std::string text = c.text;
    // Only the first "{dir}" is replaced, and no row's text holds more than one.
    if (const size_t at = text.find("{dir}"); at != std::string::npos) text.replace(at, 5, dir.path());
    try {
      c.steps(handler, dir.path());
      ADD_FAILURE() << c.what << ": no exception";
    } catch (const NLX_Exception& e) {
      EXPECT_EQ(e.what(), text) << c.what;
      ASSERT_EQ(e.entryCount(), 1) << c.what;
      EXPECT_EQ(e.entries()[0].message().id, UnicodeString(c.id)) << c.what;
      EXPECT_EQ(e.getCode(0), 0) << c.what;
      EXPECT_EQ(e.getSeverity(), 4) << c.what;
    }
  }
}

TEST(CountFileTest, RestartCheckRunsOnce) {
  TempDir dir;
  writeFile(dir.file(".cnt"), "other\n5\n");
  CountFileHandler handler;
  handler.loadOnce(dir.file(".cnt"));
  handler.registerFile(u"in");
  // The restart check throws only on the first getCount. The second call returns in's count of 0.
  EXPECT_THROW(handler.getCount(u"in"), NLX_Exception);
  EXPECT_EQ(handler.getCount(u"in"), 0);
  handler.setCount(u"in", 3);
  handler.flush();
  // The unregistered "other" entry survives the rewrite with its old count, sorted after "in".
  EXPECT_EQ(readFile(dir.file(".cnt")), "in\n3\nother\n5\n");
}

// After each step, the file holds every entry sorted by name while some count lies between 0 and
// finished. When every entry is 0 or finished, the file is deleted, and no temporary file may
// remain at any step.
TEST(CountFileTest, RewriteOrDeleteRule) {
  TempDir dir;
  const std::string path = dir.file(".cnt");
  CountFileHandler handler;
  handler.loadOnce(path);
  EXPECT_EQ(contentOf(path), "");  // created empty by loading
  handler.registerFile(u"b");
  handler.registerFile(u"a");
  handler.registerFile(u"c");

  // Each step, then the count file expected after it (nothing: deleted).
  const std::pair<std::function<void()>, std::optional<std::string>> steps[] = {
      {[&] { handler.save(); }, std::nullopt},  // every count 0
      {[&] { handler.setCount(u"b", 100); }, "b\n100\n"},
      {[&] { handler.setCount(u"a", 5000000000); }, "a\n5000000000\nb\n100\n"},  // byte order, 64-bit
      {[&] { handler.setCount(u"b", 100); }, "a\n5000000000\nb\n100\n"},         // the same count is no decrease
      {[&] { handler.markFinished(u"a"); }, "a\nFINISHED\nb\n100\n"},
      {[&] { handler.markFinished(u"c"); }, "a\nFINISHED\nb\n100\nc\nFINISHED\n"},
      {[&] { handler.save(); }, "a\nFINISHED\nb\n100\nc\nFINISHED\n"},
      {[&] { handler.markFinished(u"b"); }, std::nullopt},  // nothing partly processed
      {[&] { handler.markFinished(u"d"); }, std::nullopt},  // a file not claimed is entered too
  };
  int step = 0;
  for (const auto& [action, expected] : steps) {
    action();
    handler.flush();
    EXPECT_EQ(contentOf(path), expected) << "step " << step;
    // temporaryPath names the file a rewrite goes through; none may be left behind after any step.
    EXPECT_FALSE(exists(CountFileHandler::temporaryPath(path))) << "step " << step;
    ++step;
  }
  // "d" was never registered, yet markFinished entered it as finished.
  EXPECT_EQ(handler.getCount(u"d"), CountFileHandler::kFinished);
}

TEST(CountFileTest, LoadsEntriesAndKeepsOthersWhenRewriting) {
  TempDir dir;
  const std::string path = dir.file(".cnt");
  // CRLF line ends and a trailing name without a count: "lost" is dropped, and the rewrite uses
  // bare line feeds.
  writeFile(path, "in\r\n300\r\nold\r\nFINISHED\r\nlost\r\n");
  testing::CaptureLogger logger;
  CountFileHandler handler;
  handler.loadOnce(path);
  handler.loadOnce(dir.file("ignored.cnt"));  // only the first load counts
  // Loading logs one line per entry, with a finished count written out as FINISHED.
  EXPECT_EQ(logger.lines(), (std::vector<std::string>{"Count: in 300", "Count: old FINISHED"}));
  handler.registerFile(u"in");
  EXPECT_EQ(handler.getCount(u"in"), 300);
  // "old" is readable without being registered.
  EXPECT_EQ(handler.getCount(u"old"), CountFileHandler::kFinished);
  handler.setCount(u"in", 400);
  handler.flush();
  // "old" is written back unchanged although no source registered it.
  EXPECT_EQ(readFile(path), "in\n400\nold\nFINISHED\n");
  EXPECT_EQ(handler.countFilePath(), path);
}

TEST(CountFileTest, FailedRewriteKeepsTheOldFileAndIsLogged) {
  TempDir dir;
  const std::string path = dir.file(".cnt");
  writeFile(path, "in\n300\n");
  CountFileHandler handler;
  handler.loadOnce(path);
  handler.registerFile(u"in");
  // The logger is created after loading, so only the failed rewrite is captured, not the loading
  // lines.
  testing::CaptureLogger logger;
  // The temporary file cannot be created where a directory of its name is.
  std::filesystem::create_directory(CountFileHandler::temporaryPath(path));
  EXPECT_FALSE(handler.lastWriteFailed());
  handler.setCount(u"in", 400);
  handler.flush();
  EXPECT_TRUE(handler.lastWriteFailed());
  // The failed rewrite leaves the old file exactly as it was.
  EXPECT_EQ(readFile(path), "in\n300\n");
  ASSERT_EQ(logger.records.size(), 1u);
  EXPECT_EQ(logger.records[0].level, loglevel::ERR);
  // The reason is the system's text for a directory standing where a file was expected.
  EXPECT_EQ(logger.lines()[0], "Failed to rewrite count file " + path + ": Is a directory");

  // The entries stayed in memory: the next rewrite that works stores them.
  std::filesystem::remove(CountFileHandler::temporaryPath(path));
  // Setting 500 after a failed 400 is allowed, since counts only may not fall.
  handler.setCount(u"in", 500);
  handler.flush();
  EXPECT_FALSE(handler.lastWriteFailed());
  EXPECT_EQ(readFile(path), "in\n500\n");
}

// Whatever was left under the temporary name is replaced; a FIFO there would
// block the writer for ever if it were opened.
TEST(CountFileTest, LeftOverTemporaryFifoIsReplaced) {
  TempDir dir;
  const std::string path = dir.file(".cnt");
  CountFileHandler handler;
  handler.loadOnce(path);
  handler.registerFile(u"in");
  // Mode 0600 gives the owner read and write access; the FIFO must be replaced by the rewrite, not
  // opened.
  ASSERT_EQ(::mkfifo(CountFileHandler::temporaryPath(path).c_str(), 0600), 0);
  handler.setCount(u"in", 7);
  handler.flush();
  EXPECT_FALSE(handler.lastWriteFailed());
  EXPECT_EQ(readFile(path), "in\n7\n");
}

TEST(CountFileTest, DeletingRemovesALeftOverTemporaryFile) {
  TempDir dir;
  const std::string path = dir.file(".cnt");
  writeFile(path, "in\n300\n");
  writeFile(CountFileHandler::temporaryPath(path), "in\n3");  // a rewrite that was killed
  CountFileHandler handler;
  handler.loadOnce(path);
  handler.registerFile(u"in");
  // With "in" finished, no entry is partly processed, so both the count file and the stale
  // temporary file are gone, checked here without a flush.
  handler.markFinished(u"in");
  EXPECT_FALSE(exists(path));
  EXPECT_FALSE(exists(CountFileHandler::temporaryPath(path)));
}

TEST(CountFileTest, DestructionAppliesTheRuleOnlyWhenLoaded) {
  TempDir dir;
  const std::string path = dir.file(".cnt");
  {
    writeFile(path, "in\n300\n");
    CountFileHandler handler;  // never loaded: the file is not touched
  }
  EXPECT_EQ(readFile(path), "in\n300\n");
  {
    writeFile(path, "in\r\n300\r\n");
    CountFileHandler handler;
    // Destroying a loaded handler rewrites the file from memory, here turning CRLF line ends into
    // line feeds.
    handler.loadOnce(path);
  }
  EXPECT_EQ(readFile(path), "in\n300\n");  // rewritten from memory
  {
    writeFile(path, "in\nFINISHED\n");
    CountFileHandler handler;
    handler.loadOnce(path);
  }
  // A loaded handler holding only finished entries deletes the file when destroyed.
  EXPECT_FALSE(exists(path));
}

}  // namespace
}  // namespace nlx
