// The access module of the SQL Server stand-in: libnlxdb_mssql.so.
#include "platform/databases/module_table.h"

NLXDB_DEFINE_ACCESS_MODULE(nlx::dbstandin::Product::Mssql)
