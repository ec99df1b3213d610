#include "sim/StreamPeer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace sim {

using Clock = std::chrono::steady_clock;

AnswerFn FixedAnswer(size_t requestSize, Reply reply) {
  return [requestSize, reply](Bytes& pending) -> std::optional<Reply> {
    if (pending.size() < requestSize) return std::nullopt;
    pending.erase(pending.begin(), pending.begin() + static_cast<long>(requestSize));
    return reply;
  };
}

AnswerFn EchoAnswer() {
  return [](Bytes& pending) -> std::optional<Reply> {
    if (pending.empty()) return std::nullopt;
    Reply r;
    r.bytes.swap(pending);
    return r;
  };
}

AnswerFn SilentAnswer() {
  return [](Bytes& pending) -> std::optional<Reply> {
    pending.clear();
    return std::nullopt;
  };
}

StreamPeer::StreamPeer() : wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

StreamPeer::~StreamPeer() {
  Stop();
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void StreamPeer::Start(int connFd, int listenFd) {
  connFd_ = connFd;
  listenFd_ = listenFd;
  connected_ = connFd >= 0;
  thread_ = std::thread([this] { Run(); });
}

void StreamPeer::Stop() {
  if (!thread_.joinable()) return;
  stop_ = true;
  Wake();
  thread_.join();
  CloseConn();
  if (listenFd_ >= 0) ::close(listenFd_);
  listenFd_ = -1;
}

void StreamPeer::Wake() {
  uint64_t one = 1;
  (void)!::write(wakeFd_, &one, sizeof one);
}

void StreamPeer::SetAnswer(AnswerFn answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  answer_ = std::move(answer);
}

void StreamPeer::SetBaud(int baud) { baud_ = baud; }

Bytes StreamPeer::Received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

void StreamPeer::ClearReceived() {
  std::lock_guard<std::mutex> lock(mutex_);
  received_.clear();
}

bool StreamPeer::WaitReceived(size_t n, int ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return received_.size() >= n; });
}

uint64_t StreamPeer::Taken() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return taken_;
}

bool StreamPeer::WaitHandled(uint64_t n, int ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return handled_ >= n; });
}

bool StreamPeer::WaitReplied(int n, int ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return paced_.replies >= n; });
}

void StreamPeer::Push(const Reply& reply) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pushes_.push_back(reply);
  }
  Wake();
}

void StreamPeer::Drop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    dropRequested_ = true;
  }
  Wake();
  // Wait until the thread closed the link.
  for (int i = 0; i < 10000 && connected_.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void StreamPeer::CloseConn() {
  if (connFd_ >= 0) ::close(connFd_);
  connFd_ = -1;
  connected_ = false;
}

void StreamPeer::SendReply(int fd, const Reply& r, Clock::time_point asked) {
  // Sleeps until a point in time, in slices short enough to notice a stop.
  auto sleepUntil = [this](Clock::time_point until) {
    while (!stop_.load()) {
      const auto now = Clock::now();
      if (now >= until) return;
      std::this_thread::sleep_until(std::min(until, now + std::chrono::milliseconds(50)));
    }
  };
  // The answer keeps to a schedule counted from the moment the request was
  // complete: its first byte starts after the silence, byte k (counted from
  // the start or the last pause) is on the far side ten bit times after it
  // started, at start + (k + 1) x 10 / baud, kept in nanoseconds so no
  // rounding adds up over a long answer. A thread woken late writes the
  // bytes that fell due at once, so that a loaded machine does not stretch
  // the line; how late the last byte still went is counted apart.
  auto start = asked + std::chrono::milliseconds(std::max(r.delayMs, 0));
  sleepUntil(start);
  const int baud = r.baud > 0 ? r.baud : baud_.load();
  const int64_t bitNs = baud > 0 ? 1'000'000'000LL * 10 : 0;
  auto due = start;
  int64_t sinceStart = 0;
  size_t i = 0;
  bool paused = false;
  while (i < r.bytes.size() && !stop_.load()) {
    size_t chunk = r.bytes.size() - i;
    if (r.pauseAfter > 0 && i < r.pauseAfter) chunk = std::min(chunk, r.pauseAfter - i);
    const bool unpaced = i < r.unpaced;
    if (unpaced) chunk = std::min(chunk, r.unpaced - i);
    if (baud > 0 && !unpaced) {
      // Every byte already due, at least one.
      const auto now = Clock::now();
      size_t dueBytes = 1;
      while (dueBytes < chunk && start + std::chrono::nanoseconds((sinceStart + static_cast<int64_t>(dueBytes) + 1) *
                                                                   bitNs / baud) <= now)
        ++dueBytes;
      chunk = dueBytes;
      due = start + std::chrono::nanoseconds((sinceStart + static_cast<int64_t>(chunk)) * bitNs / baud);
      sleepUntil(due);
    }
    ssize_t w = ::write(fd, r.bytes.data() + i, chunk);
    if (w < 0) {
      if (errno == EAGAIN || errno == EINTR) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      return;
    }
    i += static_cast<size_t>(w);
    if (unpaced) {
      // The paced bytes count from here.
      start = due = std::max(due, Clock::now());
      continue;
    }
    sinceStart += w;
    if (r.pauseAfter > 0 && i == r.pauseAfter && r.pauseMs > 0) {
      // The silence is never shorter than asked, even after a late byte.
      start = std::max(due, Clock::now()) + std::chrono::milliseconds(r.pauseMs);
      sleepUntil(start);
      paused = true;
      due = start;
      sinceStart = 0;
    }
  }
  const double late = std::chrono::duration<double>(Clock::now() - due).count();
  std::lock_guard<std::mutex> lock(mutex_);
  ++paced_.replies;
  paced_.turnaroundSeconds += r.delayMs / 1000.0;
  if (paused) paced_.pauseSeconds += r.pauseMs / 1000.0;
  if (late > 0) paced_.lateSeconds += late;
  if (i > 0) {
    paced_.lastByteAt = Clock::now();
    answered_ = true;
  }
  if (baud > 0) {
    paced_.bytes += static_cast<int64_t>(i);
    paced_.wireSeconds += static_cast<double>(i) * 10.0 / baud;
  }
  cv_.notify_all();
}

PacedTime StreamPeer::Paced() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return paced_;
}

