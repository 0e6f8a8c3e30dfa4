#include "foundation/port/connection_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/testing/loopback_http.h"
#include "foundation/testing/wait_until.h"

namespace nlx {
namespace {

using nlx::testing::RawHttpClient;

// A pool on a listener of its own.
struct PoolFixture {
  explicit PoolFixture(uint32_t idleLimitMs = 5000) : listener("127.0.0.1", 0, 5), pool(listener, idleLimitMs) {}

  // The next connection the pool hands over, and the bytes waiting on it.
  std::string takeAndRead(SocketConnection& connection, bool& isNew) {
    if (!pool.take(connection, isNew)) return "<stopped>";
    char buffer[64];
    const size_t count = connection.receive(buffer, sizeof buffer, 2000, nullptr);
    return std::string(buffer, count);
  }

  SocketListener listener;
  ConnectionPool pool;
};

TEST(ConnectionPoolTest, HandsOverOnlyConnectionsThatSentSomething) {
  PoolFixture fixture;
  std::vector<std::unique_ptr<RawHttpClient>> silent;
  for (int i = 0; i < 3; ++i) silent.push_back(std::make_unique<RawHttpClient>(fixture.listener.port()));
  RawHttpClient talking(fixture.listener.port());
  ASSERT_TRUE(talking.send("first"));

  SocketConnection connection;
  bool isNew = false;
  EXPECT_EQ(fixture.takeAndRead(connection, isNew), "first");
  EXPECT_TRUE(isNew);

  // Given back, it is handed over again once it sends again, as a known one.
  fixture.pool.giveBack(std::move(connection));
  ASSERT_TRUE(talking.send("second"));
  EXPECT_EQ(fixture.takeAndRead(connection, isNew), "second");
  EXPECT_FALSE(isNew);

  // Its end is something to read too.
  fixture.pool.giveBack(std::move(connection));
  talking.close();
  EXPECT_EQ(fixture.takeAndRead(connection, isNew), "");
  for (const auto& client : silent) EXPECT_FALSE(client->closedByServer(0.1));
}

TEST(ConnectionPoolTest, TryTakeNeverWaits) {
  PoolFixture fixture;
  RawHttpClient silent(fixture.listener.port());
  SocketConnection connection;
  bool isNew = false;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(fixture.pool.tryTake(connection, isNew));
  // A new connection that has sent something is accepted on the way.
  RawHttpClient talking(fixture.listener.port());
  ASSERT_TRUE(talking.send("t"));
  // Asked again until its byte has reached the pool.
  ASSERT_TRUE(nlx::testing::waitUntil([&] { return fixture.pool.tryTake(connection, isNew); }, 20));
  EXPECT_TRUE(isNew);
  char byte = 0;
  EXPECT_EQ(connection.receive(&byte, 1, 2000, nullptr), 1u);
  EXPECT_EQ(byte, 't');
  EXPECT_FALSE(fixture.pool.tryTake(connection, isNew));
  fixture.pool.stop();
  EXPECT_FALSE(fixture.pool.tryTake(connection, isNew));
}

TEST(ConnectionPoolTest, WaitWithTellsWhichHasSomething) {
  PoolFixture fixture;
  RawHttpClient heldClient(fixture.listener.port());
  ASSERT_TRUE(heldClient.send("h"));
  SocketConnection held;
  bool isNew = false;
  ASSERT_EQ(fixture.takeAndRead(held, isNew), "h");

  EXPECT_EQ(fixture.pool.waitWith(held, 50), ConnectionPool::Waited::Neither);
  ASSERT_TRUE(heldClient.send("again"));
  EXPECT_EQ(fixture.pool.waitWith(held, 5000), ConnectionPool::Waited::Held);
  // Something for the pool wins over the held connection's input.
  RawHttpClient other(fixture.listener.port());
  ASSERT_TRUE(other.send("o"));
  EXPECT_EQ(fixture.pool.waitWith(held, 5000), ConnectionPool::Waited::Pool);
  SocketConnection taken;
  EXPECT_TRUE(fixture.pool.tryTake(taken, isNew));
}

TEST(ConnectionPoolTest, ClosesConnectionsLeftIdle) {
  PoolFixture fixture(200);
  RawHttpClient neverSent(fixture.listener.port());
  RawHttpClient givenBack(fixture.listener.port());
  ASSERT_TRUE(givenBack.send("x"));
  SocketConnection connection;
  bool isNew = false;
  ASSERT_EQ(fixture.takeAndRead(connection, isNew), "x");
  fixture.pool.giveBack(std::move(connection));

  // A thread waiting in take() keeps the time.
  std::thread waiter([&] {
    SocketConnection none;
    bool fresh = false;
    EXPECT_FALSE(fixture.pool.take(none, fresh));
  });
  EXPECT_TRUE(neverSent.closedByServer(10));
  EXPECT_TRUE(givenBack.closedByServer(10));
  fixture.pool.stop();
  waiter.join();
}

// A connection that has sent something is waiting for a free worker, not
// idle: it is handed over however long the workers were busy.
TEST(ConnectionPoolTest, ConnectionWithInputOutlastsTheIdleLimit) {
  PoolFixture fixture(200);
  RawHttpClient first(fixture.listener.port());
  RawHttpClient second(fixture.listener.port());
  ASSERT_TRUE(first.send("1"));
  ASSERT_TRUE(second.send("2"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  SocketConnection taken;
  bool isNew = false;
  const std::string one = fixture.takeAndRead(taken, isNew);
  // The other one waits while the only worker is busy for longer than the idle limit.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  std::atomic<bool> finished = false;
  std::thread stopper([&] {
    // Ends the wait should the connection have been closed after all.
    for (int i = 0; i < 500 && !finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    fixture.pool.stop();
  });
  SocketConnection other;
  const std::string two = fixture.takeAndRead(other, isNew);
  finished = true;
  stopper.join();
  EXPECT_TRUE(one + two == "12" || one + two == "21") << one << two;
}

TEST(ConnectionPoolTest, StopEndsEveryWaitAndClosesWhatItHolds) {
  PoolFixture fixture;
  RawHttpClient silent(fixture.listener.port());
  std::atomic<int> ended = 0;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      SocketConnection connection;
      bool isNew = false;
      if (!fixture.pool.take(connection, isNew)) ++ended;
    });
  }
  // The silent connection is watched before the pool stops: tryTake accepts
  // it on the way, or a waiter already is.
  SocketConnection none;
  bool fresh = false;
  EXPECT_FALSE(fixture.pool.tryTake(none, fresh));
  fixture.pool.stop();
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(ended, 4);
  EXPECT_TRUE(silent.closedByServer(5));

  SocketConnection connection;
  bool isNew = false;
  EXPECT_FALSE(fixture.pool.take(connection, isNew));
  // What comes back after the stop is closed.
  RawHttpClient late(fixture.listener.port());
  SocketConnection accepted;
  for (int i = 0; i < 50 && !accepted.isValid(); ++i) {
    fixture.listener.waitForConnection(100);
    accepted = fixture.listener.accept();
  }
  ASSERT_TRUE(accepted.isValid());
  fixture.pool.giveBack(std::move(accepted));
  EXPECT_TRUE(late.closedByServer(5));
}

// The owner of the listener may stop its listening once the pool has
// stopped (so that new clients are refused at once): what the listener can
// no longer accept is then no failure of the pool's.
TEST(ConnectionPoolTest, ListenerStoppedAfterThePoolIsNoFailure) {
  PoolFixture fixture;
  fixture.pool.stop();
  fixture.listener.stopListening();
  EXPECT_THROW(RawHttpClient refused(fixture.listener.port()), std::runtime_error);
  // The stop's wake-up and the listener's end are both there to be seen.
  for (int look = 0; look < 3; ++look) {
    SocketConnection none;
    bool fresh = false;
    EXPECT_FALSE(fixture.pool.tryTake(none, fresh)) << look;
  }
}

}  // namespace
}  // namespace nlx
