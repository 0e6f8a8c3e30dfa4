/*
 * Implements the typed buffer. The constructor rejects a NULL type or zero entries, then sizes the
 * value vector with default values, the same DatabaseValue() that setNull stores, so every entry
 * starts null. value() is the single range check: setNull and setValue call it first and ignore
 * its answer, so an out-of-range entry throws before anything changes. setValue converts through
 * DatabaseValue::convertedTo and reports a refusal as a status, not an exception. The typed reads
 * throw through typedEntry when the buffer's type differs or the entry is null.
 */
#include "foundation/port/database_buffer.h"

namespace nlx {

DatabaseBuffer::DatabaseBuffer(DatabaseType type, std::size_t entries) : type_(type) {
  if (type == DatabaseType::Null) throw DatabaseError("a database buffer needs a type other than NULL");
  if (entries == 0) throw DatabaseError("a database buffer needs at least one entry");
  values_.resize(entries);
}

bool DatabaseBuffer::isNull(std::size_t entry) const { return value(entry).isNull(); }

void DatabaseBuffer::setNull(std::size_t entry) {
  value(entry);  // checks the entry
  values_[entry] = DatabaseValue();
}

const DatabaseValue& DatabaseBuffer::value(std::size_t entry) const {
  if (entry >= values_.size()) {
    throw DatabaseError("entry " + std::to_string(entry) + " of a database buffer of " +
                        std::to_string(values_.size()));
  }
  return values_[entry];
}

DatabaseStatus DatabaseBuffer::setValue(std::size_t entry, const DatabaseValue& value) {
  this->value(entry);  // checks the entry
  std::optional<DatabaseValue> converted = value.convertedTo(type_);
  // The return comes before the assignment, so a refused value leaves the entry as it was.
  if (!converted) {
    return DatabaseStatus(DatabaseStatusCode::TypeMismatch, std::string("cannot convert the ") +
                                                                databaseTypeName(value.type()) + " value '" +
                                                                value.asString() + "' to " + databaseTypeName(type_));
  }
  values_[entry] = std::move(*converted);
  return DatabaseStatus();
}

namespace {

// The entry's value when it is of `type` and not null; DatabaseError otherwise.
const DatabaseValue& typedEntry(const DatabaseBuffer& buffer, std::size_t entry, DatabaseType type) {
  const DatabaseValue& value = buffer.value(entry);
  // Both a mismatched type and a null entry throw, so the callers dereference the conversion only
  // for a non-null entry of the buffer's own type.
  if (buffer.type() != type || value.isNull()) {
    throw DatabaseError(std::string("a ") + databaseTypeName(type) + " read of " +
                        (value.isNull() ? "a null entry" : "an entry") + " of a " + databaseTypeName(buffer.type()) +
                        " buffer");
  }
  return value;
}

}  // namespace

int64_t DatabaseBuffer::integer(std::size_t entry) const {
  return *typedEntry(*this, entry, DatabaseType::Integer).toInteger();
}

double DatabaseBuffer::real(std::size_t entry) const {
  return *typedEntry(*this, entry, DatabaseType::Double).toDouble();
}

const std::string& DatabaseBuffer::text(std::size_t entry) const {
  // Called only for its check; the reference is then taken from values_ so that it points into the
  // buffer's own storage.
  typedEntry(*this, entry, DatabaseType::Text);
  return values_[entry].text();
}

DateTime DatabaseBuffer::dateTime(std::size_t entry) const {
  return *typedEntry(*this, entry, DatabaseType::DateTime).toDateTime();
}

}  // namespace nlx
