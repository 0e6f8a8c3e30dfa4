#include "foundation/port/stop_request.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>

namespace nlx {

namespace {

volatile std::sig_atomic_t stopped = 0;
// The pipe the handler writes one byte into: a wait in poll() sees the stop
// even when the signal came just before the wait began.
int stopPipe[2] = {-1, -1};

void onSignal(int number) {
  if (stopped) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(number, &fallback, nullptr);
    raise(number);
    return;
  }
  stopped = 1;
  const char byte = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(stopPipe[1], &byte, 1);
}

}  // namespace

void installStopHandlers() {
  if (stopPipe[0] < 0 && ::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) stopPipe[0] = stopPipe[1] = -1;
  struct sigaction action {};
  action.sa_handler = &onSignal;
  sigemptyset(&action.sa_mask);
  // Interrupted system calls go on: the loops look at the flag themselves,
  // and a write to standard output must not fail because of a stop.
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

bool stopRequested() { return stopped != 0; }

int stopDescriptor() { return stopPipe[0]; }

}  // namespace nlx
