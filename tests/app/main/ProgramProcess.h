#pragma once

// The main program run as its own process by the tests.

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

namespace maintest {

// The exit status of the process (128 + the signal when a signal ended it),
// or -1 when it is still running at the deadline.
inline int WaitExit(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1;
}

// Sends the end signal and waits for the process within the liveness bound
// (not a speed target); a process still running then is killed. The exit
// status, or -1 when it had to be killed.
inline int EndBySignal(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(10)) {
  ::kill(pid, SIGTERM);
  const int status = WaitExit(pid, limit);
  if (status < 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  return status;
}

}  // namespace maintest
