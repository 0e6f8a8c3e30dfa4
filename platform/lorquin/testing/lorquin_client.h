/*
 * Gives the library's tests the library itself and calls shaped the way a binding shapes them.
 * Library loads the shared object and binds every entry point when it is constructed, and throws
 * if any entry point is missing. The record builders fill each request record from defaults.
 * LorquinFixture ties a temporary store directory, the $NLX_QUEUE_DIR setting and a Library
 * together, and wraps entry points in methods that build the records, make the call and return the
 * completion code and reason as an Answer.
 */
#pragma once
// For the library's tests: the library loaded with dlopen from its build
// path, its 21 entry points resolved by name as a binding resolves them, the
// records filled as a binding fills them, and short calls that keep the tests
// to what they check. Each fixture gets its own store directory.

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "foundation/testing/temp_dir.h"
#include "platform/lorquin/lorquin_api.h"

namespace nlx::lorquin::testing {

// A completion code and reason, comparable in expectations.
struct Answer {
  // Both fields start at -1, so an entry point that writes neither output leaves {-1, -1}, which
  // shows plainly in a failed expectation.
  int32_t code = -1;
  int32_t reason = -1;
  // Compares code and reason member by member, so a right code with a wrong reason still fails an
  // expectation.
  bool operator==(const Answer&) const = default;
};
// Lets gtest print an Answer in failure messages, as in {code 2, reason 5}.
inline std::ostream& operator<<(std::ostream& out, const Answer& answer) {
  return out << "{code " << answer.code << ", reason " << answer.reason << "}";
}
constexpr Answer kOk{LQ_CC_OK, LQ_RC_NONE};
// Builds the expected Answer for a failed or warning call with the given reason.
constexpr Answer failed(int32_t reason) { return {LQ_CC_FAILED, reason}; }
constexpr Answer warning(int32_t reason) { return {LQ_CC_WARNING, reason}; }

// The library at `path`, loaded RTLD_NOW | RTLD_LOCAL and unloaded at the end.
class Library {
 public:
  // Throws with dlerror's text when loading fails. Otherwise it binds each entry point in turn,
  // and the first name the library lacks throws, so a constructed Library has every member set.
  explicit Library(const std::string& path) {
    // RTLD_NOW resolves all of the library's undefined symbols before dlopen returns, so a link
    // problem shows here rather than in a later call. RTLD_LOCAL keeps its symbols from serving
    // libraries loaded later.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) throw std::runtime_error(dlerror());
    resolve(backOut, LQ_ENTRY_BACK_OUT);
    resolve(begin, LQ_ENTRY_BEGIN);
    resolve(close, LQ_ENTRY_CLOSE);
    resolve(commit, LQ_ENTRY_COMMIT);
    resolve(connect, LQ_ENTRY_CONNECT);
    resolve(connectWithOptions, LQ_ENTRY_CONNECT_WITH_OPTIONS);
    resolve(disconnect, LQ_ENTRY_DISCONNECT);
    resolve(get, LQ_ENTRY_GET);
    resolve(open, LQ_ENTRY_OPEN);
    resolve(put, LQ_ENTRY_PUT);
    resolve(addInquiry, LQ_ENTRY_BAG_ADD_INQUIRY);
    resolve(addInteger, LQ_ENTRY_BAG_ADD_INTEGER);
    resolve(addString, LQ_ENTRY_BAG_ADD_STRING);
    resolve(countItems, LQ_ENTRY_BAG_COUNT_ITEMS);
    resolve(createBag, LQ_ENTRY_BAG_CREATE);
    resolve(deleteBag, LQ_ENTRY_BAG_DELETE);
    resolve(execute, LQ_ENTRY_BAG_EXECUTE);
    resolve(inquireBag, LQ_ENTRY_BAG_INQUIRE_BAG);
    resolve(inquireInteger, LQ_ENTRY_BAG_INQUIRE_INTEGER);
    resolve(inquireString, LQ_ENTRY_BAG_INQUIRE_STRING);
    resolve(trimBlanks, LQ_ENTRY_TRIM_BLANKS);
  }
  // After this every function pointer below dangles.
  ~Library() { dlclose(handle_); }
  // Copying is deleted because two copies would dlclose the same handle twice.
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // Public, so tests can call an entry point directly with records of their own.
  lq_back_out_fn backOut;
  lq_begin_fn begin;
  lq_close_fn close;
  lq_commit_fn commit;
  lq_connect_fn connect;
  lq_connect_with_options_fn connectWithOptions;
  lq_disconnect_fn disconnect;
  lq_get_fn get;
  lq_open_fn open;
  lq_put_fn put;
  lq_bag_add_inquiry_fn addInquiry;
  lq_bag_add_integer_fn addInteger;
  lq_bag_add_string_fn addString;
  lq_bag_count_items_fn countItems;
  lq_bag_create_fn createBag;
  lq_bag_delete_fn deleteBag;
  lq_bag_execute_fn execute;
  lq_bag_inquire_bag_fn inquireBag;
  lq_bag_inquire_integer_fn inquireInteger;
  lq_bag_inquire_string_fn inquireString;
  lq_trim_blanks_fn trimBlanks;

