// The access module of the Oracle stand-in: libnlxdb_oci.so.
#include "platform/databases/module_table.h"

NLXDB_DEFINE_ACCESS_MODULE(nlx::dbstandin::Product::Oci)
