// Several processes (and threads) on one store: concurrent putters and
// getters, owners killed inside a unit of work, control state set by
// another process.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/testing/child_process.h"
#include "foundation/testing/temp_dir.h"
#include "platform/queuestore/queue_store.h"
#include "platform/queuestore/testing/store_dir.h"

namespace nlx::queuestore {
namespace {

using testing::StoreDir;
using nlx::testing::runChild;
using nlx::testing::waitChild;

// Workers run as child processes or as threads of this process, each with
// connections of its own.
class Workers {
 public:
  explicit Workers(bool useThreads) : useThreads_(useThreads) {}
  ~Workers() { wait(); }

  void start(const std::function<int()>& body) {
    if (!useThreads_) {
      pids_.push_back(runChild(body));
      return;
    }
    results_.push_back(std::make_unique<int>(9));
    int* result = results_.back().get();
    threads_.emplace_back([result, body] {
      try {
        *result = body();
      } catch (...) {
      }
    });
  }
  // Waits for every worker; their results in order of start.
  std::vector<int> wait() {
    for (pid_t pid : pids_) results_.push_back(std::make_unique<int>(waitChild(pid)));
    pids_.clear();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
    std::vector<int> results;
    for (const auto& result : results_) results.push_back(*result);
    return results;
  }

 private:
  bool useThreads_;
  std::vector<pid_t> pids_;
  std::vector<std::thread> threads_;
  std::vector<std::unique_ptr<int>> results_;  // each thread writes its own
};

// A one-way signal between parent and child over a pipe.
class Signal {
 public:
  Signal() {
    if (pipe(fds_) != 0) throw std::runtime_error("pipe");
  }
  ~Signal() {
    close(fds_[0]);
    close(fds_[1]);
  }
  void raise() {
    const char byte = 1;
    if (write(fds_[1], &byte, 1) != 1) throw std::runtime_error("write");
  }
  // Waits for raise(); false when every writer has gone.
  bool wait() {
    char byte = 0;
    return read(fds_[0], &byte, 1) == 1;
  }

