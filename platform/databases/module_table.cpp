#include "platform/databases/module_table.h"

#include <cstring>
#include <ctime>
#include <memory>
#include <set>

#include "platform/databases/session.h"

// The module contract's opaque types are ours here.
struct NlxDbSession {
  std::unique_ptr<nlx::dbstandin::Session> session;
  // Every statement prepared on this session and not yet released; disconnect deletes whatever is
  // left here.
  std::set<NlxDbStatement*> statements;
};

struct NlxDbStatement {
  // Set by prepare; release uses it to take the statement out of its session's set.
  NlxDbSession* owner = nullptr;
  std::unique_ptr<nlx::dbstandin::Statement> statement;
};

namespace nlx::dbstandin {

namespace {

// Copies at most size - 1 bytes and always terminates: with size 8, "abcdefghij" becomes
// "abcdefg". A longer text is cut without notice.
void copyText(char* target, std::size_t size, const std::string& text) {
  const std::size_t length = std::min(text.size(), size - 1);
  std::memcpy(target, text.data(), length);
  target[length] = '\0';
}

void report(NlxDbFailure* failure, int32_t number, const std::string& message, const std::string& detail) {
  // A null failure is allowed: the error is then dropped and only the -1 return tells of it.
  if (failure == nullptr) return;
  failure->nativeError = number;
  copyText(failure->nativeMessage, sizeof failure->nativeMessage, message);
  copyText(failure->nativeDetail, sizeof failure->nativeDetail, detail);
}

// Runs `body`; answers 0, or -1 with `failure` filled from what it threw.
template <class Body>
int guarded(Product product, NlxDbFailure* failure, Body&& body) {
  try {
    body();
    return 0;
  } catch (const NativeError& error) {
    report(failure, error.number(), error.what(), error.detail());
  } catch (const SqliteError& error) {
    // A SQLite failure gets the product's number through conditionOf, with SQLite's own message
    // kept as the detail.
    const NativeError native = nativeErrorOfSqlite(product, error.code(), error.what());
    report(failure, native.number(), native.what(), native.detail());
  } catch (const std::exception& error) {
    const NativeError native = nativeError(product, Condition::Other, error.what());
    report(failure, native.number(), native.what(), native.detail());
  } catch (...) {
    const NativeError native = nativeError(product, Condition::Other, "unknown failure");
    report(failure, native.number(), native.what(), native.detail());
  }
  return -1;
}

Product productOf(NlxDbSession* session) { return session->session->product(); }

// A date-time parameter as the products store it: local time text, with
// milliseconds only when there are some.
std::string localTimeText(int64_t millis) {
  // Floors instead of truncating, so the fraction stays in 0..999: -1500 ms gives -1 - 1 = -2
  // seconds and a rest of 500, written as the time of -2 s plus ".500"; 1234 ms gives 1 second and
  // ".234".
  const std::time_t seconds = static_cast<std::time_t>(millis / 1000 - (millis % 1000 < 0 ? 1 : 0));
  const int64_t rest = millis - static_cast<int64_t>(seconds) * 1000;
  std::tm fields{};
  // Uses the process's local time zone.
  localtime_r(&seconds, &fields);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &fields);
  std::string result = text;
  if (rest != 0) {
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(rest));
    result += fraction;
  }
  return result;
}

Cell cellOf(const NlxDbValue& value) {
  switch (value.type) {
    case NLXDB_INTEGER: return value.integer;
    case NLXDB_DOUBLE: return value.real;
    // A null text binds as the empty text whatever its size claims, so the size is never read
    // through a null pointer.
    case NLXDB_TEXT: return value.text != nullptr ? std::string(value.text, value.size) : std::string();
    // Date-times reach the session as local time text, not as integers.
    case NLXDB_DATETIME: return localTimeText(value.integer);
    // Any other type, NLXDB_NULL included, binds as SQL null.
    default: return std::monostate();
  }
}

NlxDbValue valueOf(const Cell& cell) {
  NlxDbValue value{};
  if (const auto* integer = std::get_if<int64_t>(&cell)) {
    value.type = NLXDB_INTEGER;
    value.integer = *integer;
  } else if (const auto* real = std::get_if<double>(&cell)) {
    value.type = NLXDB_DOUBLE;
    value.real = *real;
  } else if (const auto* text = std::get_if<std::string>(&cell)) {
    value.type = NLXDB_TEXT;
    // The value points into the cell's own string, so it stays valid only while that cell lives:
    // for fetched rows, until the statement is executed again or its rows are cleared.
    value.text = text->data();
    value.size = text->size();
  } else {
    value.type = NLXDB_NULL;
  }
  return value;
}

