#pragma once
// The database layer's four process-wide trace and error switches, all off
// at program start; no program turns them on. Plain flags read without a
// lock: set them before any connection is used.

namespace nlx::dbswitch {

// connect, commit, rollback and disconnect log their transaction steps.
inline bool traceTransactions = false;
// Each statement is logged before it runs, and each handled failure once more.
inline bool traceStatements = false;
// Each execution is timed and logged with its row count.
inline bool traceTiming = false;
// Every handled failure is raised, whatever its severity.
inline bool throwAllErrors = false;

}  // namespace nlx::dbswitch
