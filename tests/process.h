#pragma once
// Runs a built program as a child process in a directory of its own, feeds
// its standard input and collects its standard output, standard error and
// exit code. Used by the end-to-end tests, with TempDir, readFile and
// writeFile of foundation/testing/temp_dir.h.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "foundation/testing/temp_dir.h"
#include "foundation/testing/wait_until.h"

namespace nlx::testing {

struct ProcessResult {
  int exitCode = -1;    // the exit status, or 128 + signal when killed
  std::string out;
  std::string err;
  bool timedOut = false;
};

// Standard streams a child starts without, as `<&-`, `>&-` and `2>&-` leave
// them, or with its standard output elsewhere than a pipe of the test.
struct ClosedStreams {
  bool input = false;
  bool output = false;
  bool error = false;
  // When not -1, the child's standard output is this descriptor of the test
  // (a file, /dev/full, a pipe whose reader is gone), as `>` would make it;
  // the test collects no standard output then.
  int outputTo = -1;
};

class Process {
 public:
  // Starts `program` with `arguments` in `directory`. Standard input is a
  // pipe, and so are standard output and error, but for those `closed` names.
  // The child starts with SIGPIPE at its default action, as from a shell,
  // although the test ignores it.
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
  // has closed or never had its standard output and error). The result holds
  // the output collected by readUntil before as well.
  ProcessResult wait(double seconds = 30);
  // Collects the child's output as it comes until `done` holds for what has
  // come so far (out and err; the exit code is not known yet), at most
  // `seconds`, without waiting for the child to end. `done` is asked again
  // at least every 20 ms, so it may also look at what the child changes
  // elsewhere while the test reads its output (a child writing into a pipe
  // settles a message only once its line was read). False when `done` did
  // not come to hold: the child closed its output first or time ran out.
  bool readUntil(const std::function<bool(const ProcessResult&)>& done, double seconds = 30);
  // True while signal `number` sent to the child has not been taken by one
  // of its threads yet (it is pending for the process or a thread).
  bool signalPending(int number) const;
  // True while the child's main thread waits for another of its threads to
  // end, as a program's main does once it has begun to stop (pthread_join
  // waits in futex(2) on the id of the thread it joins). Read from
  // /proc/<pid>/syscall; throws std::runtime_error when the kernel does not
  // let the test read it, so that a test waiting on it fails saying why.
  bool mainThreadJoining() const;

 private:
  // Reads the output into collected_ until `done` (when given) holds, both
  // streams are closed or `deadline` has passed; true when `done` held.
  bool collect(const std::function<bool(const ProcessResult&)>& done, std::chrono::steady_clock::time_point deadline);

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  ProcessResult collected_;  // the output read so far
};

// Runs the program to its end with `input` on standard input.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& directory, const std::string& input, double seconds = 30);

// The lines of `text` split at line feeds (a last empty piece is dropped).
std::vector<std::string> splitLines(const std::string& text);

// True when the pipe or FIFO whose read end is `readEnd` is so full that a
// writer of up to PIPE_BUF bytes at a time is blocked on it.
bool pipeIsFull(int readEnd);
// Everything left in the pipe or FIFO `readEnd` up to its end (every writer
// gone); the descriptor is made blocking for it.
std::string readToEnd(int readEnd);

}  // namespace nlx::testing