 private:
  template <typename Function>
  void resolve(Function& entry, const char* name) {
    // dlsym returns void*, which POSIX lets a program convert to a function pointer; a null result
    // means the name is not exported.
    entry = reinterpret_cast<Function>(dlsym(handle_, name));
    if (entry == nullptr) throw std::runtime_error(std::string("missing entry point ") + name);
  }
  void* handle_ = nullptr;
};

// The records as a binding fills them.
inline lq_connect_options connectOptions() {
  // Value-initialized, so every field not set below is zero.
  lq_connect_options options{};
  // Copies exactly four tag bytes, with no terminator.
  std::memcpy(options.tag, LQ_CONNECT_OPTIONS_TAG, 4);
  options.version = LQ_CONNECT_OPTIONS_VERSION_4;
  options.options = LQ_CONNECT_HANDLE_UNSHARED;
  return options;
}

inline lq_object_descriptor objectDescriptor(const std::string& queue) {
  lq_object_descriptor descriptor{};
  std::memcpy(descriptor.tag, LQ_OBJECT_DESCRIPTOR_TAG, 4);
  descriptor.version = LQ_OBJECT_DESCRIPTOR_VERSION_1;
  descriptor.objectType = LQ_OBJECT_QUEUE;
  // Copies at most LQ_NAME_LENGTH bytes of the name, with no terminator. A longer name is cut, and
  // the rest of the field after a shorter one stays zero.
  std::memcpy(descriptor.objectName, queue.data(), std::min<std::size_t>(queue.size(), LQ_NAME_LENGTH));
  // Copies the default dynamic name without its terminator; the field's remaining bytes stay zero.
  std::memcpy(descriptor.dynamicQueueName, LQ_DEFAULT_DYNAMIC_QUEUE_NAME,
              std::strlen(LQ_DEFAULT_DYNAMIC_QUEUE_NAME));
  return descriptor;
}

// Defaults to queue-default priority and persistence and to unlimited expiry; tests pass other
// values to check how the library treats them.
inline lq_message_descriptor putDescriptor(int32_t priority = LQ_PRIORITY_QUEUE_DEFAULT,
                                           int32_t expiry = LQ_EXPIRY_UNLIMITED,
                                           int32_t persistence = LQ_PERSISTENCE_QUEUE_DEFAULT) {
  lq_message_descriptor descriptor{};
  std::memcpy(descriptor.tag, LQ_MESSAGE_DESCRIPTOR_TAG, 4);
  descriptor.version = LQ_MESSAGE_DESCRIPTOR_VERSION_1;
  descriptor.report = LQ_REPORT_NONE;
  descriptor.messageType = LQ_MESSAGE_TYPE_DATAGRAM;
  descriptor.expiry = expiry;
  descriptor.feedback = LQ_FEEDBACK_NONE;
  descriptor.encoding = LQ_ENCODING_NATIVE;
  descriptor.codedCharset = LQ_CODED_CHARSET_MANAGER;
  // Copies LQ_FORMAT_LENGTH bytes, filling the whole format field.
  std::memcpy(descriptor.format, LQ_FORMAT_STRING, LQ_FORMAT_LENGTH);
  descriptor.priority = priority;
  descriptor.persistence = persistence;
  descriptor.groupSequence = LQ_GROUP_SEQUENCE_FIRST;
  descriptor.wholeLength = LQ_WHOLE_LENGTH_UNDEFINED;
  return descriptor;
}

inline lq_message_descriptor getDescriptor() {
  // Starts from the put defaults, then raises the version and clears the format.
  lq_message_descriptor descriptor = putDescriptor();
  descriptor.version = LQ_MESSAGE_DESCRIPTOR_VERSION_2;
  std::memcpy(descriptor.format, LQ_FORMAT_NONE, LQ_FORMAT_LENGTH);
  return descriptor;
}

inline lq_put_options putOptions(bool syncPoint) {
  lq_put_options options{};
  std::memcpy(options.tag, LQ_PUT_OPTIONS_TAG, 4);
  options.version = LQ_PUT_OPTIONS_VERSION_1;
  options.options = syncPoint ? LQ_PUT_SYNCPOINT : LQ_PUT_NONE;
  options.timeout = LQ_PUT_TIMEOUT_NONE;
  return options;
}

// `options` is passed through unchanged, and the wait interval is 0 unless given.
inline lq_get_options getOptions(int32_t options, int32_t waitInterval = 0) {
  lq_get_options get{};
  std::memcpy(get.tag, LQ_GET_OPTIONS_TAG, 4);
  get.version = LQ_GET_OPTIONS_VERSION_2;
  get.options = options;
  get.waitInterval = waitInterval;
  // Sets all four fields to LQ_BLANK in one chained assignment.
  get.groupStatus = get.segmentStatus = get.segmentation = get.reserved2 = LQ_BLANK;
  get.returnedLength = LQ_RETURNED_LENGTH_UNSET;
  return get;
}

// What one get brought.
struct Got {
  Answer answer;
  std::string body;         // the bytes the library placed in the buffer
  // Stays -1 until the library writes it.
  int32_t dataLength = -1;  // the length it reported
  lq_message_descriptor descriptor{};
  lq_get_options options{};
};

// A fresh store directory in $NLX_QUEUE_DIR and the library at `path` loaded
// after it, with calls that fill the records as a binding does.
class LorquinFixture : public ::testing::Test {
 public:
  static constexpr int32_t kOpenAll =
      LQ_OPEN_INPUT_SHARED | LQ_OPEN_BROWSE | LQ_OPEN_OUTPUT | LQ_OPEN_FAIL_IF_QUIESCING;

