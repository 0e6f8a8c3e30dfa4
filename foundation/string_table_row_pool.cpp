/*
 * Owns blocks of 23 default rows, grown by reserve and dropped by releaseAll or the destructor.
 */
#include "foundation/string_table_row_pool.h"

namespace nlx {

CStringTableRowPool& CStringTableRowPool::instance() {
  static CStringTableRowPool pool;
  return pool;
}

CStringTableRowPool::~CStringTableRowPool() { releaseAll(); }

void CStringTableRowPool::reserve(uint64_t n) {
  if (n == size_) return;
  size_ = n;
  // One block past n / 23, e.g. 22 needs 1 block and 23 needs 2.
  const uint64_t wanted = n / kBlockSize + 1;
  while (blocks_.size() < wanted) blocks_.push_back(std::make_unique<CStringTableRow[]>(kBlockSize));
}

void CStringTableRowPool::releaseAll() {
  blocks_.clear();
  size_ = 0;
}

}  // namespace nlx
