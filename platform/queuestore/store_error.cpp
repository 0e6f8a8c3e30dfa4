/*
 * Builds a StoreError, keeping its cause, path and SQLite code beside the runtime_error message.
 */
#include "platform/queuestore/store_error.h"

namespace nlx::queuestore {

StoreError::StoreError(Cause cause, const std::string& path, const std::string& what, int sqliteCode)
    : std::runtime_error(what), cause_(cause), path_(path), sqliteCode_(sqliteCode) {}

}  // namespace nlx::queuestore