 private:
  int fds_[2];
};

QueueDefinition queueNamed(const std::string& name) {
  QueueDefinition definition;
  definition.name = name;
  definition.maxDepth = 100000;
  return definition;
}

MessageId put(QueueStore& store, const std::string& body, int32_t priority, bool underUnitOfWork = false) {
  OutgoingMessage message;
  message.body = body;
  message.priority = priority;
  const PutResult result = store.put("Q", message, underUnitOfWork);
  if (result.result != Result::Ok) throw std::runtime_error("put failed");
  return result.id;
}

size_t ownerFiles(const std::string& directory) {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (entry.path().extension() == ".owner") ++count;
  }
  return count;
}

// Four workers put (two of them in units of work), four get (two of them in
// units of work), as processes and as threads: every message arrives
// exactly once.
class ConcurrentWorkersTest : public ::testing::TestWithParam<bool> {};

TEST_P(ConcurrentWorkersTest, FourPuttersFourGettersLoseAndDuplicateNothing) {
  StoreDir dir;
  QueueStore store(StoreAddress::manager("QM1"));
  ASSERT_EQ(store.createQueue(queueNamed("Q")), Result::Ok);
  constexpr int kPutters = 4, kGetters = 4, kEach = 400;

  Workers getters(GetParam()), putters(GetParam());
  for (int g = 0; g < kGetters; ++g) {
    getters.start([&dir, g] {
      QueueStore store(StoreAddress::manager("QM1"));
      std::ofstream out(dir.parent().file("got-" + std::to_string(g)));
      std::string pending;
      ReadOptions options;
      options.waitMs = 60000;
      options.underUnitOfWork = g < 2;
      for (int count = 1;; ++count) {
        const ReadResult r = store.get("Q", options);
        if (r.result != Result::Ok) return 5;
        const bool stop = r.message.body == "STOP";
        if (!stop) pending += r.message.body + "\n";
        if (stop || count % 7 == 0) {
          store.commit();
          out << pending << std::flush;
          pending.clear();
        }
        if (stop) return 0;
      }
    });
  }
  for (int p = 0; p < kPutters; ++p) {
    putters.start([p] {
      QueueStore store(StoreAddress::manager("QM1"));
      const bool underUnitOfWork = p >= 2;
      for (int n = 0; n < kEach; ++n) {
        put(store, "p" + std::to_string(p) + "-" + std::to_string(n), 1 + n % 9, underUnitOfWork);
        if (underUnitOfWork && n % 5 == 4) store.commit();
      }
      store.commit();
      return 0;
    });
  }
  EXPECT_EQ(putters.wait(), std::vector<int>(kPutters, 0));
  // Below every other message: a getter takes one only when all are taken.
  for (int g = 0; g < kGetters; ++g) put(store, "STOP", 0);
  EXPECT_EQ(getters.wait(), std::vector<int>(kGetters, 0));

  std::vector<std::string> got;
  for (int g = 0; g < kGetters; ++g) {
    std::ifstream in(dir.parent().file("got-" + std::to_string(g)));
    for (std::string line; std::getline(in, line);) got.push_back(line);
  }
  std::vector<std::string> expected;
  for (int p = 0; p < kPutters; ++p) {
    for (int n = 0; n < kEach; ++n) expected.push_back("p" + std::to_string(p) + "-" + std::to_string(n));
  }
  std::sort(got.begin(), got.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
  EXPECT_EQ(store.queue("Q")->depth, 0);
  EXPECT_EQ(store.queue("Q")->bytesUsed, 0);
}

INSTANTIATE_TEST_SUITE_P(ProcessesAndThreads, ConcurrentWorkersTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Threads" : "Processes";
                         });

// The owner of a unit of work is killed while another process waits for a
// message: the waiting reader backs the unit of work out and gets the
// messages in their order; the uncommitted put is gone.
TEST(QueueStoreProcessTest, OwnerKilledInsideAUnitOfWorkIsBackedOutWhileAnotherWaits) {
  StoreDir dir;
  QueueStore reader(StoreAddress::manager("QM1"));
  ASSERT_EQ(reader.createQueue(queueNamed("Q")), Result::Ok);
  put(reader, "a", 5);
  put(reader, "b", 5);
  Signal ready, go;
  const pid_t owner = runChild([&] {
    QueueStore store(StoreAddress::manager("QM1"));
    ReadOptions options;
    options.underUnitOfWork = true;
    if (store.get("Q", options).message.body != "a") return 1;
    if (store.get("Q", options).message.body != "b") return 1;
    put(store, "x", 9, true);
    ready.raise();
    go.wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::kill(getpid(), SIGKILL);
    return 2;
  });
  ASSERT_TRUE(ready.wait());
  EXPECT_EQ(reader.browseFirst("Q", {}).result, Result::NoMessage);
  go.raise();

  ReadOptions wait;
  wait.waitMs = 60000;
  std::vector<std::string> got;
  for (ReadResult r = reader.get("Q", wait); r.result == Result::Ok; r = reader.get("Q", {})) {
    got.push_back(r.message.body);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(waitChild(owner), 128 + SIGKILL);
  EXPECT_EQ(reader.queue("Q")->depth, 0);
  EXPECT_EQ(ownerFiles(dir.path()), 1u);  // the reader's own
}

// Killed from outside; the next connection to open backs its work out, and
// the message it had taken comes back ahead of one put after it was taken.
TEST(QueueStoreProcessTest, OwnerKilledInsideAUnitOfWorkIsBackedOutByTheNextConnection) {
  StoreDir dir;
  {
    QueueStore store(StoreAddress::manager("QM1"));
    ASSERT_EQ(store.createQueue(queueNamed("Q")), Result::Ok);
    put(store, "a", 5);
  }
  Signal ready;
  const pid_t owner = runChild([&] {
    QueueStore store(StoreAddress::manager("QM1"));
    ReadOptions options;
    options.underUnitOfWork = true;
    if (store.get("Q", options).result != Result::Ok) return 1;
    put(store, "x", 5, true);
    ready.raise();
    pause();
    return 2;
  });
  ASSERT_TRUE(ready.wait());
  {
    QueueStore store(StoreAddress::manager("QM1"));
    put(store, "c", 5);
  }
  ::kill(owner, SIGKILL);
  EXPECT_EQ(waitChild(owner), 128 + SIGKILL);
  EXPECT_EQ(ownerFiles(dir.path()), 1u);  // the dead owner's, left behind

  QueueStore next(StoreAddress::manager("QM1"));
  const std::vector<StoredMessage> messages = *next.dump("Q");
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].bodyPrefix, "a");
  EXPECT_EQ(messages[0].state, MessageState::Ready);
  EXPECT_EQ(messages[1].bodyPrefix, "c");
  EXPECT_EQ(next.queue("Q")->depth, 2);
  EXPECT_EQ(ownerFiles(dir.path()), 1u);  // now only the new connection's
}

