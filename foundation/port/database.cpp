// The database interface over access modules. The manager loads a module
// once per process and keeps it loaded to the end, so that no session,
// statement or text of a module outlives its code. Sessions and statements
// of a module are owned here through the module's table of operations; a
// connection counts its sessions (opens), so that a statement prepared on a
// session that has since ended is prepared again rather than touched.

#include "foundation/port/database.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include "foundation/port/database_module.h"
#include "foundation/port/shared_library.h"

namespace nlx {

namespace database_detail {

// A loaded module: the shared object and its table of operations.
struct Module {
  std::unique_ptr<SharedLibrary> library;
  const NlxDbModule* api = nullptr;
};

struct DatabaseState {
  ~DatabaseState() {
    if (firstSession != nullptr) module->api->disconnect(firstSession);
  }
  std::shared_ptr<const Module> module;
  std::string host, user, password, databaseName, properties;
  DatabaseErrorHandler handler;
  DatabaseStatus status;
  NlxDbSession* firstSession = nullptr;  // opened to check the database, until a connection takes it
};

struct ConnectionState {
  ~ConnectionState() {
    if (session != nullptr) database->module->api->disconnect(session);
  }
  std::shared_ptr<const DatabaseState> database;
  NlxDbSession* session = nullptr;
  uint64_t sessionNumber = 0;  // counts opens: tells a statement whether its session is still the current one
  DatabaseStatus status;
};

struct StatementState {
  ~StatementState() { releasePrepared(); }

  // Releases the module statement when its session is still open; one of an
  // ended session was released with it.
  void releasePrepared() {
    if (prepared != nullptr && connection->session != nullptr && connection->sessionNumber == sessionNumber) {
      connection->database->module->api->release(prepared);
    }
    prepared = nullptr;
  }
  // Whether the prepared statement belongs to the connection's open session.
  bool sessionOpen() const {
    return prepared != nullptr && connection->session != nullptr && connection->sessionNumber == sessionNumber;
  }
  const NlxDbModule& api() const { return *connection->database->module->api; }

