#include "tools/params/ini_store.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/exception.h"
#include "foundation/testing/cleared_settings.h"
#include "foundation/testing/temp_dir.h"

namespace nlx {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Every record of the store as "KEY|section|name|value", in key order.
std::vector<std::string> records(const CZMBParameterStore& store) {
  std::vector<std::string> out;
  for (const auto& [key, record] : store.parameters()) {
    out.push_back(toUtf8String(key) + "|" + toUtf8String(record.section) + "|" + toUtf8String(record.name) + "|" +
                  toUtf8String(record.effectiveText()));
  }
  return out;
}

// The first entry's message id of the exception `run` throws; empty when none.
template <class Run>
std::string thrownId(Run run, std::string* text = nullptr) {
  try {
    run();
  } catch (const NLX_Exception& e) {
    if (text != nullptr) *text = e.what();
    return e.entryCount() > 0 ? toUtf8String(e.entries()[0].message().id) : "(no entry)";
  }
  return "";
}

class IniStoreTest : public ::testing::Test {
 protected:
  // A store over `content` written to a file, with no definitions, loaded.
  std::vector<std::string> load(const std::string& content) {
    writeFile(path_, content);
    CZMBParameterINIStore store(path_.c_str(), UnicodeString(), nullptr, 0);
    store.load();
    return records(store);
  }

  testing::ClearedSettings settings_;
  TempDir dir_;
  const std::string path_ = dir_.file("tool.ini");
};

TEST_F(IniStoreTest, SectionsKeysValuesAndComments) {
  EXPECT_EQ(load("[Main]\n  qout0 = alpha  \n#QOut1=beta\n"),
            (std::vector<std::string>{"MAIN:QOUT0|Main|qout0|alpha"}));
}

TEST_F(IniStoreTest, LineGrammar) {
  struct Case {
    const char* content;
    std::vector<std::string> records;
  };
  const Case cases[] = {
      {"before=1\n[S]\nafter=2\n", {":BEFORE||before|1", "S:AFTER|S|after|2"}},
      // The section lies between the first and the last character, whatever that is.
      {"[abc\nk=v\n", {"AB:K|ab|k|v"}},
      {"[\nk=v\n", {":K||k|v"}},
      {"[ spaced ]\nk=v\n", {" SPACED :K| spaced |k|v"}},
      {"=value\n", {":|||value"}},
      {"k=a=b\n", {":K||k|a=b"}},
      {"k=\n", {":K||k|"}},
      {"no equals sign\n\n   \n# k=v\n", {}},
      {"k=first\nK=second\n", {":K||k|second"}},
      {"[S]\r\n\tk\t=\tv\t\r\n", {"S:K|S|k|v"}},
      {"k=last line without line feed", {":K||k|last line without line feed"}},
      {"k=caf\xc3\xa9\n", {":K||k|caf\xc3\xa9"}},
  };
  for (const Case& c : cases) EXPECT_EQ(load(c.content), c.records) << c.content;
}

TEST_F(IniStoreTest, LongLinesAreWholeLines) {
  const std::string value(5000, 'v');
  const std::string comment = "#" + std::string(3000, 'c') + "hidden=1";
  EXPECT_EQ(load("[S]\n" + comment + "\nkey=" + value + "\nnext=2\n"),
            (std::vector<std::string>{"S:KEY|S|key|" + value, "S:NEXT|S|next|2"}));
}

TEST_F(IniStoreTest, LineOverTheLimitIsSkippedWhole) {
  const std::string huge = "big=" + std::string(CZMBParameterINIStore::kMaxLineBytes, 'x') + "tail=1";
  const std::string atLimit = "fit=" + std::string(CZMBParameterINIStore::kMaxLineBytes - 4, 'y');
  const std::vector<std::string> loaded = load("[S]\n" + huge + "\nafter=2\n" + atLimit + "\n");
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0], "S:AFTER|S|after|2");
  EXPECT_EQ(loaded[1].size(), std::string("S:FIT|S|fit|").size() + CZMBParameterINIStore::kMaxLineBytes - 4);
}

TEST_F(IniStoreTest, HostileBytesAreReadAsText) {
  // NUL bytes, bytes that are not UTF-8, a lone "[" and "=": nothing crashes,
  // and the line after them is read as usual.
  using namespace std::string_literals;
  const std::vector<std::string> loaded = load("[S\0T]\nk\0ey=v\xff\xfe\n[\n=\n\0\0\0\ngood=1\n"s);
  ASSERT_EQ(loaded.size(), 3u);
  EXPECT_EQ(loaded[0], ":|||");
  EXPECT_EQ(loaded[1], ":GOOD||good|1");
  EXPECT_EQ(loaded[2], "S\0T:K\0EY|S\0T|k\0ey|v\xef\xbf\xbd\xef\xbf\xbd"s);
}

TEST_F(IniStoreTest, LoadKeepsTheTypesOfDefinitions) {
  writeFile(path_, "[MM]\nthreshold=5\nextra=x\n");
  const ZMBParameterDefinition rows[] = {{"*", "THRESHOLD", "INTEGER", "", "3", "Y", ""}};
  CZMBParameterINIStore store(path_.c_str(), UnicodeString(u"MM"), rows, 1);
  EXPECT_EQ(store.currentSection(), UnicodeString(u"MM"));
  // The constructor read the file only to choose the section.
  EXPECT_EQ(records(store), (std::vector<std::string>{"MM:THRESHOLD|MM|THRESHOLD|3"}));
  store.load();
  EXPECT_EQ(records(store), (std::vector<std::string>{"MM:EXTRA|MM|extra|x", "MM:THRESHOLD|MM|THRESHOLD|5"}));
  const ZMBParameter* threshold = store.findParameter(UnicodeString(u"MM:THRESHOLD"));
  EXPECT_EQ(threshold->storeType, parametertype::INTEGER);
  EXPECT_TRUE(threshold->definedByProgram);
  EXPECT_FALSE(store.validateParameters());
}

