// What every plug-in owes the engine that loads it: exactly three exports,
// its version, an initPlugin that does nothing, and loading and unloading as
// often as the engine likes, also while other plug-ins stay loaded and while
// several threads score.

#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <latch>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <xercesc/util/PlatformUtils.hpp>

#include "foundation/testing/exported_symbols.h"
#include "plugins/engine/plugin_loader.h"
#include "plugins/tests/plugin_documents.h"

namespace nlx::plugin {
namespace {

using namespace nlx::plugin::testing;

bool isLoaded(const char* path) {
  void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

// True while some user holds the XML parser started in this process. This
// test program links the parser but never starts it itself.
bool xmlParserStarted() { return xercesc::XMLPlatformUtils::fgMemoryManager != nullptr; }

TEST(PluginLoading, ExportsExactlyTheThreeEntryPoints) {
  const std::set<std::string> expected{"getVersion T", "initPlugin T", "score T"};
  for (const auto& [path, value] : kEveryPlugin) {
    EXPECT_EQ(nlx::testing::exportedSymbols(NM_PATH, path), expected) << path;
  }
}

TEST(PluginLoading, VersionAndInitPlugin) {
  for (const auto& [path, value] : kEveryPlugin) {
    const LoadedPlugin plugin(path);
    EXPECT_EQ(plugin.version(), "1.0") << path;
    std::string errorText;
    EXPECT_EQ(plugin.initPlugin("", errorText), 0) << path;
    EXPECT_EQ(plugin.initPlugin("<CONFIG><DB_CONNECTION>x</DB_CONNECTION></CONFIG>", errorText), 0);
    EXPECT_EQ(errorText, "") << path;
    // Nothing is read or written, so even null pointers are fine.
    void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    auto init = reinterpret_cast<InitPluginFunction>(dlsym(handle, "initPlugin"));
    EXPECT_NE(init, nullptr);
    if (init != nullptr) {
      EXPECT_EQ(init(nullptr, 12, nullptr), 0);
    }
    dlclose(handle);
  }
}

TEST(PluginLoading, LoadsAndUnloadsRepeatedlyAndGivesTheXmlParserBack) {
  ASSERT_FALSE(xmlParserStarted());
  for (int round = 0; round < 20; ++round) {
    for (const auto& [path, value] : kEveryPlugin) {
      {
        const std::string pair = attribute("1", value);
        const LoadedPlugin plugin(path);
        EXPECT_TRUE(xmlParserStarted());
        const auto answer = plugin.score("<P/>", pair, pair);
        ASSERT_EQ(answer.code, 0) << path << " round " << round;
        ASSERT_EQ(answer.reply, scoreReply(100, true)) << path;
      }
      // Really unloaded, and the parser's start-up given back.
      EXPECT_FALSE(isLoaded(path)) << path << " round " << round;
      EXPECT_FALSE(xmlParserStarted()) << path << " round " << round;
    }
  }
}

TEST(PluginLoading, UnloadingOnePluginLeavesTheOthersWorking) {
  const std::string pair = attribute("1", "JOHN SMITH");
  auto first = std::make_unique<LoadedPlugin>(kSembrik);
  auto second = std::make_unique<LoadedPlugin>(kGrathune);
  auto third = std::make_unique<LoadedPlugin>(kTolvarn);
  EXPECT_EQ(first->score("", pair, pair).reply, scoreReply(100, true));
  // The plug-in that started the XML parser first goes first.
  first.reset();
  EXPECT_EQ(second->score("<P/>", pair, attribute("1", "J SMITH")).reply, scoreReply(92, true));
  third.reset();
  EXPECT_EQ(second->score("<P/>", pair, pair).reply, scoreReply(100, true));
  first = std::make_unique<LoadedPlugin>(kSembrik);
  EXPECT_EQ(first->score("", pair, attribute("1", "x")).reply, scoreReply(0, false));
  second.reset();
  first.reset();
  EXPECT_FALSE(xmlParserStarted());
}

TEST(PluginLoading, ThreadsScoreAtTheSameTimeAndEndBeforeOrAfterTheUnload) {
  const struct {
    const char* inbound;
    const char* matched;
    int score;
  } pairs[] = {
      {"SMITH JOHN", "JOHN SMITH", 100}, {"J SMITH", "JOHN SMITH", 92}, {"JON SMITH", "JOHN SMITH", 78},
      {"MARY JONES", "JOHN SMITH", 55},  {"JOHN", "JOHN SMITH", 83},
  };
  constexpr int kThreads = 8;
  for (const bool threadsOutliveThePlugin : {false, true}) {
    auto plugin = std::make_unique<LoadedPlugin>(kGrathune);
    std::latch scored(kThreads);
    std::latch unloaded(1);
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 150; ++i) {
          const auto& p = pairs[(i + t) % 5];
          const auto answer = plugin->score("<P/>", attribute("1", p.inbound), attribute("1", p.matched));
          if (answer.reply != scoreReply(p.score, p.score >= 85)) ++wrong[static_cast<std::size_t>(t)];
        }
        scored.count_down();
        // Each thread has parsed with the plug-in; here the thread ends
        // only after the plug-in is gone.
        if (threadsOutliveThePlugin) unloaded.wait();
      });
    }
    scored.wait();
    if (threadsOutliveThePlugin) {
      plugin.reset();
      EXPECT_FALSE(isLoaded(kGrathune));
      unloaded.count_down();
    }
    for (auto& thread : threads) thread.join();
    plugin.reset();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[static_cast<std::size_t>(t)], 0) << "thread " << t;
    EXPECT_FALSE(isLoaded(kGrathune));
    EXPECT_FALSE(xmlParserStarted());
  }
}

TEST(PluginLoading, ThreadsEndWhileThePluginUnloads) {
  // Each round lets threads that scored end at the moment the plug-in is
  // unloaded. A deeply nested document leaves the parsers with more to free,
  // which widens that moment; under the sanitizer build a thread that ran
  // code of the plug-in after it was gone stops the program.
  std::string nested = "<A><ATTR_TYPE_ID>1</ATTR_TYPE_ID>";
  for (int i = 0; i < 200; ++i) nested += "<E>";
  nested += "<ATTR_VALUE>JOHN SMITH</ATTR_VALUE>";
  for (int i = 0; i < 200; ++i) nested += "</E>";
  nested += "</A>";
  const std::string pair = attribute("1", "JOHN SMITH");
  constexpr int kRounds = 600;
  constexpr int kThreads = 16;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int round = 0; round < kRounds && std::chrono::steady_clock::now() < deadline; ++round) {
    auto plugin = std::make_unique<LoadedPlugin>(kGrathune);
    std::latch scored(kThreads + 1);
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        if (plugin->score("<P/>", nested, pair).reply != scoreReply(100, true)) ++wrong[static_cast<std::size_t>(t)];
        scored.arrive_and_wait();
      });
    }
    scored.arrive_and_wait();
    plugin.reset();
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) ASSERT_EQ(wrong[static_cast<std::size_t>(t)], 0) << "round " << round;
    ASSERT_FALSE(isLoaded(kGrathune)) << "round " << round;
  }
  EXPECT_FALSE(xmlParserStarted());
}

}  // namespace
}  // namespace nlx::plugin
