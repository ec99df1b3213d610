#include "runtime/process/StartProgram.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/close_range.h>

namespace dortex {

void CloseInheritedAtExec() noexcept {
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
  // An older kernel: one descriptor after the other.
  struct rlimit rl {};
  long last = ::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY ? long(rl.rlim_cur) : 65536;
  for (int fd = 3; fd < last; ++fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

void PrepareChildForExec() noexcept {
  // The starter's signal handling is not the program's.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) ::signal(s, SIG_DFL);
  CloseInheritedAtExec();
}

namespace {

// What the starting processes report through the pipe: the program's
// process id, or the error that kept it from starting.
struct Report {
  int failed;  // 0: value is the process id; 1: value is the error number
  int value;
};

void Send(int fd, int failed, int value) {
  const Report r{failed, value};
  const char* p = reinterpret_cast<const char*>(&r);
  size_t size = sizeof r;
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    size -= size_t(n);
  }
}

// One report; false at the end of the pipe.
bool Receive(int fd, Report& r) {
  char* p = reinterpret_cast<char*>(&r);
  size_t got = 0;
  while (got < sizeof r) {
    const ssize_t n = ::read(fd, p + got, sizeof r - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += size_t(n);
  }
  return true;
}

}  // namespace

bool StartDetachedProgram(const std::string& program, const std::vector<std::string>& args,
                          const std::string& folder, int* error, int* pid) {
  // Everything the child needs is made before the fork: after it, in a
  // program with threads, the child may not allocate.
  std::vector<std::string> argvText;
  argvText.reserve(args.size() + 1);
  argvText.push_back(program);
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);
  const char* dir = folder.empty() ? nullptr : folder.c_str();
  if (error) *error = 0;
  if (pid) *pid = -1;

  // The middle process reports the program's id; the program's own process
  // an exec that failed. The pipe closes at the exec.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    if (error) *error = errno;
    return false;
  }
  const pid_t middle = ::fork();
  if (middle < 0) {
    if (error) *error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return false;
  }
  if (middle == 0) {
    ::close(report[0]);
    ::setsid();
    const pid_t child = ::fork();
    if (child < 0) {
      Send(report[1], 1, errno);
      ::_exit(1);
    }
    if (child > 0) {
      Send(report[1], 0, int(child));
      ::_exit(0);  // the program is left to init
    }
    if (dir && ::chdir(dir) != 0) {
      Send(report[1], 1, errno);
      ::_exit(127);
    }
    PrepareChildForExec();
    ::execv(argv[0], argv.data());
    Send(report[1], 1, errno);
    ::_exit(127);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  bool started = false;
  int started_pid = -1;
  Report r{};
  while (Receive(report[0], r)) {
    if (r.failed) {
      if (error) *error = r.value;
      started = false;
      started_pid = -1;
      break;
    }
    started = true;
    started_pid = r.value;
  }
  ::close(report[0]);
  if (!started) {
    if (error && *error == 0) *error = ECHILD;
    return false;
  }
  if (pid) *pid = started_pid;
  return true;
}

}  // namespace dortex