void StreamPeer::Run() {
  // A byte falls due every 87 us at 115200 Bd: the default timer slack of
  // 50 us would make every answer's last byte late by about that much.
  ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
  uint8_t buf[4096];
  while (!stop_.load()) {
    pollfd p[3];
    int n = 0;
    p[n++] = {wakeFd_, POLLIN, 0};
    int listenAt = -1, connAt = -1;
    if (listenFd_ >= 0 && connFd_ < 0) {
      listenAt = n;
      p[n++] = {listenFd_, POLLIN, 0};
    }
    if (connFd_ >= 0) {
      connAt = n;
      p[n++] = {connFd_, POLLIN, 0};
    }
    int r = ::poll(p, n, 200);
    if (r < 0 && errno != EINTR) break;
    if (stop_.load()) break;
    if (p[0].revents & POLLIN) {
      uint64_t v;
      (void)!::read(wakeFd_, &v, sizeof v);
    }
    // Pushes and drops asked by the test; a push waits for a connection
    // (a TCP peer may not have accepted the caller's connection yet).
    std::deque<Reply> pushes;
    bool drop = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (connFd_ >= 0) pushes.swap(pushes_);
      drop = dropRequested_;
      dropRequested_ = false;
    }
    for (const Reply& reply : pushes) {
      if (connFd_ >= 0) SendReply(connFd_, reply, Clock::now());
      if (reply.dropLink) drop = true;
    }
    if (drop) {
      CloseConn();
      continue;
    }
    if (listenAt >= 0 && (p[listenAt].revents & POLLIN)) {
      int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        connFd_ = fd;
        connected_ = true;
        ++accepted_;
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.clear();
      }
      continue;
    }
    if (connAt < 0 || !(p[connAt].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    ssize_t got = ::read(connFd_, buf, sizeof buf);
    const auto asked = Clock::now();
    if (got <= 0) {
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      CloseConn();  // the other side closed
      continue;
    }
    std::vector<Reply> replies;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (paced_.firstRequestAt == Clock::time_point{}) {
        paced_.firstRequestAt = asked;
      } else if (answered_) {
        paced_.hostGapSeconds += std::chrono::duration<double>(asked - paced_.lastByteAt).count();
        ++paced_.hostGaps;
      }
      answered_ = false;
      received_.insert(received_.end(), buf, buf + got);
      taken_ += static_cast<uint64_t>(got);
      pending_.insert(pending_.end(), buf, buf + got);
      cv_.notify_all();
      while (answer_) {
        std::optional<Reply> reply = answer_(pending_);
        if (!reply) break;
        replies.push_back(std::move(*reply));
      }
    }
    auto from = asked;
    for (const Reply& reply : replies) {
      if (connFd_ < 0) break;
      SendReply(connFd_, reply, from);
      // A further answer to the same bytes follows the one before.
      from = Clock::now();
      if (reply.dropLink) CloseConn();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      handled_ = taken_;
    }
    cv_.notify_all();
  }
}

// ---- pseudo-terminal -----------------------------------------------------

PtyPeer::PtyPeer() {
  int master = -1;
  char name[256] = {};
  if (::openpty(&master, &slaveFd_, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
  slavePath_ = name;
  // The line stays raw until the port under test sets its own mode; the
  // peer keeps the slave open so the master stays up between opens.
  termios t{};
  ::tcgetattr(slaveFd_, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(slaveFd_, TCSANOW, &t);
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(slaveFd_, F_SETFD, FD_CLOEXEC);
  Start(master, -1);
}

bool PtyPeer::WaitUnread(size_t n, int ms) const {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    int unread = 0;
    if (::ioctl(slaveFd_, FIONREAD, &unread) == 0 && static_cast<size_t>(unread) >= n) return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

PtyPeer::~PtyPeer() {
  Stop();
  if (slaveFd_ >= 0) ::close(slaveFd_);
}

// ---- TCP -------------------------------------------------------------------

namespace {
int ListenLoopback(int* port, uint32_t address = INADDR_LOOPBACK) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(address);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    throw std::runtime_error("bind/listen failed");
  }
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}
}  // namespace

TcpPeer::TcpPeer() {
  int fd = ListenLoopback(&port_);
  Start(-1, fd);
}

TcpPeer::TcpPeer(const std::string& address) {
  in_addr a{};
  if (::inet_pton(AF_INET, address.c_str(), &a) != 1) throw std::runtime_error("bad address " + address);
  int fd = ListenLoopback(&port_, ntohl(a.s_addr));
  Start(-1, fd);
}

TcpPeer::~TcpPeer() { Stop(); }

int UnusedTcpPort() {
  int port = 0;
  int fd = ListenLoopback(&port);
  ::close(fd);
  return port;
}

}  // namespace sim
