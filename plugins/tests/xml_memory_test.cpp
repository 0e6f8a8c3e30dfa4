// What the plug-ins leave in the XML library's memory: nothing for a
// document that failed to parse, and nothing that a thread's end has to
// free. The plug-ins allocate through the memory manager of the XML library
// they share with the engine, so these tests start the library with a
// manager of their own before loading a plug-in and watch it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <xercesc/framework/MemoryManager.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLUni.hpp>

#include "foundation/testing/loopback_http.h"
#include "foundation/testing/temp_dir.h"
#include "plugins/engine/plugin_loader.h"
#include "plugins/tests/plugin_documents.h"

namespace nlx::plugin {
namespace {

using namespace nlx::plugin::testing;

// Set by a test thread once it has made its last call, so that whatever it
// frees from then on is freed by its end.
thread_local bool threadEnding = false;

// Counts the bytes the XML library holds, and the blocks that threads free
// after their last call.
class WatchingMemoryManager : public xercesc::MemoryManager {
 public:
  xercesc::MemoryManager* getExceptionMemoryManager() override { return this; }

  void* allocate(XMLSize_t size) override {
    auto* block = static_cast<std::max_align_t*>(::operator new(size + sizeof(std::max_align_t)));
    *reinterpret_cast<XMLSize_t*>(block) = size;
    liveBytes_ += static_cast<int64_t>(size);
    return block + 1;
  }

  void deallocate(void* p) override {
    if (p == nullptr) return;
    auto* block = static_cast<std::max_align_t*>(p) - 1;
    liveBytes_ -= static_cast<int64_t>(*reinterpret_cast<XMLSize_t*>(block));
    if (threadEnding) ++freedAtThreadEnds_;
    ::operator delete(block);
  }

  int64_t liveBytes() const { return liveBytes_.load(); }
  int64_t freedAtThreadEnds() const { return freedAtThreadEnds_.load(); }

 private:
  std::atomic<int64_t> liveBytes_{0};
  std::atomic<int64_t> freedAtThreadEnds_{0};
};

class XmlMemory : public ::testing::Test {
 protected:
  // The first start-up of the XML library chooses its memory manager; the
  // plug-ins' own start-ups only count.
  static void SetUpTestSuite() {
    xercesc::XMLPlatformUtils::Initialize(xercesc::XMLUni::fgXercescDefaultLocale, nullptr, nullptr, &memory_);
  }
  static void TearDownTestSuite() { xercesc::XMLPlatformUtils::Terminate(); }

  void SetUp() override { ASSERT_EQ(xercesc::XMLPlatformUtils::fgMemoryManager, &memory_); }