TEST_F(IniStoreTest, MissingFileFailsWith9113E) {
  const std::string missing = dir_.file("none.ini");
  std::string text;
  EXPECT_EQ(thrownId([&] { CZMBParameterINIStore(missing.c_str(), UnicodeString(u"S"), nullptr, 0); }, &text),
            "9113E");
  EXPECT_EQ(text, "Failed to open ini file for reading [" + missing + "]");

  // Without a section the constructor reads nothing; load then fails and keeps the records.
  const ZMBParameterDefinition rows[] = {{"S", "n", "STRING", "", "d", "", ""}};
  CZMBParameterINIStore store(missing.c_str(), UnicodeString(), rows, 1);
  EXPECT_EQ(thrownId([&] { store.load(); }), "9113E");
  EXPECT_EQ(records(store), (std::vector<std::string>{"S:N|S|n|d"}));
}

// A path that is not a regular file, or a file whose reads fail, is no
// empty ini file: it fails like a missing one, and soon (a FIFO without a
// writer or an endless device must not hold the caller up).
TEST_F(IniStoreTest, UnreadableIniFailsWith9113E) {
  const std::string fifo = dir_.file("fifo.ini");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    const char* name;
    std::string path;
  } cases[] = {
      {"missing file", dir_.file("none.ini")},
      {"folder", dir_.path()},
      {"FIFO without a writer", fifo},
      {"endless device", "/dev/zero"},
      // A regular file whose every read fails.
      {"failing reads", "/proc/self/mem"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Run on a thread of its own so that a load that never ends fails the
    // test instead of hanging it; such a thread is left behind.
    auto outcome = std::make_shared<std::promise<std::pair<std::string, std::string>>>();
    std::future<std::pair<std::string, std::string>> done = outcome->get_future();
    std::thread([path = c.path, outcome] {
      std::string text;
      const std::string id =
          thrownId([&] { CZMBParameterINIStore(path.c_str(), UnicodeString(u"S"), nullptr, 0); }, &text);
      outcome->set_value({id, text});
    }).detach();
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the load did not end";
      continue;
    }
    const auto [id, text] = done.get();
    EXPECT_EQ(id, "9113E");
    EXPECT_EQ(text, "Failed to open ini file for reading [" + c.path + "]");
  }
}

TEST_F(IniStoreTest, PathComesFromTheSettingsWhenNoneIsGiven) {
  EXPECT_EQ(CZMBParameterINIStore(nullptr, UnicodeString(), nullptr, 0).iniPath(), ".ini");
  settings_.set(settingkey::kModule, u"mirtaq");
  EXPECT_EQ(CZMBParameterINIStore(nullptr, UnicodeString(), nullptr, 0).iniPath(), "mirtaq.ini");
  settings_.set(settingkey::kConfigFile, u"conf/app.ini");
  EXPECT_EQ(CZMBParameterINIStore(nullptr, UnicodeString(), nullptr, 0).iniPath(), "conf/app.ini");
}

TEST_F(IniStoreTest, SaveWritesUpperCasedKeysBySection) {
  writeFile(path_, "[Main]\nqout0=alpha\n[b]\nx=1\n");
  const ZMBParameterDefinition rows[] = {{"Main", "zdefault", "STRING", "", "dflt", "", ""}};
  CZMBParameterINIStore store(path_.c_str(), UnicodeString(), rows, 1);
  store.load();
  store.save();
  EXPECT_EQ(readFile(path_), "[B]\nX=1\n[MAIN]\nQOUT0=alpha\nZDEFAULT=dflt\n");

  // Saved and read again, the values are the same.
  CZMBParameterINIStore again(path_.c_str(), UnicodeString(), nullptr, 0);
  again.load();
  EXPECT_EQ(again.getParameter(UnicodeString(u"MAIN:QOUT0")), UnicodeString(u"alpha"));
  EXPECT_EQ(again.getParameter(UnicodeString(u"MAIN:ZDEFAULT")), UnicodeString(u"dflt"));
}

TEST_F(IniStoreTest, SaveOfACaseSensitiveStoreKeepsTheCase) {
  writeFile(path_, "k=top\n[Main]\nqout0=alpha\n");
  CZMBParameterINIStore store(path_.c_str(), UnicodeString(), nullptr, 0);
  store.setCaseSensitive(true);
  store.load();
  store.save();
  // Records without a section come first, under no section line.
  EXPECT_EQ(readFile(path_), "k=top\n[Main]\nqout0=alpha\n");
}

TEST_F(IniStoreTest, SaveToAnUnwritablePathFailsWith9112E) {
  const std::string path = dir_.file("no/such/dir.ini");
  CZMBParameterINIStore store(path.c_str(), UnicodeString(), nullptr, 0);
  std::string text;
  EXPECT_EQ(thrownId([&] { store.save(); }, &text), "9112E");
  EXPECT_EQ(text, "Failed to open ini file for writing [" + path + "]");
}

}  // namespace
}  // namespace nlx