  // Members are initialized in declaration order: dir_, then environment_, then lq_. So the
  // directory exists and $NLX_QUEUE_DIR points at it before the library loads. Destruction runs in
  // reverse, so the library is unloaded before the setting is removed and the directory deleted.
  explicit LorquinFixture(const char* path = LORQUIN_SERVER_PATH) : environment_(dir_.path()), lq_(path) {}

  const std::string& storeDirectory() const { return dir_.path(); }

  // Goes through connectWithOptions with unshared-handle options, not through the plain connect
  // entry point; the library writes the handle into `connection`.
  Answer connect(const char* manager, int32_t& connection) {
    Answer answer;
    lq_connect_options options = connectOptions();
    lq_.connectWithOptions(manager, &options, &connection, &answer.code, &answer.reason);
    return answer;
  }
  // A connection that must succeed; 0 after a recorded failure.
  int32_t connected(const char* manager = "QM1") {
    // Stays 0 when the library writes no handle.
    int32_t connection = 0;
    EXPECT_EQ(connect(manager, connection), kOk) << manager;
    return connection;
  }
  // Takes the handle by reference because the library writes it back.
  Answer disconnect(int32_t& connection) {
    Answer answer;
    lq_.disconnect(&connection, &answer.code, &answer.reason);
    return answer;
  }

