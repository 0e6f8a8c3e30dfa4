// The access module of the Carvex stand-in: libnlxdb_carvex.so.
#include "platform/databases/module_table.h"

NLXDB_DEFINE_ACCESS_MODULE(nlx::dbstandin::Product::Carvex)