  std::string sql;
  std::vector<DatabaseBuffer*> parameters;
  std::shared_ptr<ConnectionState> connection;
  NlxDbStatement* prepared = nullptr;
  uint64_t sessionNumber = 0;
  bool hasResult = false;
  bool resultPending = false;
  std::vector<DatabaseColumn> columns;
  int64_t rowsAffected = 0;
  DatabaseStatus status;
};

}  // namespace database_detail

using database_detail::ConnectionState;
using database_detail::DatabaseState;
using database_detail::Module;
using database_detail::StatementState;

namespace {

const char* const kMssqlModule = "msq70win_x64_cl-m.dll";
const char* const kOciModule = "oci70win_x64_cl-m.dll";
const char* const kCarvexModule = "carvex70win_x64_cl-m.dll";

// The manager's state: the handler to give new databases, and the modules
// loaded so far by library file. Made on first use and never destroyed by a
// program, so that modules stay loaded while static objects of the program
// still hold their sessions; a plug-in gives it back before it is unloaded
// (DatabaseManager::release).
struct ManagerState {
  std::mutex mutex;
  DatabaseErrorHandler handler;
  std::map<std::string, std::shared_ptr<const Module>> modules;
};

std::mutex managerLock;
ManagerState* managerState = nullptr;

ManagerState& manager() {
  std::lock_guard<std::mutex> lock(managerLock);
  if (managerState == nullptr) managerState = new ManagerState;
  return *managerState;
}

// Records `status` in `slot` and reports it to `handler`; answers false so
// that a failing operation can end with `return fail(...)`.
bool fail(DatabaseStatus& slot, DatabaseStatus status, const DatabaseErrorHandler& handler) {
  // Keeps the status in the object's own slot before the handler runs, so the handler sees the
  // same object that a later status() call answers.
  slot = std::move(status);
  if (handler) handler(slot);
  return false;
}

// Copies the module's native error fields next to the interface's code and message, so a caller
// sees both the generic reason and the server's own.
DatabaseStatus failureStatus(DatabaseStatusCode code, const std::string& message, const NlxDbFailure& failure) {
  return DatabaseStatus(code, message, failure.nativeError, failure.nativeMessage, failure.nativeDetail);
}

DatabaseStatus notConnected(const std::string& doing) {
  return DatabaseStatus(DatabaseStatusCode::NotConnected, doing + ": the connection is not open");
}

// The module that `library` names, loaded on first use; on failure the
// status says why and the answer is empty.
std::shared_ptr<const Module> loadModule(const std::string& moduleFile, DatabaseStatus& status) {
  // The cache is keyed by the mapped library name, so two module files that map to the same
  // library share one loaded Module.
  const std::string library = DatabaseManager::moduleLibrary(moduleFile);
  ManagerState& state = manager();
  // The lock is held across the whole load, so two threads asking for the same library cannot load
  // it twice or store two entries.
  std::lock_guard<std::mutex> lock(state.mutex);
  // A failed load is never stored in the map, so a later call for the same file tries to load it
  // again.
  if (const auto found = state.modules.find(library); found != state.modules.end()) return found->second;
  auto module = std::make_shared<Module>();
  try {
    module->library = std::make_unique<SharedLibrary>(library);
  } catch (const SharedLibraryError& error) {
    status = DatabaseStatus(DatabaseStatusCode::ModuleNotLoaded,
                            "cannot load the access module " + moduleFile + ": " + error.what(), error.errorNumber());
    return nullptr;
  }
  // Both a missing entry symbol and an entry that answers null end up in the same failure below.
  const auto entry = reinterpret_cast<NlxDbModuleEntry>(module->library->symbol(NLXDB_MODULE_ENTRY));
  module->api = entry != nullptr ? entry() : nullptr;
  if (module->api == nullptr) {
    status = DatabaseStatus(DatabaseStatusCode::ModuleNotLoaded,
                            library + " is no access module: it exports no " NLXDB_MODULE_ENTRY);
    return nullptr;
  }
  // On a version mismatch the Module is not cached and is destroyed on return, taking its library
  // with it.
  if (module->api->version != NLXDB_MODULE_VERSION) {
    status = DatabaseStatus(DatabaseStatusCode::ModuleNotLoaded,
                            library + " is an access module of version " + std::to_string(module->api->version) +
                                ", not " + std::to_string(NLXDB_MODULE_VERSION));
    return nullptr;
  }
  // Stored only after every check has passed, so the map holds only modules whose table has the
  // expected version.
  state.modules.emplace(library, module);
  return module;
}

// Opens a session on `connection` (which has none); false after reporting the failure.
bool openSession(ConnectionState& connection) {
  const DatabaseState& database = *connection.database;
  NlxDbFailure failure{};
  // The strings are passed as C strings, so an empty host, user or property string reaches the
  // module as "".
  NlxDbSession* session =
      database.module->api->connect(database.host.c_str(), database.user.c_str(), database.password.c_str(),
                                    database.databaseName.c_str(), database.properties.c_str(), &failure);
  if (session == nullptr) {
    return fail(connection.status,
                failureStatus(DatabaseStatusCode::NotConnected, "cannot connect to " + database.host, failure),
                database.handler);
  }
  connection.session = session;
  // Each successful open gets a new number, even on the same ConnectionState. For example, after
  // an open (1), a close and another open (2), a statement prepared under 1 no longer counts as
  // belonging to the open session.
  ++connection.sessionNumber;
  connection.status = DatabaseStatus();
  return true;
}

NlxDbValue moduleValue(const DatabaseValue& value) {
  NlxDbValue out{};
  switch (value.type()) {
    // Only the fields that belong to the type are set; the rest stay zero from the
    // value-initialised out.
    case DatabaseType::Null: out.type = NLXDB_NULL; break;
    case DatabaseType::Integer:
      out.type = NLXDB_INTEGER;
      out.integer = *value.toInteger();
      break;
    case DatabaseType::Double:
      out.type = NLXDB_DOUBLE;
      out.real = *value.toDouble();
      break;
    case DatabaseType::Text:
      out.type = NLXDB_TEXT;
      out.text = value.text().data();
      out.size = value.text().size();
      break;
    case DatabaseType::DateTime:
      out.type = NLXDB_DATETIME;
      // A date and time crosses to the module as an integer count of milliseconds, using the same
      // field as Integer.
      out.integer = value.toDateTime()->milliseconds();
      break;
  }
  return out;
}

DatabaseValue interfaceValue(const NlxDbValue& value) {
  switch (value.type) {
    case NLXDB_INTEGER: return DatabaseValue(value.integer);
    case NLXDB_DOUBLE: return DatabaseValue(value.real);
    case NLXDB_TEXT: return DatabaseValue(std::string(value.text != nullptr ? value.text : "", value.size));
    case NLXDB_DATETIME: return DatabaseValue(DateTime(value.integer));
    // Null and any type code this side does not know both become a null DatabaseValue.
    default: return DatabaseValue();
  }
}

DatabaseType interfaceType(int32_t type) {
  switch (type) {
    case NLXDB_INTEGER: return DatabaseType::Integer;
    case NLXDB_DOUBLE: return DatabaseType::Double;
    case NLXDB_DATETIME: return DatabaseType::DateTime;
    // Any other code, null included, is reported as Text.
    default: return DatabaseType::Text;
  }
}

}  // namespace

// ---------------------------------------------------------------- manager

DatabaseErrorHandler DatabaseManager::setErrorHandler(DatabaseErrorHandler handler) {
  ManagerState& state = manager();
  std::lock_guard<std::mutex> lock(state.mutex);
  // The swap leaves the old handler in the parameter, which is returned. Databases made earlier
  // keep the handler they copied when they were created.
  std::swap(state.handler, handler);
  return handler;
}

DatabaseErrorHandler DatabaseManager::errorHandler() {
  ManagerState& state = manager();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.handler;
}

void DatabaseManager::release() {
  // Takes managerLock, not the state's mutex, because the state itself is destroyed here. The next
  // manager() call then starts a fresh state with no handler and no cached modules.
  std::lock_guard<std::mutex> lock(managerLock);
  delete managerState;
  managerState = nullptr;
}

Database DatabaseManager::database(const std::string& moduleFile, const std::string& host, const std::string& user,
                                   const std::string& password, const std::string& databaseName,
                                   const std::string& properties) {
  // A Database is returned even on failure. Its status says why, and connection() later checks for
  // the module.
  auto state = std::make_shared<DatabaseState>();
  state->host = host;
  state->user = user;
  state->password = password;
  state->databaseName = databaseName;
  state->properties = properties;
  state->handler = errorHandler();
  DatabaseStatus loadStatus;
  // The DatabaseState holds the module by shared_ptr; connections hold the database and statements
  // hold the connection. As a result, the module lives at least as long as any session or
  // statement made through it.
  state->module = loadModule(moduleFile, loadStatus);
  if (!state->module) {
    fail(state->status, loadStatus, state->handler);
    return Database(state);
  }
  // A temporary connection is used only to open a first session and check the database.
  auto connection = std::make_shared<ConnectionState>();
  connection->database = state;
  // The connection reports its own failure through the handler; the database
  // only takes over the status, so that the handler sees the failure once.
  if (openSession(*connection)) {
    // Moving the session out keeps the temporary connection's destructor from disconnecting it.
    // The session stays open in firstSession for the first connection() call.
    state->firstSession = std::exchange(connection->session, nullptr);
  } else {
    state->status = connection->status;
  }
  return Database(state);
}

std::string DatabaseManager::moduleLibrary(const std::string& moduleFile) {
  // Maps the three known module file names to shared-object names. Any other name is used as the
  // library name unchanged.
  if (moduleFile == kMssqlModule) return "libnlxdb_mssql.so";
  if (moduleFile == kOciModule) return "libnlxdb_oci.so";
  if (moduleFile == kCarvexModule) return "libnlxdb_carvex.so";
  return moduleFile;
}

// ---------------------------------------------------------------- database

Database::Database() : state_(std::make_shared<DatabaseState>()) {
  // A default Database has no module, so connection() reports this status instead of opening
  // anything.
  state_->status = DatabaseStatus(DatabaseStatusCode::NotConnected, "no database was opened");
}

Database::Database(std::shared_ptr<DatabaseState> state) : state_(std::move(state)) {}

bool Database::isValid() const { return state_->status.isValid(); }

const DatabaseStatus& Database::status() const { return state_->status; }

const DatabaseErrorHandler& Database::errorHandler() const { return state_->handler; }

DatabaseConnection Database::connection() const {
  // No module means the load failed, so the returned connection carries the database's status and
  // reports it through the handler again.
  if (!state_->module) {
    DatabaseConnection connection;
    fail(connection.state_->status, state_->status, state_->handler);
    return connection;
  }
  auto connection = std::make_shared<ConnectionState>();
  connection->database = state_;
  // Only the first connection receives the checked session; every later one opens its own.
  if (state_->firstSession != nullptr) {
    connection->session = std::exchange(state_->firstSession, nullptr);
    // Numbered 1, as if this new connection had opened the session itself through openSession.
    connection->sessionNumber = 1;
  } else {
    // A failure is recorded in the connection's status and reported there; the connection is still
    // returned, and isValid() tells the caller.
    openSession(*connection);
  }
  return DatabaseConnection(connection);
}

// ---------------------------------------------------------------- connection

DatabaseConnection::DatabaseConnection() : state_(std::make_shared<ConnectionState>()) {
  state_->status = DatabaseStatus(DatabaseStatusCode::NotConnected, "no connection was opened");
}

DatabaseConnection::DatabaseConnection(std::shared_ptr<ConnectionState> state) : state_(std::move(state)) {}

bool DatabaseConnection::isValid() const { return state_->session != nullptr; }

const DatabaseStatus& DatabaseConnection::status() const { return state_->status; }

const DatabaseErrorHandler& DatabaseConnection::errorHandler() const {
  // A default connection has no database, so it uses this empty handler and failures are only
  // recorded, never reported.
  static const DatabaseErrorHandler none;
  return state_->database ? state_->database->handler : none;
}

bool DatabaseConnection::open() {
  // An open connection answers true without touching its status.
  if (state_->session != nullptr) return true;
  if (!state_->database || !state_->database->module) {
    return fail(state_->status, notConnected("cannot open a connection of no database"), errorHandler());
  }
  return openSession(*state_);
}

void DatabaseConnection::close() {
  if (state_->session == nullptr) return;
  // The session is detached before disconnecting. sessionNumber is left as it is, so the next open
  // gets a higher number and statements prepared now will be prepared again.
  state_->database->module->api->disconnect(std::exchange(state_->session, nullptr));
  state_->status = DatabaseStatus();
}

namespace {

using SessionOperation = int (*)(NlxDbSession*, NlxDbFailure*);

// operation points at one of the table's function-pointer fields, such as &NlxDbModule::begin. The
// three transaction calls therefore share one path for checking the session and reporting
// failures.
bool runOnSession(ConnectionState& state, const DatabaseErrorHandler& handler, SessionOperation NlxDbModule::*operation,
                  const char* doing) {
  if (state.session == nullptr) return fail(state.status, notConnected(std::string("cannot ") + doing), handler);
  NlxDbFailure failure{};
  // The module answers 0 for success; any other answer is a server failure.
  if ((state.database->module->api->*operation)(state.session, &failure) != 0) {
    return fail(state.status,
                failureStatus(DatabaseStatusCode::ServerError, std::string("cannot ") + doing, failure), handler);
  }
  state.status = DatabaseStatus();
  return true;
}

}  // namespace

bool DatabaseConnection::beginTransaction() {
  return runOnSession(*state_, errorHandler(), &NlxDbModule::begin, "begin a transaction");
}

bool DatabaseConnection::commitTransaction() {
  return runOnSession(*state_, errorHandler(), &NlxDbModule::commit, "commit the transaction");
}

bool DatabaseConnection::rollbackTransaction() {
  return runOnSession(*state_, errorHandler(), &NlxDbModule::rollback, "roll the transaction back");
}

bool DatabaseConnection::executeSql(const std::string& sql) {
  // The statement lives only for this call, so it is prepared each time and released when it goes
  // out of scope.
  DatabaseStatement statement(sql);
  if (!statement.execute(*this)) {
    // Only the status is copied: the statement has already called the handler, and calling it
    // again would report the failure twice.
    state_->status = statement.status();  // the statement has reported it
    return false;
  }
  state_->status = DatabaseStatus();
  return true;
}

// ---------------------------------------------------------------- statement

DatabaseStatement::DatabaseStatement(std::string sql) : state_(std::make_unique<StatementState>()) {
  state_->sql = std::move(sql);
}

DatabaseStatement::~DatabaseStatement() = default;
DatabaseStatement::DatabaseStatement(DatabaseStatement&&) noexcept = default;
DatabaseStatement& DatabaseStatement::operator=(DatabaseStatement&&) noexcept = default;

const std::string& DatabaseStatement::sql() const { return state_->sql; }

void DatabaseStatement::addParameter(DatabaseBuffer& buffer) { state_->parameters.push_back(&buffer); }

std::size_t DatabaseStatement::parameterCount() const { return state_->parameters.size(); }

bool DatabaseStatement::execute(const DatabaseConnection& connection) {
  StatementState& state = *state_;
  const DatabaseErrorHandler& handler = connection.errorHandler();
  // The previous result is cleared first, so a failing execute leaves no old columns or row counts
  // behind.
  state.hasResult = false;
  state.resultPending = false;
  state.columns.clear();
  state.rowsAffected = 0;
  if (!connection.isValid()) return fail(state.status, notConnected("cannot execute a statement"), handler);
  // Prepares again when the statement was never prepared, when it is now used on another
  // connection, or when its session has ended. For example, a statement prepared under session
  // number 1 is prepared again after the connection was closed and reopened as number 2.
  if (state.connection != connection.state_ || !state.sessionOpen()) {
    // releasePrepared calls the module only if the old session is still open; otherwise it just
    // forgets the handle.
    if (state.connection) state.releasePrepared();
    // The connection is switched before prepare. After a failed prepare, prepared is null, so the
    // next execute tries again.
    state.connection = connection.state_;
    NlxDbFailure failure{};
    state.prepared = state.api().prepare(state.connection->session, state.sql.data(), state.sql.size(), &failure);
    if (state.prepared == nullptr) {
      return fail(state.status, failureStatus(DatabaseStatusCode::ServerError, "cannot prepare the statement", failure),
                  handler);
    }
    state.sessionNumber = state.connection->sessionNumber;
  }
  std::vector<NlxDbValue> values;
  values.reserve(state.parameters.size());
  // Binds entry 0 of each buffer, in the order addParameter was called.
  for (const DatabaseBuffer* buffer : state.parameters) values.push_back(moduleValue(buffer->value(0)));
  NlxDbOutcome outcome{};
  NlxDbFailure failure{};
  if (state.api().execute(state.prepared, values.data(), values.size(), &outcome, &failure) != 0) {
    return fail(state.status, failureStatus(DatabaseStatusCode::ServerError, "cannot execute the statement", failure),
                handler);
  }
  state.hasResult = outcome.hasResult != 0;
  // resultPending starts true only for statements that produce rows; fetchNext clears it at the
  // end of the rows or on failure.
  state.resultPending = state.hasResult;
  state.rowsAffected = outcome.rowsAffected;
  // Column names and types are read only when there is a result; a null name becomes "".
  for (std::size_t i = 0; state.hasResult && i < outcome.columnCount; ++i) {
    const char* name = state.api().columnName(state.prepared, i);
    state.columns.push_back(
        DatabaseColumn{name != nullptr ? name : "", interfaceType(state.api().columnType(state.prepared, i))});
  }
  state.status = DatabaseStatus();
  return true;
}

bool DatabaseStatement::hasResult() const { return state_->hasResult; }

const std::vector<DatabaseColumn>& DatabaseStatement::resultColumns() const { return state_->columns; }

int64_t DatabaseStatement::rowsAffected() const { return state_->rowsAffected; }

namespace {

// Fetches the next row of `state`'s result from the module into `values`:
// 1 a row, 0 none left (or none at all), -1 after reporting a failure.
int fetchNext(StatementState& state, std::vector<NlxDbValue>& values) {
  // Covers both a statement without a result and one whose rows are all read, so the module is not
  // called again.
  if (!state.resultPending) return 0;
  const DatabaseErrorHandler& handler = state.connection->database->handler;
  // A result whose session has ended is dropped rather than read from a released statement.
  if (!state.sessionOpen()) {
    state.resultPending = false;
    fail(state.status, notConnected("cannot fetch"), handler);
    return -1;
  }
  // One zeroed slot per result column, for the module to fill.
  values.assign(state.columns.size(), NlxDbValue{});
  NlxDbFailure failure{};
  const int fetched = state.api().fetch(state.prepared, values.data(), &failure);
  if (fetched < 0) {
    state.resultPending = false;
    fail(state.status, failureStatus(DatabaseStatusCode::ServerError, "cannot fetch", failure), handler);
    return -1;
  }
  // A 0 from the module ends the result, so later calls answer 0 straight from resultPending.
  if (fetched == 0) state.resultPending = false;
  state.status = DatabaseStatus();
  return fetched;
}

}  // namespace

std::size_t DatabaseStatement::fetch(const std::vector<DatabaseBuffer*>& columns) {
  StatementState& state = *state_;
  // At most as many rows as the smallest buffer holds. For example, buffers of 10 and 4 entries
  // take at most 4 rows, and a buffer of 0 entries fetches none.
  std::size_t capacity = SIZE_MAX;
  for (const DatabaseBuffer* buffer : columns) capacity = std::min(capacity, buffer->entries());
  // With no buffers, one row is fetched and thrown away, and it still counts toward the answer.
  if (columns.empty()) capacity = 1;
  std::vector<NlxDbValue> values;
  std::size_t rows = 0;
  while (rows < capacity) {
    const int fetched = fetchNext(state, values);
    // A failed fetch answers 0 like an empty result; only status() tells the two apart.
    if (fetched < 0) return 0;
    if (fetched == 0) break;
    // Extra result columns beyond the given buffers are skipped, as are buffers beyond the
    // result's columns.
    for (std::size_t column = 0; column < columns.size() && column < values.size(); ++column) {
      DatabaseStatus stored = columns[column]->setValue(rows, interfaceValue(values[column]));
      if (!stored.isValid()) {
        // fetchNext has just confirmed the session, so the rest of the result can be cancelled on
        // the module before reporting the buffer's failure.
        state.api().cancel(state.prepared);
        state.resultPending = false;
        fail(state.status, std::move(stored), state.connection->database->handler);
        return 0;
      }
    }
    ++rows;
  }
  return rows;
}

bool DatabaseStatement::fetchRow(DatabaseRow& row) {
  StatementState& state = *state_;
  std::vector<NlxDbValue> values;
  // The row is cleared only after a row arrives, so at the end of the result or on a failure it
  // keeps its previous contents.
  if (fetchNext(state, values) <= 0) return false;
  row.clear();
  for (std::size_t column = 0; column < values.size(); ++column) {
    DatabaseValue value = interfaceValue(values[column]);
    // Converts to the column's declared type; when the conversion yields nothing, the value is
    // kept as the module gave it.
    std::optional<DatabaseValue> typed = value.convertedTo(state.columns[column].type);
    row.push_back(typed ? std::move(*typed) : std::move(value));
  }
  return true;
}

DatabaseReader DatabaseStatement::readAll(std::size_t rowsPerFetch) {
  // The access modules hand a result's rows one call at a time from a result
  // they hold whole, so the batch size asked for changes nothing here.
  static_cast<void>(rowsPerFetch);
  std::vector<DatabaseRow> rows;
  DatabaseRow row;
  while (fetchRow(row)) rows.push_back(std::move(row));
  return DatabaseReader(state_->columns, std::move(rows));
}

void DatabaseStatement::cancel() {
  StatementState& state = *state_;
  // The module is asked to cancel only while rows remain on a live session; in every case the
  // result counts as finished afterwards.
  if (state.resultPending && state.sessionOpen()) state.api().cancel(state.prepared);
  state.resultPending = false;
}

bool DatabaseStatement::isValid() const { return state_->status.isValid(); }

const DatabaseStatus& DatabaseStatement::status() const { return state_->status; }

}  // namespace nlx
