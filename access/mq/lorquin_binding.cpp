/*
 * Loads a message-queue client library on first use and forwards calls to it. Loading tries the
 * server file, then the client file, resolves every entry point into a table and counts loads
 * under a readers-writer lock; each unload gives one count back and the last one clears the table
 * and drops the library. The lorquin* wrappers call straight through the table, so the library
 * must be loaded before any of them runs. LorquinFirstUse loads once per object and registers an
 * unload for process exit.
 */
#include "access/mq/lorquin_binding.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "foundation/exception.h"
#include "foundation/port/rw_lock.h"
#include "foundation/port/shared_library.h"

namespace nlx {

namespace {

// The library's two files, looked for beside the program.
const char kServerBindingFile[] = "liblorquinmq.so";
// Either name can be replaced through setLorquinLibraryFiles; the replacements apply at the next
// load.
const char kClientBindingFile[] = "liblorquinmqc.so";

// Codes carried by the exceptions for a file that would not load and for an entry point that is
// missing.
constexpr int32_t kLoadFailedCode = 40;
constexpr int32_t kEntryMissingCode = 41;

// Every slot is null until resolveAll fills a whole table; a table is stored in the binding only
// once all 21 entries resolved.
struct EntryTable {
  lq_back_out_fn backOut = nullptr;
  lq_begin_fn begin = nullptr;
  lq_close_fn close = nullptr;
  lq_commit_fn commit = nullptr;
  lq_connect_fn connect = nullptr;
  lq_connect_with_options_fn connectWithOptions = nullptr;
  lq_disconnect_fn disconnect = nullptr;
  lq_get_fn get = nullptr;
  lq_open_fn open = nullptr;
  lq_put_fn put = nullptr;
  lq_bag_add_inquiry_fn addInquiry = nullptr;
  lq_bag_add_integer_fn addInteger = nullptr;
  lq_bag_add_string_fn addString = nullptr;
  lq_bag_count_items_fn countItems = nullptr;
  lq_bag_create_fn createBag = nullptr;
  lq_bag_delete_fn deleteBag = nullptr;
  lq_bag_execute_fn execute = nullptr;
  lq_bag_inquire_bag_fn inquireBag = nullptr;
  lq_bag_inquire_integer_fn inquireInteger = nullptr;
  lq_bag_inquire_string_fn inquireString = nullptr;
  lq_trim_blanks_fn trim = nullptr;
};

// useCount counts loads not yet given back; library and entries are set and cleared together, and
// lock guards all five fields.
struct Binding {
  ReadersWriterLock lock;
  int32_t useCount = 0;
  std::unique_ptr<SharedLibrary> library;
  EntryTable entries;
  std::string serverFile = kServerBindingFile;
  std::string clientFile = kClientBindingFile;
};

Binding& binding() {
  // Never destroyed: the unloads registered for process exit run after
  // static destructors may have run.
  static Binding* instance = new Binding;
  // Function-local static initialisation runs once even when first calls race.
  return *instance;
}

NLXMQ_Exception bindingError(const std::string& text, int32_t code) {
  // Only the message and code vary; every binding error gets the same remaining arguments.
  return NLXMQ_Exception("", UnicodeString::fromUTF8(text), 0, UnicodeString(), code, 4);
}

// Loads the first file that loads; throws code 40 with the last error number.
std::unique_ptr<SharedLibrary> loadFirstFile(const Binding& state) {
  // Each failure overwrites error and reason, so when both files fail the message reports the
  // client file's failure.
  int error = 0;
  std::string reason;
  for (const std::string* file : {&state.serverFile, &state.clientFile}) {
    try {
      // Returns the first file that opens; the client file is tried only when the server file
      // fails.
      return std::make_unique<SharedLibrary>(*file);
    } catch (const SharedLibraryError& e) {
      error = e.errorNumber();
      reason = e.what();
    }
  }
  char number[16];
  // An error number of 2 is written as "0x2".
  std::snprintf(number, sizeof number, "0x%x", static_cast<unsigned>(error));
  throw bindingError("Failed to load the LorquinMQ client library, error " + std::string(number) + " (" + reason + ")",
                     kLoadFailedCode);
}

// The address of `name` in `library`; throws code 41 when it has none.
void* symbolOf(const SharedLibrary* library, const char* name) {
  // A null library, as when resolveLorquinEntry runs before any load, gives the missing-function
  // error instead of a lookup.
  void* address = library != nullptr ? library->symbol(name) : nullptr;
  if (address == nullptr) throw bindingError(std::string("Failed to find function: ") + name, kEntryMissingCode);
  return address;
}

template <class Fn>
void resolveInto(const SharedLibrary& library, Fn& slot, const char* name) {
  slot = reinterpret_cast<Fn>(symbolOf(&library, name));
}

// Every entry, in the order of the library's table.
EntryTable resolveAll(const SharedLibrary& library) {
  // The table is local, so the first missing entry throws code 41 and leaves the stored table
  // untouched.
  EntryTable table;
  resolveInto(library, table.backOut, LQ_ENTRY_BACK_OUT);
  resolveInto(library, table.begin, LQ_ENTRY_BEGIN);
  resolveInto(library, table.close, LQ_ENTRY_CLOSE);
  resolveInto(library, table.commit, LQ_ENTRY_COMMIT);
  resolveInto(library, table.connect, LQ_ENTRY_CONNECT);
  resolveInto(library, table.connectWithOptions, LQ_ENTRY_CONNECT_WITH_OPTIONS);
  resolveInto(library, table.disconnect, LQ_ENTRY_DISCONNECT);
  resolveInto(library, table.get, LQ_ENTRY_GET);
  resolveInto(library, table.open, LQ_ENTRY_OPEN);
  resolveInto(library, table.put, LQ_ENTRY_PUT);
  resolveInto(library, table.addInquiry, LQ_ENTRY_BAG_ADD_INQUIRY);
  resolveInto(library, table.addInteger, LQ_ENTRY_BAG_ADD_INTEGER);
  resolveInto(library, table.addString, LQ_ENTRY_BAG_ADD_STRING);
  resolveInto(library, table.countItems, LQ_ENTRY_BAG_COUNT_ITEMS);
  resolveInto(library, table.createBag, LQ_ENTRY_BAG_CREATE);
  resolveInto(library, table.deleteBag, LQ_ENTRY_BAG_DELETE);
  resolveInto(library, table.execute, LQ_ENTRY_BAG_EXECUTE);
  resolveInto(library, table.inquireBag, LQ_ENTRY_BAG_INQUIRE_BAG);
  resolveInto(library, table.inquireInteger, LQ_ENTRY_BAG_INQUIRE_INTEGER);
  resolveInto(library, table.inquireString, LQ_ENTRY_BAG_INQUIRE_STRING);
  resolveInto(library, table.trim, LQ_ENTRY_TRIM_BLANKS);
  return table;
}

// One load given back; at none left the library goes.
void releaseLocked(Binding& state) {
  // A release with no load outstanding leaves the count at 0 instead of going negative.
  if (state.useCount > 0) --state.useCount;
  if (state.useCount == 0 && state.library) {
    // The table is reset before the library, so no pointer into the unloaded file stays behind.
    state.entries = EntryTable();
    state.library.reset();
  }
}

// std::atexit takes a function with no arguments and no result.
void atExitUnload() { unloadLorquinLibrary(); }

const EntryTable& entries() { return binding().entries; }

}  // namespace

void loadLorquinLibrary() {
  Binding& state = binding();
  // Exclusive lock: loads, unloads and file changes exclude each other and every lookup.
  std::lock_guard guard(state.lock);
  // Counted before the loaded check, so each successful call needs a matching unload, even when
  // the library was already there.
  ++state.useCount;
  if (state.library) return;
  try {
    // The library is stored before resolving so releaseLocked can drop it if an entry is missing.
    state.library = loadFirstFile(state);
    state.entries = resolveAll(*state.library);
  } catch (...) {
    // A load that failed is no use: the next first use starts afresh.
    releaseLocked(state);
    throw;
  }
}

void unloadLorquinLibrary() {
  Binding& state = binding();
  std::lock_guard guard(state.lock);
  releaseLocked(state);
}

void* resolveLorquinEntry(const char* name) {
  Binding& state = binding();
  // Shared lock: lookups may run together but wait for any load, unload or file change.
  std::shared_lock guard(state.lock);
  return symbolOf(state.library.get(), name);
}

bool lorquinLibraryLoaded() {
  Binding& state = binding();
  std::shared_lock guard(state.lock);
  return state.library != nullptr;
}

void LorquinFirstUse::ensureLoaded() {
  // loaded_ belongs to this object, so each LorquinFirstUse adds its own count once.
  if (loaded_) return;
  loadLorquinLibrary();
  loaded_ = true;
  // Registered only after a load succeeded; each registration gives back one count at exit,
  // matching this object's load. If the load throws, loaded_ stays false and the next call tries
  // again.
  std::atexit(atExitUnload);
}

void setLorquinLibraryFiles(const std::string& serverBinding, const std::string& clientBinding) {
  Binding& state = binding();
  std::lock_guard guard(state.lock);
  // An empty name restores the default; a library already loaded stays as it is.
  state.serverFile = serverBinding.empty() ? kServerBindingFile : serverBinding;
  state.clientFile = clientBinding.empty() ? kClientBindingFile : clientBinding;
}

// The wrappers pass their arguments through unchanged; outcomes come back only in completionCode
// and reason.
void lorquinBackOut(int32_t connection, int32_t* completionCode, int32_t* reason) {
  entries().backOut(connection, completionCode, reason);
}

void lorquinClose(int32_t connection, int32_t* object, int32_t options, int32_t* completionCode, int32_t* reason) {
  entries().close(connection, object, options, completionCode, reason);
}

void lorquinCommit(int32_t connection, int32_t* completionCode, int32_t* reason) {
  entries().commit(connection, completionCode, reason);
}

void lorquinConnect(const char* managerName, int32_t* connection, int32_t* completionCode, int32_t* reason) {
  entries().connect(managerName, connection, completionCode, reason);
}

void lorquinConnectWithOptions(const char* managerName, lq_connect_options* options, int32_t* connection,
                               int32_t* completionCode, int32_t* reason) {
  entries().connectWithOptions(managerName, options, connection, completionCode, reason);
}

// Disconnect takes the connection by pointer, while the other calls take it by value.
void lorquinDisconnect(int32_t* connection, int32_t* completionCode, int32_t* reason) {
  entries().disconnect(connection, completionCode, reason);
}

void lorquinGet(int32_t connection, int32_t object, lq_message_descriptor* descriptor, lq_get_options* options,
                int32_t bufferLength, void* buffer, int32_t* dataLength, int32_t* completionCode, int32_t* reason) {
  entries().get(connection, object, descriptor, options, bufferLength, buffer, dataLength, completionCode, reason);
}

void lorquinOpen(int32_t connection, lq_object_descriptor* descriptor, int32_t options, int32_t* object,
                 int32_t* completionCode, int32_t* reason) {
  entries().open(connection, descriptor, options, object, completionCode, reason);
}

void lorquinPut(int32_t connection, int32_t object, lq_message_descriptor* descriptor, lq_put_options* options,
                int32_t dataLength, const void* data, int32_t* completionCode, int32_t* reason) {
  entries().put(connection, object, descriptor, options, dataLength, data, completionCode, reason);
}

void lorquinAdminAddInquiry(int32_t bag, int32_t selector, int32_t* completionCode, int32_t* reason) {
  entries().addInquiry(bag, selector, completionCode, reason);
}

void lorquinAdminAddInteger(int32_t bag, int32_t selector, int32_t value, int32_t* completionCode, int32_t* reason) {
  entries().addInteger(bag, selector, value, completionCode, reason);
}

void lorquinAdminAddString(int32_t bag, int32_t selector, int32_t length, const char* text, int32_t* completionCode,
                           int32_t* reason) {
  entries().addString(bag, selector, length, text, completionCode, reason);
}

void lorquinAdminCountItems(int32_t bag, int32_t selector, int32_t* count, int32_t* completionCode, int32_t* reason) {
  entries().countItems(bag, selector, count, completionCode, reason);
}

void lorquinAdminCreateBag(int32_t options, int32_t* bag, int32_t* completionCode, int32_t* reason) {
  entries().createBag(options, bag, completionCode, reason);
}

void lorquinAdminDeleteBag(int32_t* bag, int32_t* completionCode, int32_t* reason) {
  entries().deleteBag(bag, completionCode, reason);
}

void lorquinAdminExecute(int32_t connection, int32_t command, int32_t optionsBag, int32_t requestBag,
                         int32_t responseBag, int32_t adminQueue, int32_t responseQueue, int32_t* completionCode,
                         int32_t* reason) {
  entries().execute(connection, command, optionsBag, requestBag, responseBag, adminQueue, responseQueue, completionCode,
                    reason);
}

void lorquinAdminInquireBag(int32_t bag, int32_t selector, int32_t index, int32_t* nestedBag, int32_t* completionCode,
                            int32_t* reason) {
  entries().inquireBag(bag, selector, index, nestedBag, completionCode, reason);
}

void lorquinAdminInquireInteger(int32_t bag, int32_t selector, int32_t index, int32_t* value, int32_t* completionCode,
                                int32_t* reason) {
  entries().inquireInteger(bag, selector, index, value, completionCode, reason);
}

void lorquinAdminInquireString(int32_t bag, int32_t selector, int32_t index, int32_t bufferLength, char* buffer,
                               int32_t* stringLength, int32_t* codedCharset, int32_t* completionCode, int32_t* reason) {
  entries().inquireString(bag, selector, index, bufferLength, buffer, stringLength, codedCharset, completionCode,
                          reason);
}

// Unlike the others, trim takes no connection or bag; it works on the given buffers alone.
void lorquinTrim(int32_t bufferLength, const char* buffer, char* trimmed, int32_t* completionCode, int32_t* reason) {
  entries().trim(bufferLength, buffer, trimmed, completionCode, reason);
}

}  // namespace nlx