  // Builds the descriptor from `queue` alone; the library writes the object handle into `object`.
  Answer open(int32_t connection, const std::string& queue, int32_t options, int32_t& object) {
    Answer answer;
    lq_object_descriptor descriptor = objectDescriptor(queue);
    lq_.open(connection, &descriptor, options, &object, &answer.code, &answer.reason);
    return answer;
  }
  int32_t opened(int32_t connection, const std::string& queue, int32_t options = kOpenAll) {
    int32_t object = 0;
    EXPECT_EQ(open(connection, queue, options, object), kOk) << queue;
    return object;
  }
  // Closes with LQ_CLOSE_NONE; `object` is passed by address so the library can update it.
  Answer close(int32_t connection, int32_t& object) {
    Answer answer;
    lq_.close(connection, &object, LQ_CLOSE_NONE, &answer.code, &answer.reason);
    return answer;
  }

  // The length passed is body.size(), so the body may be empty and needs no terminator. The
  // descriptor is taken by value, so anything the library writes back into it is lost.
  Answer put(int32_t connection, int32_t object, const std::string& body, bool syncPoint = false,
             lq_message_descriptor descriptor = putDescriptor()) {
    Answer answer;
    lq_put_options options = putOptions(syncPoint);
    lq_.put(connection, object, &descriptor, &options, static_cast<int32_t>(body.size()), body.data(),
           &answer.code, &answer.reason);
    return answer;
  }

  Got get(int32_t connection, int32_t object, int32_t options, int32_t bufferLength = 1024,
          int32_t waitInterval = 0) {
    Got got;
    got.descriptor = getDescriptor();
    got.options = getOptions(options, waitInterval);
    // Pre-fills the buffer with one fixed byte, so bytes the library did not write stay
    // recognizable in the body.
    std::string buffer(static_cast<std::size_t>(bufferLength), '\xEE');
    lq_.get(connection, object, &got.descriptor, &got.options, bufferLength, buffer.data(), &got.dataLength,
           &got.answer.code, &got.answer.reason);
    // On failure the body stays empty. Otherwise it keeps only the bytes that were both reported
    // and fitted: dataLength 10 with bufferLength 4 keeps 4 bytes, and dataLength 3 keeps 3.
    if (got.answer.code != LQ_CC_FAILED) {
      buffer.resize(static_cast<std::size_t>(std::min(got.dataLength, bufferLength)));
      got.body = buffer;
    }
    return got;
  }
  // The body of a plain get, or "<code/reason>" when there was none.
  std::string take(int32_t connection, int32_t object, int32_t options = LQ_GET_NONE) {
    // Uses the 1024-byte default buffer and no wait.
    const Got got = get(connection, object, options);
    // Only an OK code gives the body; a warning also gives the code/reason form, so code 1 with
    // reason 7 comes back as "<1/7>".
    if (got.answer.code == LQ_CC_OK) return got.body;
    return "<" + std::to_string(got.answer.code) + "/" + std::to_string(got.answer.reason) + ">";
  }

  // Passes only the connection and returns its Answer, as backOut below does.
  Answer commit(int32_t connection) {
    Answer answer;
    lq_.commit(connection, &answer.code, &answer.reason);
    return answer;
  }
  Answer backOut(int32_t connection) {
    Answer answer;
    lq_.backOut(connection, &answer.code, &answer.reason);
    return answer;
  }

