#pragma once
// Runs a built program as a child process in a directory of its own, feeds
// its standard input and collects its standard output, standard error and
// exit code. Used by the end-to-end tests, with TempDir, readFile and
// writeFile of foundation/testing/temp_dir.h.

#include <sys/types.h>

#include <string>
#include <vector>

#include "foundation/testing/temp_dir.h"

namespace nlx::testing {

struct ProcessResult {
  int exitCode = -1;    // the exit status, or 128 + signal when killed
  std::string out;
  std::string err;
  bool timedOut = false;
};

// Standard streams a child starts without, as `<&-`, `>&-` and `2>&-` leave them.
struct ClosedStreams {
  bool input = false;
  bool output = false;
  bool error = false;
};

class Process {
 public:
  // Starts `program` with `arguments` in `directory`. Standard input is a
  // pipe, and so are standard output and error, but for those `closed` names.
  Process(const std::string& program, const std::vector<std::string>& arguments, const std::string& directory,
          ClosedStreams closed = {});
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Writes to the child's standard input; false when the child stopped
  // reading it before everything was written.
  bool write(const std::string& data);
  // Closes the child's standard input.
  void closeInput();
  void signal(int number);
  // Waits up to `seconds` for the child to end, collecting its output; a
  // child still running then is killed and the result says so (also when it
  // has closed or never had its standard output and error).
  ProcessResult wait(double seconds = 30);

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
};

// Runs the program to its end with `input` on standard input.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& directory, const std::string& input, double seconds = 30);

// The lines of `text` split at line feeds (a last empty piece is dropped).
std::vector<std::string> splitLines(const std::string& text);

}  // namespace nlx::testing