// A process killed while it made its connection leaves its lock file, or
// the file under the name it is made under, unlocked and named by no owner:
// the next connection removes them. A locked file, a live connection's or
// one being made, stays, and so does a file that is no connection's.
TEST(QueueStoreProcessTest, TheNextConnectionRemovesTheLockFilesOfDeadConnections) {
  StoreDir dir;
  QueueStore live(StoreAddress::manager("QM1"));
  ASSERT_EQ(live.createQueue(queueNamed("Q")), Result::Ok);
  const std::string token(32, 'a');
  const std::vector<std::string> dead = {token + ".owner", token + ".owner.new",
                                         std::string(32, 'b') + ".owner", std::string(31, 'c') + "d.owner.new"};
  Signal ready;
  const pid_t killed = runChild([&] {
    // Each file locked as its maker would hold it, until the kill.
    for (const std::string& name : dead) {
      const int fd = ::open((dir.path() + "/" + name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      if (fd < 0 || ::fcntl(fd, F_OFD_SETLK, &lock) != 0) return 1;
    }
    ready.raise();
    pause();
    return 2;
  });
  ASSERT_TRUE(ready.wait());
  ::kill(killed, SIGKILL);
  ASSERT_EQ(waitChild(killed), 128 + SIGKILL);

  // A connection being made: its fresh file is already locked.
  const std::string making = dir.path() + "/" + std::string(32, 'e') + ".owner.new";
  const int held = ::open(making.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(held, F_OFD_SETLK, &lock), 0);
  std::ofstream(dir.path() + "/notes.owner") << "not a connection's\n";

  const auto names = [&] {
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      const std::string name = entry.path().filename().string();
      if (name.find(".owner") != std::string::npos) found.insert(name);
    }
    return found;
  };
  const std::set<std::string> before = names();
  for (const std::string& name : dead) EXPECT_EQ(before.count(name), 1u) << name;

  QueueStore next(StoreAddress::manager("QM1"));
  std::set<std::string> after = names();
  for (const std::string& name : dead) EXPECT_EQ(after.count(name), 0u) << name;
  EXPECT_EQ(after.erase(std::string(32, 'e') + ".owner.new"), 1u);
  EXPECT_EQ(after.erase("notes.owner"), 1u);
  // What is left: the two live connections' own files.
  EXPECT_EQ(after.size(), 2u);
  ::close(held);
}

// Flags and faults set by one process reach a connection of another that
// had read them before, and a counted fault is used up across processes.
TEST(QueueStoreProcessTest, ControlStateCrossesProcesses) {
  StoreDir dir;
  QueueStore store(StoreAddress::manager("QM1"));
  EXPECT_FALSE(store.faultFor("get", "Q"));
  EXPECT_FALSE(store.controlState().managerStopped);
  const pid_t setter = runChild([] {
    QueueStore store(StoreAddress::manager("QM1"));
    Fault fault;
    fault.entry = "get";
    fault.queue = "Q";
    fault.code = 2009;
    fault.remaining = 1;
    store.addFault(fault);
    store.setManagerStopped(true);
    store.setCommandServerStopped(true);
    return 0;
  });
  ASSERT_EQ(waitChild(setter), 0);
  EXPECT_TRUE(store.controlState().managerStopped);
  EXPECT_TRUE(store.controlState().commandServerStopped);
  EXPECT_EQ(store.faultFor("get", "Q"), 2009);
  EXPECT_FALSE(store.faultFor("get", "Q"));
  const pid_t checker = runChild([] {
    QueueStore store(StoreAddress::manager("QM1"));
    return store.faultFor("get", "Q") || !store.listFaults().empty() ? 1 : 0;
  });
  EXPECT_EQ(waitChild(checker), 0);
}

}  // namespace
}  // namespace nlx::queuestore