  // Bags: created with LQ_BAG_ADMIN; failures are recorded.
  int32_t bag() {
    // Returns the handle even after a failure, and then it is 0 if the library wrote none.
    int32_t handle = 0;
    Answer answer;
    lq_.createBag(LQ_BAG_ADMIN, &handle, &answer.code, &answer.reason);
    EXPECT_EQ(answer, kOk);
    return handle;
  }
  void addString(int32_t bag, int32_t selector, const std::string& text) {
    Answer answer;
    // Passes the length with no terminator; the selector is printed when the expectation fails.
    lq_.addString(bag, selector, static_cast<int32_t>(text.size()), text.data(), &answer.code, &answer.reason);
    EXPECT_EQ(answer, kOk) << selector;
  }
  void addInteger(int32_t bag, int32_t selector, int32_t value) {
    Answer answer;
    lq_.addInteger(bag, selector, value, &answer.code, &answer.reason);
    EXPECT_EQ(answer, kOk) << selector;
  }
  void addInquiry(int32_t bag, int32_t selector) {
    Answer answer;
    lq_.addInquiry(bag, selector, &answer.code, &answer.reason);
    EXPECT_EQ(answer, kOk) << selector;
  }
  Answer execute(int32_t connection, int32_t command, int32_t request, int32_t response) {
    Answer answer;
    // Executes with no bag options and with the default queue for both queue arguments.
    lq_.execute(connection, command, LQ_BAG_NONE, request, response, LQ_QUEUE_DEFAULT, LQ_QUEUE_DEFAULT,
               &answer.code, &answer.reason);
    return answer;
  }
  // Takes the handle by reference so the library can reset the caller's copy.
  void deleteBag(int32_t& bag) {
    Answer answer;
    lq_.deleteBag(&bag, &answer.code, &answer.reason);
    EXPECT_EQ(answer, kOk);
  }
  Answer inquireInteger(int32_t bag, int32_t selector, int32_t index, int32_t& value) {
    Answer answer;
    lq_.inquireInteger(bag, selector, index, &value, &answer.code, &answer.reason);
    return answer;
  }
  Answer inquireBag(int32_t bag, int32_t selector, int32_t index, int32_t& nested) {
    Answer answer;
    lq_.inquireBag(bag, selector, index, &nested, &answer.code, &answer.reason);
    return answer;
  }
  // The whole string item, or "<code/reason>" when it cannot be read.
  std::string inquireString(int32_t bag, int32_t selector, int32_t index = 0) {
    // A string item is read into this fixed 256-byte buffer, and the returned text takes `length`
    // bytes from it.
    char buffer[256];
    int32_t length = -1;
    Answer answer;
    lq_.inquireString(bag, selector, index, sizeof buffer, buffer, &length, nullptr, &answer.code,
                     &answer.reason);
    if (answer != kOk) return "<" + std::to_string(answer.code) + "/" + std::to_string(answer.reason) + ">";
    return std::string(buffer, static_cast<std::size_t>(length));
  }

  // The administration requests a binding sends.
  Answer createQueue(int32_t connection, const std::string& name, int32_t maxDepth = 5000,
                     const std::string& alternateName = "") {
    // Both bags are made first; the response bag is passed to execute but never read.
    int32_t request = bag(), response = bag();
    addString(request, LQ_SEL_QUEUE_NAME, name);
    // The alternate-name item is added only when a name was given.
    if (!alternateName.empty()) addString(request, LQ_SEL_ALTERNATE_NAME, alternateName);
    addInteger(request, LQ_SEL_QUEUE_TYPE, LQ_QUEUE_TYPE_LOCAL);
    addInteger(request, LQ_SEL_MAX_DEPTH, maxDepth);
    // The Answer is kept while both bags are deleted, so they are deleted whatever execute
    // reported.
    const Answer answer = execute(connection, LQ_CMD_CREATE_LOCAL_QUEUE, request, response);
    deleteBag(request);
    deleteBag(response);
    return answer;
  }
  // Creates a queue that must be created.
  void created(int32_t connection, const std::string& name, int32_t maxDepth = 5000) {
    // Passes no alternate name.
    EXPECT_EQ(createQueue(connection, name, maxDepth), kOk) << name;
  }

 private:
  // Points $NLX_QUEUE_DIR at the fixture's directory while the fixture lives.
  class Environment {
   public:
    // Overwrites any existing value; the destructor unsets the variable instead of restoring an
    // earlier value.
    explicit Environment(const std::string& directory) { setenv("NLX_QUEUE_DIR", directory.c_str(), 1); }
    ~Environment() { unsetenv("NLX_QUEUE_DIR"); }
  };

  nlx::testing::TempDir dir_;
  Environment environment_;

 public:
  // Declared after dir_ and environment_ so it is built last. It is public so tests can reach
  // entry points the fixture does not wrap.
  Library lq_;
};

}  // namespace nlx::lorquin::testing
