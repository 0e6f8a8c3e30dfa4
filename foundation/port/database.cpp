#include "foundation/port/database.h"

namespace nlx {

namespace database_detail {
struct DatabaseState {};
struct ConnectionState {};
struct StatementState {};
}  // namespace database_detail

namespace {
[[noreturn]] void notBuilt() { throw DatabaseError("database interface: not built yet"); }
}  // namespace

const char* databaseTypeName(DatabaseType) { notBuilt(); }
DatabaseValue::DatabaseValue(const DateTime&) { notBuilt(); }
DatabaseType DatabaseValue::type() const { notBuilt(); }
std::string DatabaseValue::asString() const { notBuilt(); }
std::optional<int64_t> DatabaseValue::toInteger() const { notBuilt(); }
std::optional<double> DatabaseValue::toDouble() const { notBuilt(); }
std::optional<DateTime> DatabaseValue::toDateTime() const { notBuilt(); }
std::optional<DatabaseValue> DatabaseValue::convertedTo(DatabaseType) const { notBuilt(); }

DatabaseStatus::DatabaseStatus(DatabaseStatusCode, std::string, int32_t, std::string, std::string) { notBuilt(); }

DatabaseBuffer::DatabaseBuffer(DatabaseType, std::size_t) { notBuilt(); }
bool DatabaseBuffer::isNull(std::size_t) const { notBuilt(); }
void DatabaseBuffer::setNull(std::size_t) { notBuilt(); }
const DatabaseValue& DatabaseBuffer::value(std::size_t) const { notBuilt(); }
DatabaseStatus DatabaseBuffer::setValue(std::size_t, const DatabaseValue&) { notBuilt(); }
int64_t DatabaseBuffer::integer(std::size_t) const { notBuilt(); }
double DatabaseBuffer::real(std::size_t) const { notBuilt(); }
const std::string& DatabaseBuffer::text(std::size_t) const { notBuilt(); }
DateTime DatabaseBuffer::dateTime(std::size_t) const { notBuilt(); }

struct DatabaseReader::Table {};
DatabaseReader::DatabaseReader() { notBuilt(); }
DatabaseReader::DatabaseReader(std::vector<DatabaseColumn>, std::vector<DatabaseRow>) { notBuilt(); }
bool DatabaseReader::next() { notBuilt(); }
std::size_t DatabaseReader::columnCount() const { notBuilt(); }
const DatabaseColumn& DatabaseReader::column(std::size_t) const { notBuilt(); }
std::optional<std::size_t> DatabaseReader::columnIndex(const std::string&) const { notBuilt(); }
std::size_t DatabaseReader::rowCount() const { notBuilt(); }
const DatabaseValue& DatabaseReader::value(std::size_t) const { notBuilt(); }

DatabaseErrorHandler DatabaseManager::setErrorHandler(DatabaseErrorHandler) { notBuilt(); }
DatabaseErrorHandler DatabaseManager::errorHandler() { notBuilt(); }
Database DatabaseManager::database(const std::string&, const std::string&, const std::string&, const std::string&,
                                   const std::string&, const std::string&) {
  notBuilt();
}
std::string DatabaseManager::moduleLibrary(const std::string&) { notBuilt(); }

Database::Database() { notBuilt(); }
Database::Database(std::shared_ptr<database_detail::DatabaseState>) { notBuilt(); }
bool Database::isValid() const { notBuilt(); }
const DatabaseStatus& Database::status() const { notBuilt(); }
const DatabaseErrorHandler& Database::errorHandler() const { notBuilt(); }
DatabaseConnection Database::connection() const { notBuilt(); }

DatabaseConnection::DatabaseConnection() { notBuilt(); }
DatabaseConnection::DatabaseConnection(std::shared_ptr<database_detail::ConnectionState>) { notBuilt(); }
bool DatabaseConnection::isValid() const { notBuilt(); }
const DatabaseStatus& DatabaseConnection::status() const { notBuilt(); }
const DatabaseErrorHandler& DatabaseConnection::errorHandler() const { notBuilt(); }
bool DatabaseConnection::open() { notBuilt(); }
void DatabaseConnection::close() { notBuilt(); }
bool DatabaseConnection::beginTransaction() { notBuilt(); }
bool DatabaseConnection::commitTransaction() { notBuilt(); }
bool DatabaseConnection::rollbackTransaction() { notBuilt(); }
bool DatabaseConnection::executeSql(const std::string&) { notBuilt(); }

DatabaseStatement::DatabaseStatement(std::string) { notBuilt(); }
DatabaseStatement::~DatabaseStatement() = default;
DatabaseStatement::DatabaseStatement(DatabaseStatement&&) noexcept = default;
DatabaseStatement& DatabaseStatement::operator=(DatabaseStatement&&) noexcept = default;
const std::string& DatabaseStatement::sql() const { notBuilt(); }
void DatabaseStatement::addParameter(DatabaseBuffer&) { notBuilt(); }
std::size_t DatabaseStatement::parameterCount() const { notBuilt(); }
bool DatabaseStatement::execute(const DatabaseConnection&) { notBuilt(); }
bool DatabaseStatement::hasResult() const { notBuilt(); }
const std::vector<DatabaseColumn>& DatabaseStatement::resultColumns() const { notBuilt(); }
int64_t DatabaseStatement::rowsAffected() const { notBuilt(); }
std::size_t DatabaseStatement::fetch(const std::vector<DatabaseBuffer*>&) { notBuilt(); }
bool DatabaseStatement::fetchRow(DatabaseRow&) { notBuilt(); }
DatabaseReader DatabaseStatement::readAll(std::size_t) { notBuilt(); }
void DatabaseStatement::cancel() { notBuilt(); }
bool DatabaseStatement::isValid() const { notBuilt(); }
const DatabaseStatus& DatabaseStatement::status() const { notBuilt(); }

}  // namespace nlx
