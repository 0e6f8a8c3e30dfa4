#pragma once
// Runs a piece of a test in a child process, for behaviour between
// processes (files, databases and queues shared by several programs).

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace nlx::testing {

// Runs `body` in a child process, which exits with its result (9 when it
// throws). The child never returns into the test.
inline pid_t runChild(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  int code = 9;
  try {
    code = body();
  } catch (...) {
  }
  _exit(code);
}

// The child's exit code, or 128 + the signal that ended it.
inline int waitChild(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// runChild, then waitChild.
inline int runInChild(const std::function<int()>& body) { return waitChild(runChild(body)); }

}  // namespace nlx::testing