  static WatchingMemoryManager memory_;
};

WatchingMemoryManager XmlMemory::memory_;

// Scores documents that do not parse, with a good one on the other side,
// and checks that they leave nothing behind in the XML library.
void expectFailedParsesLeaveNothing(const LoadedPlugin& plugin, const char* path, const std::string& value,
                                    const WatchingMemoryManager& memory) {
  const std::string bad[] = {"not xml", "<A><ATTR_VALUE>v</A>", "<A/><B/>",
                             "<!DOCTYPE A SYSTEM 'http://127.0.0.1:9/a.dtd'><A/>"};
  const std::string good = attribute("1", value);
  const auto scoreBadDocuments = [&](int rounds) {
    for (int round = 0; round < rounds; ++round) {
      for (const std::string& text : bad) {
        ASSERT_EQ(plugin.score("<P/>", text, good).code, -1) << text;
        ASSERT_EQ(plugin.score("<P/>", good, text).code, -1) << text;
      }
    }
  };
  // The first calls make what every later call reuses.
  scoreBadDocuments(10);
  const int64_t before = memory.liveBytes();
  scoreBadDocuments(250);
  // Two thousand failed parses; a document kept for each would hold megabytes.
  EXPECT_LT(memory.liveBytes() - before, 256 * 1024) << path;
  // A good document still parses after all of them.
  EXPECT_EQ(plugin.score("<P/>", good, good).reply, scoreReply(100, true)) << path;
}

TEST_F(XmlMemory, DocumentsThatFailToParseLeaveNothingBehind) {
  for (const auto& [path, value] : kEveryPlugin) {
    const LoadedPlugin plugin(path);
    expectFailedParsesLeaveNothing(plugin, path, value, memory_);
  }
}

TEST_F(XmlMemory, ConfigurationsAndDocumentsThatFailToParseLeaveNothingBehind) {
  nlx::testing::TempDir dir;
  const std::string ini = dir.file("pelvorat.ini");
  nlx::testing::writeFile(ini, "[MM]\nCIRCARANGETYPE=Y\n");
  const LoadedPlugin plugin(kPelvorat);
  std::string errorText;
  const auto configureBadly = [&](int rounds) {
    for (int round = 0; round < rounds; ++round) {
      ASSERT_EQ(plugin.initPlugin("<CONFIG><CONFIG_FILE>", errorText), -1);
      ASSERT_EQ(plugin.initPlugin(pluginConfiguration(dir.file("missing.ini")), errorText), -1);
    }
  };
  configureBadly(10);
  const int64_t before = memory_.liveBytes();
  configureBadly(250);
  EXPECT_LT(memory_.liveBytes() - before, 256 * 1024);
  ASSERT_EQ(plugin.initPlugin(pluginConfiguration(ini), errorText), 0) << errorText;
  expectFailedParsesLeaveNothing(plugin, kPelvorat, "1980-05-12", memory_);
}

TEST_F(XmlMemory, BrevoltKeepsNothingOfItsCalls) {
  const std::string serviceReply = scoreReply(90, true);
  nlx::testing::LoopbackHttpServer service([&](const nlx::testing::ReceivedRequest&, size_t) {
    return nlx::testing::ScriptedReply::status(200, "OK", serviceReply);
  });
  const nlx::testing::TempDir dir;
  nlx::testing::writeFile(dir.file("brevolt.ini"),
                          "[ATTR_URI]\nNAME=http://127.0.0.1:" + std::to_string(service.port()) + "/score\n");
  const LoadedPlugin plugin(kBrevolt);
  std::string error;
  ASSERT_EQ(plugin.initPlugin("<CONFIG><CONFIG_FILE>" + dir.file("brevolt.ini") +
                                  "</CONFIG_FILE><ATTR_TYPE>NAME</ATTR_TYPE><ATTR_TYPE_ID>1</ATTR_TYPE_ID></CONFIG>",
                              error),
            0)
      << error;
  const std::string good = attribute("1", "JOHN SMITH");
  const std::string bad[] = {"not xml", "<A><ATTR_VALUE>v</A>", "<A/><B/>"};
  const auto scoreRounds = [&](int rounds) {
    for (int round = 0; round < rounds; ++round) {
      ASSERT_EQ(plugin.score("<P/>", good, good).reply, serviceReply);
      for (const std::string& text : bad) {
        ASSERT_EQ(plugin.score("<P/>", text, good).code, -1) << text;
        ASSERT_EQ(plugin.score("<P/>", good, text).code, -1) << text;
        ASSERT_EQ(plugin.score(text, good, good).code, -1) << text;
      }
    }
  };
  scoreRounds(10);
  const int64_t before = memory_.liveBytes();
  scoreRounds(200);
  // Some 2,000 failed parses and 200 requests: what one of each kept would
  // add up to tens of kilobytes.
  EXPECT_LT(memory_.liveBytes() - before, 8 * 1024);
  EXPECT_EQ(service.requests().size(), 210u);
}

TEST_F(XmlMemory, EndingThreadsRunNothingOfThePlugin) {
  // A thread ends when it likes, also while the engine unloads the plug-in:
  // if its end ran code of the plug-in, that code could be gone by then.
  for (const auto& [path, value] : kEveryPlugin) {
    const std::string pair = attribute("1", value);
    const LoadedPlugin plugin(path);
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 20; ++i) {
          if (plugin.score("<P/>", pair, i % 2 == 0 ? pair : "not xml").code != (i % 2 == 0 ? 0 : -1)) ++wrong;
        }
        threadEnding = true;
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0) << path;
    EXPECT_EQ(memory_.freedAtThreadEnds(), 0) << path;
  }
}

}  // namespace
}  // namespace nlx::plugin
