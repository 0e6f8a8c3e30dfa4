// Loading the service on the first call, as programs do: this test program
// is built beside libmsgqueuing.so and finds it by its bare name, like the
// programs of the system. Each case calls the service only in a child
// process (a death test forked from this program, which never calls the
// service itself), because a library once loaded stays.

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "foundation/testing/temp_dir.h"
#include "platform/msgqueuing/msgqueuing.h"

namespace nlx::msgqueuing {
namespace {

// The code of the DelayLoadError that beginning a transaction raises; 0
// when it raises none.
uint32_t loadErrorOfFirstCall() {
  try {
    ITransaction* transaction = nullptr;
    if (MQBeginTransaction(&transaction) == MQ_OK) transaction->Release();
    return 0;
  } catch (const DelayLoadError& error) {
    return error.code();
  }
}

// Ends the process with 0 when `problem` is empty, else tells it and ends with 1.
[[noreturn]] void exitWith(const std::string& problem) {
  if (!problem.empty()) std::cerr << problem << std::endl;
  std::_Exit(problem.empty() ? 0 : 1);
}

class DelayLoadTest : public ::testing::Test {
 protected:
  DelayLoadTest() {
    // Forked, not started again: the child ends without cleaning up, and
    // the store directory is this process's to remove.
    GTEST_FLAG_SET(death_test_style, "fast");
    ::setenv("NLX_QUEUE_DIR", dir_.path().c_str(), 1);
  }

  testing::TempDir dir_;
};

TEST_F(DelayLoadTest, MissingLibraryRaisesModuleNotFoundUntilItCanBeLoaded) {
  EXPECT_EXIT(
      {
        ::setenv("NLX_MSGQUEUING_LIBRARY", dir_.file("libmsgqueuing.so").c_str(), 1);
        if (const uint32_t code = loadErrorOfFirstCall(); code != kModuleNotFound) {
          exitWith("first call: code " + std::to_string(code));
        }
        if (const uint32_t code = loadErrorOfFirstCall(); code != kModuleNotFound) {
          exitWith("second call: code " + std::to_string(code));
        }
        // Without the setting, the library beside this program is loaded.
        ::unsetenv("NLX_MSGQUEUING_LIBRARY");
        ITransaction* transaction = nullptr;
        if (MQBeginTransaction(&transaction) != MQ_OK) exitWith("the library loaded but the call failed");
        transaction->Release();
        exitWith("");
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(DelayLoadTest, LibraryWithoutTheFunctionRaisesProcedureNotFound) {
  EXPECT_EXIT(
      {
        // The C library loads but has none of the service's functions.
        ::setenv("NLX_MSGQUEUING_LIBRARY", "libc.so.6", 1);
        const uint32_t code = loadErrorOfFirstCall();
        exitWith(code == kProcedureNotFound ? "" : "code " + std::to_string(code));
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace nlx::msgqueuing
