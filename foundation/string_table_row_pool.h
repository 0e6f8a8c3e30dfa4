#pragma once
// The process-wide pool of table rows, made in blocks of 23. Programs create
// it at start and ask it for no rows; it owns whatever it made until
// releaseAll() or the end of the process.

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/string_table_row.h"

namespace nlx {

class CStringTableRowPool {
 public:
  static constexpr int32_t kBlockSize = 23;

  // The process's pool, made on first use and destroyed at exit.
  static CStringTableRowPool& instance();

  // Empty. Programs use instance(); tests may build their own.
  CStringTableRowPool() = default;
  CStringTableRowPool(const CStringTableRowPool&) = delete;
  CStringTableRowPool& operator=(const CStringTableRowPool&) = delete;
  ~CStringTableRowPool();

  // Unless `n` is the size last asked for: remembers `n` and adds blocks of
  // new rows until there are n / 23 + 1 blocks. Never removes a block.
  void reserve(uint64_t n);
  // Destroys every block with its rows; the size becomes 0.
  void releaseAll();

  uint64_t size() const { return size_; }
  size_t blockCount() const { return blocks_.size(); }

 private:
  uint64_t size_ = 0;
  std::vector<std::unique_ptr<CStringTableRow[]>> blocks_;
};

}  // namespace nlx
