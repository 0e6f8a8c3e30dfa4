// The library as a shared object: loaded under either file name, exporting
// its 21 entry points and nothing else, answering injected faults and broken
// stores with completion codes, never with a crash.

#include <cstdio>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "foundation/testing/exported_symbols.h"
#include "platform/lorquin/testing/lorquin_client.h"
#include "platform/queuestore/queue_store.h"

namespace nlx::lorquin {
namespace {

using namespace nlx::lorquin::testing;
namespace qs = nlx::queuestore;

// All 21 entry point names; the export test compares them with each library file's symbols, and
// the fault test uses them as fault table keys.
const char* const kEntryNames[] = {
    LQ_ENTRY_BACK_OUT,         LQ_ENTRY_BEGIN,           LQ_ENTRY_CLOSE,
    LQ_ENTRY_COMMIT,           LQ_ENTRY_CONNECT,         LQ_ENTRY_CONNECT_WITH_OPTIONS,
    LQ_ENTRY_DISCONNECT,       LQ_ENTRY_GET,             LQ_ENTRY_OPEN,
    LQ_ENTRY_PUT,              LQ_ENTRY_BAG_ADD_INQUIRY, LQ_ENTRY_BAG_ADD_INTEGER,
    LQ_ENTRY_BAG_ADD_STRING,   LQ_ENTRY_BAG_COUNT_ITEMS, LQ_ENTRY_BAG_CREATE,
    LQ_ENTRY_BAG_DELETE,       LQ_ENTRY_BAG_EXECUTE,     LQ_ENTRY_BAG_INQUIRE_BAG,
    LQ_ENTRY_BAG_INQUIRE_INTEGER, LQ_ENTRY_BAG_INQUIRE_STRING, LQ_ENTRY_TRIM_BLANKS,
};

TEST(LorquinLibrary, ExportsExactlyTheEntryPoints) {
  std::set<std::string> expected;
  // Each name is paired with symbol type T, a defined code symbol as nm lists it, so any extra or
  // missing export fails the comparison.
  for (const char* name : kEntryNames) expected.insert(std::string(name) + " T");
  // A duplicate in kEntryNames would shrink the set and fail here instead of going unnoticed.
  ASSERT_EQ(expected.size(), 21u);
  // Both file names must export the same set.
  for (const char* path : {LORQUIN_SERVER_PATH, LORQUIN_CLIENT_PATH}) {
    EXPECT_EQ(nlx::testing::exportedSymbols(NM_PATH, path), expected) << path;
  }
}

class BothFileNames : public LorquinFixture, public ::testing::WithParamInterface<const char*> {
 protected:
  // The fixture loads the library from the path given as the test parameter.
  BothFileNames() : LorquinFixture(GetParam()) {}
};

TEST_P(BothFileNames, LoadAndCarryAMessage) {
  // A full round trip: connect, create and open a queue, put one message and take it back.
  const int32_t hconn = connected();
  created(hconn, "Q");
  const int32_t hobj = opened(hconn, "Q");
  EXPECT_EQ(put(hconn, hobj, "carried"), kOk);
  EXPECT_EQ(take(hconn, hobj), "carried");
}

INSTANTIATE_TEST_SUITE_P(LorquinLibrary, BothFileNames, ::testing::Values(LORQUIN_SERVER_PATH, LORQUIN_CLIENT_PATH));

TEST(LorquinLibrary, BothFileNamesAtOnceKeepTheirOwnHandles) {
  nlx::testing::TempDir dir;
  // Set by hand because this test loads both libraries itself rather than through the fixture.
  setenv("NLX_QUEUE_DIR", dir.path().c_str(), 1);
  {
    // Both files loaded at once; each is expected to keep a connection table of its own.
    Library server(LORQUIN_SERVER_PATH), client(LORQUIN_CLIENT_PATH);
    lq_connect_options options = connectOptions();
    int32_t hconn = 0;
    Answer answer;
    server.connectWithOptions("QM1", &options, &hconn, &answer.code, &answer.reason);
    ASSERT_EQ(answer, kOk);
    // A handle issued by the server library is unknown to the client library.
    client.commit(hconn, &answer.code, &answer.reason);
    EXPECT_EQ(answer, failed(LQ_RC_CONNECTION_NOT_VALID));
    // The same handle still works in the library that issued it.
    server.commit(hconn, &answer.code, &answer.reason);
    EXPECT_EQ(answer, kOk);
  }
  // Unset only after the block, once both libraries were unloaded.
  unsetenv("NLX_QUEUE_DIR");
}

// Every entry point consults the fault table of its manager first and answers
// the injected reason without doing anything; calls that name no manager (the
// bag calls) consult the tables of the managers this process is connected to.
class InjectedFaults : public LorquinFixture {
 protected:
  // Opens the manager's store directly, beside any connection the library holds, and adds a fault
  // there.
  void inject(const std::string& entry, const std::string& queue, int32_t code, const char* manager = "QM1") {
    qs::QueueStore store(qs::StoreAddress::manager(manager), storeDirectory());
    qs::Fault fault;
    fault.entry = entry;
    fault.queue = queue;
    fault.code = code;
    // With one use left, the first matching call answers the fault and the next one does its work.
    fault.remaining = 1;
    store.addFault(fault);
  }
};

TEST_F(InjectedFaults, EachEntryPointAnswersItsInjectedReasonOnce) {
  int32_t hconn = connected();
  created(hconn, "Q");
  const int32_t hobj = opened(hconn, "Q");
  ASSERT_EQ(put(hconn, hobj, "m"), kOk);
  // A browse leaves the message on the queue, so the GET case can browse it both times.
  ASSERT_EQ(get(hconn, hobj, LQ_GET_BROWSE_FIRST).answer, kOk);
  // `filled` gives the count and inquire cases items to find, `response` is filled by the
  // BAG_EXECUTE case and read by BAG_INQUIRE_BAG, and `spare` takes the adds and is deleted last
  // among the bag cases.
  const int32_t filled = bag();
  addString(filled, LQ_SEL_QUEUE_NAME, "Q  ");
  addInteger(filled, LQ_SEL_MAX_DEPTH, 4);
  const int32_t response = bag();
  int32_t spare = bag();

  using Call = std::function<Answer()>;
  // Order matters: BAG_EXECUTE must precede BAG_INQUIRE_BAG, the adds precede BAG_DELETE, and
  // CLOSE and DISCONNECT come last because they end the object and connection the other cases use.
  const struct {
    const char* entry;
    Call call;
  } cases[] = {
      {LQ_ENTRY_BACK_OUT, [&] { return backOut(hconn); }},
      {LQ_ENTRY_BEGIN,
       [&] {
         Answer a;
         lq_.begin(hconn, &a.code, &a.reason);
         return a;
       }},
      {LQ_ENTRY_COMMIT, [&] { return commit(hconn); }},
      {LQ_ENTRY_CONNECT,
       [&] {
         Answer a;
         int32_t h = 0;
         lq_.connect("QM1", &h, &a.code, &a.reason);
         return a;
       }},
      {LQ_ENTRY_CONNECT_WITH_OPTIONS,
       [&] {
         int32_t h = 0;
         return connect("QM1", h);
       }},
      {LQ_ENTRY_OPEN,
       [&] {
         int32_t h = 0;
         return open(hconn, "Q", kOpenAll, h);
       }},
      {LQ_ENTRY_PUT, [&] { return put(hconn, hobj, "x"); }},
      {LQ_ENTRY_GET, [&] { return get(hconn, hobj, LQ_GET_BROWSE_FIRST).answer; }},
      {LQ_ENTRY_BAG_CREATE,
       [&] {
         // The bag cases reach QM1's fault table only because `hconn` is still connected to QM1.
         Answer a;
         int32_t h = 0;
         lq_.createBag(LQ_BAG_ADMIN, &h, &a.code, &a.reason);
         return a;
       }},
      {LQ_ENTRY_BAG_ADD_STRING,
       [&] {
         Answer a;
         lq_.addString(spare, LQ_SEL_QUEUE_NAME, 1, "x", &a.code, &a.reason);
         return a;
       }},
      {LQ_ENTRY_BAG_ADD_INTEGER,
       [&] {
         Answer a;
         lq_.addInteger(spare, LQ_SEL_MAX_DEPTH, 1, &a.code, &a.reason);
         return a;
       }},
      {LQ_ENTRY_BAG_ADD_INQUIRY,
       [&] {
         Answer a;
         lq_.addInquiry(spare, LQ_SEL_CURRENT_DEPTH, &a.code, &a.reason);
         return a;
       }},
      {LQ_ENTRY_BAG_COUNT_ITEMS,
       [&] {
         Answer a;
         int32_t n = 0;
         lq_.countItems(filled, LQ_SEL_QUEUE_NAME, &n, &a.code, &a.reason);
         return a;
       }},
      {LQ_ENTRY_BAG_INQUIRE_INTEGER,
       [&] {
         int32_t v = 0;
         return inquireInteger(filled, LQ_SEL_MAX_DEPTH, 0, v);
       }},
      {LQ_ENTRY_BAG_INQUIRE_STRING,
       [&] {
         Answer a;
         char buffer[8];
         int32_t length = 0;
         lq_.inquireString(filled, LQ_SEL_QUEUE_NAME, 0, sizeof buffer, buffer, &length, nullptr, &a.code,
                          &a.reason);
         return a;
       }},
      {LQ_ENTRY_BAG_EXECUTE,
       [&] {
         int32_t request = bag();
         addString(request, LQ_SEL_QUEUE_NAME, "Q");
         addInquiry(request, LQ_SEL_CURRENT_DEPTH);
         const Answer a = execute(hconn, LQ_CMD_INQUIRE_QUEUE, request, response);
         deleteBag(request);
         return a;
       }},
      {LQ_ENTRY_BAG_INQUIRE_BAG,
       [&] {
         int32_t nested = 0;
         return inquireBag(response, LQ_SEL_RESPONSE_GROUP, 0, nested);
       }},
      {LQ_ENTRY_TRIM_BLANKS,
       [&] {
         Answer a;
         char text[] = "AB  ";
         // `text` is both input and output, the in-place use lqTrimBlanks allows.
         lq_.trimBlanks(4, text, text, &a.code, &a.reason);
         return a;
       }},
      {LQ_ENTRY_BAG_DELETE,
       [&] {
         Answer a;
         lq_.deleteBag(&spare, &a.code, &a.reason);
         return a;
       }},
      {LQ_ENTRY_CLOSE,
       [&] {
         int32_t h = hobj;
         return close(hconn, h);
       }},
      {LQ_ENTRY_DISCONNECT, [&] { return disconnect(hconn); }},
  };
  ASSERT_EQ(std::size(cases), 21u);
  // Each case gets its own reason, 2101 up to 2121, so an answer from the wrong fault would not
  // match.
  int32_t code = 2100;
  for (const auto& c : cases) {
    ++code;
    // Injected with no queue, yet the open, put, get, close and execute cases on queue Q are
    // expected to answer it too.
    inject(c.entry, "", code);
    EXPECT_EQ(c.call(), failed(code)) << c.entry;
    // Used up: the same call now does its work.
    EXPECT_EQ(c.call(), kOk) << c.entry;
  }
  EXPECT_EQ(hconn, 0);  // the last case disconnected
}

TEST_F(InjectedFaults, AFaultForOneQueueLeavesTheOthersAlone) {
  const int32_t hconn = connected();
  created(hconn, "HIT");
  created(hconn, "SPARED");
  const int32_t hit = opened(hconn, "HIT");
  const int32_t spared = opened(hconn, "SPARED");
  // Faults keyed by queue: PUT only for HIT, OPEN only for SPARED.
  inject(LQ_ENTRY_PUT, "HIT", LQ_RC_QUEUE_FULL);
  inject(LQ_ENTRY_OPEN, "SPARED", LQ_RC_UNKNOWN_OBJECT_NAME);
  EXPECT_EQ(put(hconn, spared, "x"), kOk);
  EXPECT_EQ(put(hconn, hit, "x"), failed(LQ_RC_QUEUE_FULL));
  int32_t hobj = 0;
  EXPECT_EQ(open(hconn, "HIT", kOpenAll, hobj), kOk);
  EXPECT_EQ(open(hconn, "SPARED", kOpenAll, hobj), failed(LQ_RC_UNKNOWN_OBJECT_NAME));
  qs::QueueStore store(qs::StoreAddress::manager("QM1"), storeDirectory());
  // The refused put kept nothing: HIT stays empty while SPARED holds the one message put before.
  EXPECT_EQ(store.queue("HIT")->depth, 0);
  EXPECT_EQ(store.queue("SPARED")->depth, 1);
}

TEST_F(InjectedFaults, AFaultOfAnotherManagerDoesNotApply) {
  const int32_t hconn = connected("QM1");
  // A fault in QM2's table is not consulted by a call on a QM1 connection, only by one on a
  // connection to QM2.
  inject(LQ_ENTRY_COMMIT, "", LQ_RC_RESOURCE_PROBLEM, "QM2");
  EXPECT_EQ(commit(hconn), kOk);
  int32_t other = connected("QM2");
  EXPECT_EQ(commit(other), failed(LQ_RC_RESOURCE_PROBLEM));
  // With no connection to a manager, bag calls consult no fault table.
  EXPECT_EQ(disconnect(other), kOk);
  // A copy, because `hconn` is const and disconnect clears the handle it is given.
  int32_t spare = hconn;
  EXPECT_EQ(disconnect(spare), kOk);
  // QM1's table now holds a bag fault, yet with no connection open the bag call is expected to
  // succeed.
  inject(LQ_ENTRY_BAG_CREATE, "", LQ_RC_RESOURCE_PROBLEM);
  int32_t handle = 0;
  Answer answer;
  lq_.createBag(LQ_BAG_ADMIN, &handle, &answer.code, &answer.reason);
  EXPECT_EQ(answer, kOk);
}

class BrokenStores : public LorquinFixture {};

TEST_F(BrokenStores, AStoreThatIsNotADatabaseFailsTheConnect) {
  std::string file;
  {
    // One connect and disconnect makes the store file exist with no connection of the library
    // holding it.
    int32_t hconn = connected("QM1");
    ASSERT_EQ(disconnect(hconn), kOk);
    file = storeDirectory() + "/" + qs::StoreAddress::manager("QM1").fileName();
  }
  // The side files are removed so that only the main file, overwritten with 8192 'G' bytes, is
  // read by the next connect.
  for (const char* suffix : {"-wal", "-shm"}) std::remove((file + suffix).c_str());
  nlx::testing::writeFile(file, std::string(8192, 'G'));
  int32_t hconn = 0;
  EXPECT_EQ(connect("QM1", hconn), failed(LQ_RC_RESOURCE_PROBLEM));
  // A failed connect leaves the caller's handle untouched.
  EXPECT_EQ(hconn, 0);
}

TEST_F(BrokenStores, AStoreBrokenUnderAnOpenConnectionFailsItsCalls) {
  const int32_t hconn = connected("QM1");
  created(hconn, "Q");
  const int32_t hobj = opened(hconn, "Q");
  ASSERT_EQ(put(hconn, hobj, "before"), kOk);
  const std::string file = storeDirectory() + "/" + qs::StoreAddress::manager("QM1").fileName();
  for (const std::string& path : {file, file + "-wal", file + "-shm"}) {
    // The main and side files are overwritten while the connection holds them; each later call
    // must fail with a completion code rather than crash.
    nlx::testing::writeFile(path, std::string(65536, 'G'));
  }
  EXPECT_EQ(put(hconn, hobj, "after"), failed(LQ_RC_RESOURCE_PROBLEM));
  EXPECT_EQ(get(hconn, hobj, LQ_GET_NONE).answer, failed(LQ_RC_RESOURCE_PROBLEM));
  EXPECT_EQ(createQueue(hconn, "R"), failed(LQ_RC_RESOURCE_PROBLEM));
}

TEST_F(BrokenStores, AStoreDirectoryThatCannotBeMadeFailsTheConnect) {
  const std::string blocker = storeDirectory() + "/not-a-directory";
  nlx::testing::writeFile(blocker, "x");
  // The queue directory would lie under a regular file and cannot be made, so both connect forms
  // must fail with LQ_RC_RESOURCE_PROBLEM.
  setenv("NLX_QUEUE_DIR", (blocker + "/queues").c_str(), 1);
  int32_t hconn = 0;
  EXPECT_EQ(connect("QM1", hconn), failed(LQ_RC_RESOURCE_PROBLEM));
  Answer answer;
  lq_.connect("QM1", &hconn, &answer.code, &answer.reason);
  EXPECT_EQ(answer, failed(LQ_RC_RESOURCE_PROBLEM));
}

TEST_F(BrokenStores, CallsWithoutAnswerPointersDoNothing) {
  // -7 is a sentinel that a call doing nothing leaves in place.
  int32_t hconn = -7;
  lq_connect_options options = connectOptions();
  Answer answer;
  lq_.connectWithOptions("QM1", &options, &hconn, nullptr, &answer.reason);
  lq_.connect("QM1", &hconn, &answer.code, nullptr);
  EXPECT_EQ(hconn, -7);
  int32_t handle = -7;
  lq_.createBag(LQ_BAG_ADMIN, &handle, nullptr, nullptr);
  EXPECT_EQ(handle, -7);
  // Nothing was created: no manager's store exists.
  EXPECT_TRUE(qs::listManagers(storeDirectory()).empty());
}

TEST_F(BrokenStores, NullOutputsAreRefused) {
  Answer answer;
  lq_connect_options options = connectOptions();
  // A null handle pointer is refused even though the manager name and options are good.
  lq_.connectWithOptions("QM1", &options, nullptr, &answer.code, &answer.reason);
  EXPECT_EQ(answer, failed(LQ_RC_CONNECTION_NOT_VALID));
  const int32_t hconn = connected();
  created(hconn, "Q");
  lq_object_descriptor descriptor = objectDescriptor("Q");
  lq_.open(hconn, &descriptor, kOpenAll, nullptr, &answer.code, &answer.reason);
  EXPECT_EQ(answer, failed(LQ_RC_OBJECT_HANDLE_NOT_VALID));
  const int32_t hobj = opened(hconn, "Q");
  ASSERT_EQ(put(hconn, hobj, "m"), kOk);
  lq_message_descriptor message = getDescriptor();
  lq_get_options get = getOptions(LQ_GET_NONE);
  char buffer[8];
  // A null data length is refused before anything is taken.
  lq_.get(hconn, hobj, &message, &get, sizeof buffer, buffer, nullptr, &answer.code, &answer.reason);
  EXPECT_EQ(answer, failed(LQ_RC_DATA_LENGTH_NOT_VALID));
  lq_.get(hconn, hobj, nullptr, &get, sizeof buffer, buffer, nullptr, &answer.code, &answer.reason);
  EXPECT_EQ(answer, failed(LQ_RC_MESSAGE_DESCRIPTOR_NOT_VALID));
  lq_.close(hconn, nullptr, LQ_CLOSE_NONE, &answer.code, &answer.reason);
  EXPECT_EQ(answer, failed(LQ_RC_OBJECT_HANDLE_NOT_VALID));
  lq_.disconnect(nullptr, &answer.code, &answer.reason);
  EXPECT_EQ(answer, failed(LQ_RC_CONNECTION_NOT_VALID));
  lq_.createBag(LQ_BAG_ADMIN, nullptr, &answer.code, &answer.reason);
  EXPECT_EQ(answer, failed(LQ_RC_BAG_HANDLE_NOT_VALID));
  EXPECT_EQ(take(hconn, hobj), "m");  // nothing was taken by the refused gets
}

}  // namespace
}  // namespace nlx::lorquin