template <Product kProduct>
NlxDbSession* connect(const char* host, const char* user, const char* /*password*/, const char* databaseName,
                      const char* properties, NlxDbFailure* failure) {
  // The shell is made first; if the Session constructor throws, the unique_ptr frees it and the
  // caller gets nullptr.
  auto session = std::make_unique<NlxDbSession>();
  const int result = guarded(kProduct, failure, [&] {
    session->session = std::make_unique<Session>(kProduct, host, user, databaseName, properties);
  });
  return result == 0 ? session.release() : nullptr;
}

void disconnect(NlxDbSession* session) {
  // Each statement holds a reference to the session's Session, so the statements are deleted
  // before it.
  for (NlxDbStatement* statement : session->statements) delete statement;
  delete session;
}

int begin(NlxDbSession* session, NlxDbFailure* failure) {
  return guarded(productOf(session), failure, [&] { session->session->begin(); });
}

int commit(NlxDbSession* session, NlxDbFailure* failure) {
  return guarded(productOf(session), failure, [&] { session->session->commit(); });
}

int rollback(NlxDbSession* session, NlxDbFailure* failure) {
  return guarded(productOf(session), failure, [&] { session->session->rollback(); });
}

NlxDbStatement* prepare(NlxDbSession* session, const char* sql, size_t size, NlxDbFailure* failure) {
  auto statement = std::make_unique<NlxDbStatement>();
  statement->owner = session;
  const int result = guarded(productOf(session), failure, [&] {
    statement->statement = std::make_unique<Statement>(*session->session, std::string(sql, size));
  });
  // A statement that failed to compile is freed here and never enters the session's set.
  if (result != 0) return nullptr;
  session->statements.insert(statement.get());
  return statement.release();
}

void release(NlxDbStatement* statement) {
  // Erasing first keeps disconnect from deleting it a second time.
  statement->owner->statements.erase(statement);
  delete statement;
}

int execute(NlxDbStatement* statement, const NlxDbValue* parameters, size_t count, NlxDbOutcome* outcome,
            NlxDbFailure* failure) {
  return guarded(productOf(statement->owner), failure, [&] {
    std::vector<Cell> cells;
    // Parameters are converted before the statement runs; a count of 0 runs it with none.
    for (size_t i = 0; i < count; ++i) cells.push_back(cellOf(parameters[i]));
    Statement& running = *statement->statement;
    running.execute(cells);
    // The outcome is written only when execution succeeded.
    outcome->hasResult = running.hasResult() ? 1 : 0;
    outcome->rowsAffected = running.rowsAffected();
    outcome->columnCount = running.columns().size();
  });
}

const char* columnName(NlxDbStatement* statement, size_t column) {
  const auto& columns = statement->statement->columns();
  // The name points into the statement's column list, which the next execute clears.
  return column < columns.size() ? columns[column].name.c_str() : nullptr;
}

int32_t columnType(NlxDbStatement* statement, size_t column) {
  const auto& columns = statement->statement->columns();
  return column < columns.size() ? static_cast<int32_t>(columns[column].type) : NLXDB_TEXT;
}

int fetch(NlxDbStatement* statement, NlxDbValue* row, NlxDbFailure* /*failure*/) {
  const std::vector<Cell>* cells = statement->statement->nextRow();
  if (cells == nullptr) return 0;
  // row must have room for a value per cell of the row; the call answers 1 per row and 0 once the
  // rows run out.
  for (std::size_t i = 0; i < cells->size(); ++i) row[i] = valueOf((*cells)[i]);
  return 1;
}

void cancel(NlxDbStatement* statement) { statement->statement->cancel(); }

template <Product kProduct>
const NlxDbModule kTable = {
    NLXDB_MODULE_VERSION, productName(kProduct), connect<kProduct>, disconnect, begin, commit, rollback, prepare,
    release,              execute,               columnName,          columnType, fetch, cancel,
};

}  // namespace

const NlxDbModule* moduleTable(Product product) {
  switch (product) {
    case Product::Mssql: return &kTable<Product::Mssql>;
    case Product::Oci: return &kTable<Product::Oci>;
    case Product::Carvex: return &kTable<Product::Carvex>;
  }
  // Reached only for a value outside the three enumerators.
  return nullptr;
}

}  // namespace nlx::dbstandin
