#pragma once
/* The contract between the database interface and an access module: a
   shared object that exports one function, nlxdbAccessModule, answering its
   table of operations. Plain C, so that no C++ type, exception or allocator
   crosses between the program and the module.

   A module keeps one session per connection and, per session, the
   statements prepared on it; disconnect releases them all, so a statement
   is not used after its session ends. Every operation that can fail fills
   `failure` and answers -1 (or NULL); the texts it writes there are
   terminated and cut to fit. Text handed to the caller (column names,
   values fetched) stays valid until the next call on the same statement. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NLXDB_MODULE_VERSION 1
#define NLXDB_MODULE_ENTRY "nlxdbAccessModule"

typedef struct NlxDbSession NlxDbSession;
typedef struct NlxDbStatement NlxDbStatement;

/* Value types, as DatabaseType numbers them after NULL. */
enum { NLXDB_NULL = 0, NLXDB_INTEGER = 1, NLXDB_DOUBLE = 2, NLXDB_TEXT = 3, NLXDB_DATETIME = 4 };

typedef struct NlxDbValue {
  int32_t type;
  int64_t integer; /* NLXDB_INTEGER; NLXDB_DATETIME: milliseconds since 1970-01-01 UTC */
  double real;     /* NLXDB_DOUBLE */
  const char* text; /* NLXDB_TEXT: `size` bytes, not necessarily terminated */
  size_t size;
} NlxDbValue;

typedef struct NlxDbFailure {
  int32_t nativeError;     /* the product's error number */
  char nativeMessage[512]; /* the product's message */
  char nativeDetail[512];  /* details: the underlying engine's own words */
} NlxDbFailure;

typedef struct NlxDbOutcome {
  int32_t hasResult;    /* 1 when the execution produced a result set */
  int64_t rowsAffected; /* rows inserted, changed or deleted */
  size_t columnCount;   /* columns of the result set */
} NlxDbOutcome;

typedef struct NlxDbModule {
  uint32_t version; /* NLXDB_MODULE_VERSION */
  const char* product;

  /* Opens a session; NULL on failure. */
  NlxDbSession* (*connect)(const char* host, const char* user, const char* password, const char* databaseName,
                           const char* properties, NlxDbFailure* failure);
  /* Ends the session (rolling back an open transaction) and releases its statements. */
  void (*disconnect)(NlxDbSession* session);
  int (*begin)(NlxDbSession* session, NlxDbFailure* failure);
  int (*commit)(NlxDbSession* session, NlxDbFailure* failure);
  int (*rollback)(NlxDbSession* session, NlxDbFailure* failure);

  /* Prepares `sql` (`size` bytes) with "?" or ":0", ":1", ... markers; NULL on failure. */
  NlxDbStatement* (*prepare)(NlxDbSession* session, const char* sql, size_t size, NlxDbFailure* failure);
  void (*release)(NlxDbStatement* statement);
  /* Executes with `count` parameters in marker order, discarding a pending result. */
  int (*execute)(NlxDbStatement* statement, const NlxDbValue* parameters, size_t count, NlxDbOutcome* outcome,
                 NlxDbFailure* failure);
  /* The name and value type of a column of the last execution's result. */
  const char* (*columnName)(NlxDbStatement* statement, size_t column);
  int32_t (*columnType)(NlxDbStatement* statement, size_t column);
  /* Fills `row` (columnCount values) with the next row: 1 a row, 0 no more rows, -1 failure. */
  int (*fetch)(NlxDbStatement* statement, NlxDbValue* row, NlxDbFailure* failure);
  /* Discards the rest of the result. */
  void (*cancel)(NlxDbStatement* statement);
} NlxDbModule;

typedef const NlxDbModule* (*NlxDbModuleEntry)(void);

#ifdef __cplusplus
}
#endif
