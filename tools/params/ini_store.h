#pragma once
// The parameter store over an ini file: "[section]" lines, "key=value"
// lines, "#" comments.

#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/params/parameter_store.h"

namespace nlx {

class CZMBParameterINIStore : public CZMBParameterStore {
 public:
  // The longest ini line read, in bytes without the line feed. A longer line
  // is read through to its end and skipped whole, like any malformed line.
  static constexpr std::size_t kMaxLineBytes = 1024 * 1024;

  // A store over the ini file `iniPath`, or over getConfigFileName()'s when
  // null, with the `count` definitions declared by defineParameters(). With
  // a non-empty `section` that already reads the file, and throws 9113E when
  // it cannot be read.
  CZMBParameterINIStore(const char* iniPath, const UnicodeString& section, const ZMBParameterDefinition* definitions,
                        uint16_t count);
  ~CZMBParameterINIStore() override = default;

  // Adds every "key=value" line of the file to the store with setParameter,
  // under the section of the "[...]" line above it (none before the first).
  // Keys and values are trimmed; empty lines, lines starting with "#" and
  // lines without "=" are skipped. Nothing is validated. Throws
  // NLX_Exception 9113E, keeping the records, when the path is missing or is
  // not a regular file (a folder, a device, a FIFO), or a read fails.
  void load() override;

  // Writes every record, in key order, as "NAME=effective text" under a
  // "[SECTION]" line whenever the section changes; section and name come from
  // the key, so they are upper-case unless the store is case-sensitive.
  // Throws NLX_Exception 9112E when the file cannot be opened for writing.
  void save() override;

  const std::string& iniPath() const { return iniPath_; }

 private:
  std::string iniPath_;
};

}  // namespace nlx
