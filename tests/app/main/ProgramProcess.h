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

}  // namespace maintest
