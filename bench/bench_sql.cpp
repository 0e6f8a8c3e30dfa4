// Runs one SQL text on a SQLite database file, for benchmark scripts that
// set up a transport table without an SQLite client installed.
//   bench_sql FILE SQL

#include <sqlite3.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: bench_sql FILE SQL\n", stderr);
    return 2;
  }
  sqlite3* db = nullptr;
  char* error = nullptr;
  const bool done = sqlite3_open(argv[1], &db) == SQLITE_OK &&
                    sqlite3_exec(db, argv[2], nullptr, nullptr, &error) == SQLITE_OK;
  if (!done) std::fprintf(stderr, "bench_sql: %s\n", error != nullptr ? error : sqlite3_errmsg(db));
  sqlite3_free(error);
  sqlite3_close(db);
  return done ? 0 : 1;
}
