#include "tests/process.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace nlx::testing {

Process::Process(const std::string& program, const std::vector<std::string>& arguments, const std::string& directory,
                 ClosedStreams closed) {
  int inPipe[2], outPipe[2], errPipe[2];
  if (pipe(inPipe) != 0 || pipe(outPipe) != 0 || pipe(errPipe) != 0) throw std::runtime_error("pipe");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
    if (closed.input) close(0);
    if (closed.output) close(1);
    if (closed.outputTo >= 0) dup2(closed.outputTo, 1);
    // An ignored signal stays ignored across exec.
    ::signal(SIGPIPE, SIG_DFL);
    if (closed.error) close(2);
    if (chdir(directory.c_str()) != 0) _exit(126);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  in_ = inPipe[1];
  out_ = outPipe[0];
  err_ = errPipe[0];
  // The child has no such stream: the test has no end of it either.
  if (closed.input) closeInput();
  if (closed.output || closed.outputTo >= 0) {
    close(out_);
    out_ = -1;
  }
  if (closed.error) {
    close(err_);
    err_ = -1;
  }
  // A child that stops reading must not kill the test with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
}

Process::~Process() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {in_, out_, err_}) {
    if (fd >= 0) close(fd);
  }
}

bool Process::write(const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(in_, data.data() + done, data.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void Process::closeInput() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

void Process::signal(int number) { kill(pid_, number); }

ProcessResult Process::wait(double seconds) {
  const auto deadline = deadlineIn(seconds);
  collect(nullptr, deadline);
  ProcessResult result = std::move(collected_);
  collected_ = ProcessResult();
  // With its output closed the child has ended, or closed it and runs on.
  int status = 0;
  const auto reaped = [this, &status] { return waitpid(pid_, &status, WNOHANG) != 0; };
  const double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
  result.timedOut = out_ >= 0 || err_ >= 0 || !waitUntil(reaped, left);
  if (result.timedOut) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  pid_ = -1;
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

bool Process::readUntil(const std::function<bool(const ProcessResult&)>& done, double seconds) {
  return collect(done, deadlineIn(seconds));
}

namespace {
constexpr int64_t kRecheckMillis = 20;
}  // namespace

bool Process::collect(const std::function<bool(const ProcessResult&)>& done,
                      std::chrono::steady_clock::time_point deadline) {
  char buffer[65536];
  for (;;) {
    if (done && done(collected_)) return true;
    if (out_ < 0 && err_ < 0) return false;
    pollfd fds[2];
    int count = 0;
    if (out_ >= 0) fds[count++] = {out_, POLLIN, 0};
    if (err_ >= 0) fds[count++] = {err_, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // `done` may look at more than the output (a queue the child drains as
    // the test reads): it is asked again after a while without output too.
    const int64_t wait = done ? std::min<int64_t>(left.count(), kRecheckMillis) : left.count();
    if (poll(fds, count, static_cast<int>(wait)) <= 0) continue;
    for (int i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      std::string& target = fds[i].fd == out_ ? collected_.out : collected_.err;
      if (n > 0) {
        target.append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        (fds[i].fd == out_ ? out_ : err_) = -1;
      }
    }
  }
}

namespace {

// The mask of a "SigPnd:" or "ShdPnd:" line of a /proc status file, 0 when absent.
uint64_t pendingMask(const std::string& status, const std::string& field) {
  const size_t at = status.find("\n" + field);
  if (at == std::string::npos) return 0;
  return std::strtoull(status.c_str() + at + 1 + field.size(), nullptr, 16);
}

}  // namespace

bool Process::signalPending(int number) const {
  if (pid_ <= 0) return false;
  const uint64_t bit = uint64_t{1} << (number - 1);
  const std::string proc = "/proc/" + std::to_string(pid_);
  if (pendingMask(readFile(proc + "/status"), "ShdPnd:") & bit) return true;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(proc + "/task", error)) {
    if (pendingMask(readFile(task.path().string() + "/status"), "SigPnd:") & bit) return true;
  }
  return false;
}

bool Process::mainThreadJoining() const {
  if (pid_ <= 0) return false;
  // "number address operation value ..." while the thread is in a system call.
  const std::string path = "/proc/" + std::to_string(pid_) + "/syscall";
  const std::string text = readFile(path);
  if (text.empty()) {
    throw std::runtime_error("cannot read " + path +
                             ": this kernel does not show the test its child's system calls, so a wait for the child's "
                             "main thread to begin stopping cannot be made here");
  }
  std::istringstream call(text);
  long number = -1;
  std::string address, operation, value;
  if (!(call >> number >> address >> operation >> value) || number != SYS_futex) return false;
  const long waitedFor = std::strtol(value.c_str(), nullptr, 16);
  std::error_code error;
  return waitedFor != pid_ && waitedFor > 0 &&
         std::filesystem::exists("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(waitedFor), error);
}

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& directory, const std::string& input, double seconds) {
  Process process(program, arguments, directory);
  // The input goes in from a thread of its own while the output is
  // collected: a child that writes as it reads would otherwise block on a
  // full output pipe while the test blocks on its full input pipe.
  std::thread feeder([&process, &input] {
    process.write(input);
    process.closeInput();
  });
  ProcessResult result = process.wait(seconds);
  feeder.join();
  return result;
}

bool pipeIsFull(int readEnd) {
  int held = 0;
  const int capacity = ::fcntl(readEnd, F_GETPIPE_SZ);
  return capacity > 0 && ::ioctl(readEnd, FIONREAD, &held) == 0 && held > capacity - PIPE_BUF;
}

std::string readToEnd(int readEnd) {
  ::fcntl(readEnd, F_SETFL, ::fcntl(readEnd, F_GETFL) & ~O_NONBLOCK);
  std::string text;
  char buffer[65536];
  for (ssize_t got; (got = ::read(readEnd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(got));
  return text;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace nlx::testing
