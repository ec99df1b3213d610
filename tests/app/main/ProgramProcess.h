#pragma once

// The main program run as its own process by the tests.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace maintest {

// Starts the program with one argument, offscreen, with extra environment
// (an empty value drops the platform setting, for a test on an X server);
// its process id, or -1 when no process could be made.
// More arguments follow the first one.
inline pid_t StartProgram(const std::string& program, const std::string& argument,
                          const std::vector<std::pair<std::string, std::string>>& environment = {},
                          const std::string& platform = "offscreen", const std::vector<std::string>& more = {}) {
  std::vector<std::string> args{program, argument};
  args.insert(args.end(), more.begin(), more.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!platform.empty()) ::setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
    for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

// Puts the program file into a folder of its own (the program finds its
// libraries beside its own file): a hard link, or a copy across devices.
inline std::string PlaceProgram(const std::string& from, const std::string& folder) {
  const std::string to = folder + "/" + std::filesystem::path(from).filename().string();
  std::error_code ec;
  std::filesystem::create_hard_link(from, to, ec);
  if (ec) std::filesystem::copy_file(from, to);
  return to;
}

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
