#pragma once
// The table of operations an access module answers, over the stand-in's
// sessions of one product. No exception leaves it: every failure is handed
// to the caller as the product's error number and texts.

#include "foundation/port/database_module.h"
#include "platform/databases/native_errors.h"

namespace nlx::dbstandin {

// The table of `product`'s module; it lives as long as the process.
const NlxDbModule* moduleTable(Product product);

}  // namespace nlx::dbstandin

// Defines the entry point of the access module of `product` (a Product
// value); each module's one source file uses it once.
#define NLXDB_DEFINE_ACCESS_MODULE(product)                                              \
  extern "C" __attribute__((visibility("default"))) const NlxDbModule* nlxdbAccessModule(void) { \
    return nlx::dbstandin::moduleTable(product);                                          \
  }
