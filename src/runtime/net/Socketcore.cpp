/*
 * Drives sockets in two ways: by events and by blocking calls with time-outs. For events,
 * CollectEvents polls the descriptor and posts what is due to Window; PumpEvents then takes the
 * messages off and passes them through OnSocketMessage to the event functions. Read, write,
 * out-of-band and accept events are disarmed when posted, and the matching transfer call arms them
 * again. Of the blocking calls, Receive, Send and ConnectAddr poll the socket directly together
 * with the transfer cancel, while Accept, ReceiveFrom and SendTo wait for a message through
 * WaitForEvent. Failures leave a code in a per-thread variable, to be read in the calling thread.
 */
#include "runtime/net/Socketcore.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace dortex {

namespace {

// Bind, Listen and IOCtl leave the old value in place when they succeed, so it means something
// only after a failure. ConnectAddr is the exception: there it also tells two kinds of success
// apart.
thread_local int32_t tLastError = kSockOk;

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative time-out as a wait without end.
int Remaining(Clock::time_point deadline) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return ms < 0 ? 0 : static_cast<int>(ms);
}

// Waits until the socket is ready for the given events or the cancel event
// is set: 1 ready, 0 time-out, -1 cancelled, -2 failure of the wait.
int WaitReady(int fd, short events, int ms, const CancelEvent& cancel, short* revents = nullptr) {
  if (ms < 0) ms = 0;
  // The deadline is fixed once, so a poll restarted after a signal waits only for the time that is
  // left.
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    // poll ignores a negative descriptor. Pause passes -1 and so gets a plain sleep that the
    // cancel event can end.
    pollfd p[2] = {{fd, events, 0}, {cancel.fd(), POLLIN, 0}};
    int r = ::poll(p, cancel.Valid() ? 2 : 1, Remaining(deadline));
    if (r < 0) {
      if (errno == EINTR) continue;
      return -2;
    }
    // The cancel is looked at before the socket, so it wins when both are ready.
    if (cancel.Valid() && (p[1].revents & POLLIN)) return -1;
    if (revents) *revents = p[0].revents;
    // Error and hang-up states also count as ready; the caller's next call on the socket brings
    // out the actual error.
    return r > 0 ? 1 : 0;
  }
}

}  // namespace

const char* SocketErrorText(int32_t error) {
  switch (error) {
    case kSockOk: return "Нет ошибки";
    case kSockWouldBlock: return "Нет данных";
    case kSockInvalid: return "Неправильный параметр";
    case kSockInProgress: return "Операция уже выполняется";
    case kSockTimedOut: return "Истек таймаут";
    case kSockNetDown: return "Соединение закрыто";
    case kSockInterrupted: return "Операция прервана";
    case kSockRefused: return "Соединение отвергнуто";
    case kSockUnreachable: return "Адрес недоступен";
    case kSockClosed: return "Соединение закрыто удаленной стороной";
    case kSockNotOpen: return "Нет сокета";
    default: return "Ошибка SOCKET";
  }
}

int32_t SocketLastError() { return tLastError; }

// A dotted address is tried first and needs no lookup. The output is written only on success, and
// the thread's socket error is left to the caller to set.
bool ResolveIPv4(const std::string& host, int port, sockaddr_in* out) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (host.empty()) return false;
  if (::inet_aton(host.c_str(), &a.sin_addr) == 0) {
    addrinfo hints{};
    // Asking for IPv4 results only is what makes the cast to sockaddr_in below correct.
    hints.ai_family = AF_INET;
    addrinfo* res = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return false;
    a.sin_addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
    ::freeaddrinfo(res);
  }
  *out = a;
  return true;
}
void SetSocketLastError(int32_t error) { tLastError = error; }

int32_t SocketErrorFromErrno(int e) {
  switch (e) {
    case 0: return kSockOk;
    // A connect under way (EINPROGRESS) and a transfer that would block (EAGAIN) share one code;
    // both versions of ConnectAddr rely on this to recognise a pending connection.
    case EAGAIN:
    case EINPROGRESS: return kSockWouldBlock;
    case EINVAL:
    case EAFNOSUPPORT:
    case EFAULT: return kSockInvalid;
    case ETIMEDOUT: return kSockTimedOut;
    case ECONNREFUSED: return kSockRefused;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN: return kSockUnreachable;
    case ECONNRESET:
    case EPIPE:
    case ESHUTDOWN: return kSockClosed;
    case EINTR: return kSockInterrupted;
    case EBADF:
    case ENOTSOCK: return kSockNotOpen;
    case EALREADY: return kSockInProgress;
    default: return kSockSystem;
  }
}

namespace {
void SetFromErrno() { tLastError = SocketErrorFromErrno(errno); }

// Reading SO_ERROR also clears it, so a second call no longer finds the same error. Whoever calls
// this must pass the result on or act on it.
int32_t PendingError(int fd) {
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return SocketErrorFromErrno(errno);
  return SocketErrorFromErrno(err);
}
}  // namespace

// ---- TAsyncSocket ---------------------------------------------------------

TAsyncSocket::TAsyncSocket() : owner_(std::this_thread::get_id()) {}

// For a TSyncSocket the derived destructor has already closed the descriptor, so the Handle test
// skips the close here.
TAsyncSocket::~TAsyncSocket() {
  AsyncSelect(0);
  Window.Close();
  if (Handle != -1) TAsyncSocket::Close();
}

// Close calls this, so handlers must be assigned again before the object is used for another
// connection. The same holds after a failed CreateWithEvents, which closes the socket.
void TAsyncSocket::ClearHandlers() {
  OnAccept = nullptr;
  OnClose = nullptr;
  OnConnect = nullptr;
  OnOutOfBand = nullptr;
  OnReceive = nullptr;
  OnSend = nullptr;
}

bool TAsyncSocket::Socket(int type, int protocol, int family) {
  if (Handle != -1) {
    tLastError = kSockInProgress;
    return false;
  }
  int fd = ::socket(family, type | SOCK_CLOEXEC, protocol);
  if (fd < 0) {
    SetFromErrno();
    return false;
  }
  Handle = fd;
  listening_ = connecting_ = closeSent_ = writeArmed_ = false;
  // Read, accept and out-of-band events start armed, as no call has to come before the first one.
  // Write starts disarmed: the first FD_WRITE comes with the finished connect, later ones after a
  // send that would have blocked.
  readArmed_ = acceptArmed_ = oobArmed_ = true;
  tLastError = kSockOk;
  return true;
}

bool TAsyncSocket::CreateWithEvents(int port, const std::string& address, int32_t eventMask, int type,
                                    int protocol) {
  if (!Socket(type, protocol, AF_INET)) return false;
  int on = 1;
  // Socket alone leaves the descriptor blocking; FIONBIO is what makes it non-blocking here.
  if (IOCtl(FIONBIO, &on) && Bind(port, address) && AsyncSelect(eventMask)) return true;
  // The cause is kept across Close, which is virtual and may change the thread's error.
  int32_t e = tLastError;
  Close();
  tLastError = e;
  return false;
}

bool TAsyncSocket::Create(int port, const std::string& address, int type, int protocol) {
  return CreateWithEvents(port, address, FD_ALL_EVENTS, type, protocol);
}

// Only stores the mask; the next CollectEvents uses it. Zero stops new events, but messages
// already in Window stay there.
bool TAsyncSocket::AsyncSelect(int32_t eventMask) {
  if (Handle == -1) {
    tLastError = kSockNotOpen;
    return false;
  }
  eventMask_ = eventMask;
  return true;
}

bool TAsyncSocket::Bind(int port, const std::string& address) {
  if (Handle == -1) {
    tLastError = kSockNotOpen;
    return false;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (address.empty()) {
    a.sin_addr.s_addr = htonl(INADDR_ANY);
  } else if (::inet_aton(address.c_str(), &a.sin_addr) == 0) {
    tLastError = kSockInvalid;
    return false;
  }
  if (::bind(Handle, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    SetFromErrno();
    return false;
  }
  return true;
}

bool TAsyncSocket::Listen(int backlog) {
  if (Handle == -1) {
    tLastError = kSockNotOpen;
    return false;
  }
  if (::listen(Handle, backlog) != 0) {
    SetFromErrno();
    return false;
  }
  // From here on a readable socket means FD_ACCEPT instead of FD_READ, and CollectEvents no longer
  // watches for a close.
  listening_ = true;
  return true;
}

bool TAsyncSocket::IOCtl(unsigned long command, void* argument) {
  if (Handle == -1) {
    tLastError = kSockNotOpen;
    return false;
  }
  if (::ioctl(Handle, command, argument) != 0) {
    SetFromErrno();
    return false;
  }
  return true;
}

bool TAsyncSocket::Connect(const std::string& host, int port) {
  if (Handle == -1) {
    tLastError = kSockNotOpen;
    return false;
  }
  if (host.empty()) {
    tLastError = kSockInvalid;
    return false;
  }
  sockaddr_in a{};
  if (!ResolveIPv4(host, port, &a)) {
    tLastError = kSockInvalid;
    return false;
  }
  // This call is virtual: a plain TAsyncSocket can return with the connection still pending, a
  // TSyncSocket waits for its outcome.
  return ConnectAddr(reinterpret_cast<sockaddr*>(&a), sizeof a);
}

// Zero stands for no data, no open socket and a failed query alike.
int32_t TAsyncSocket::BytesWaiting() {
  int n = 0;
  if (Handle == -1 || ::ioctl(Handle, FIONREAD, &n) != 0) return 0;
  return n < 0 ? 0 : n;
}

// After a bind to port 0 this tells which port the system chose.
int TAsyncSocket::LocalPort() const {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (Handle == -1 || ::getsockname(Handle, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

bool TAsyncSocket::Accept(TAsyncSocket& target, sockaddr* address, socklen_t* length) {
  // The target must have no open socket, or its descriptor would be overwritten and never closed.
  if (Handle == -1 || target.Handle != -1) {
    tLastError = Handle == -1 ? kSockNotOpen : kSockInvalid;
    return false;
  }
  // Armed even if the accept below fails, so that the next connection is reported.
  acceptArmed_ = true;
  int fd = ::accept4(Handle, address, length, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) {
    SetFromErrno();
    target.Handle = -1;
    return false;
  }
  target.Handle = fd;
  // The target takes over the listener's event mask, but its owning thread stays the one that
  // constructed it.
  target.eventMask_ = eventMask_;
  target.listening_ = target.connecting_ = target.closeSent_ = target.writeArmed_ = false;
  target.readArmed_ = target.acceptArmed_ = target.oobArmed_ = true;
  tLastError = kSockOk;
  return true;
}

void TAsyncSocket::Close() {
  if (Handle != -1) {
    ::close(Handle);
    Handle = -1;
  }
  listening_ = connecting_ = false;
  ClearHandlers();
}

int32_t TAsyncSocket::Receive(void* buffer, int32_t n, int flags) {
  if (Handle == -1) {
    tLastError = kSockNotOpen;
    return -1;
  }
  // Armed before the read, so the owning thread can report data that remains or arrives later. If
  // this call takes the reported data, OnSocketMessage finds no bytes and drops the message.
  readArmed_ = true;
  oobArmed_ = true;
  // A negative count becomes 0, since the cast to size_t would turn it into a huge length.
  ssize_t r = ::recv(Handle, buffer, static_cast<size_t>(n < 0 ? 0 : n), flags);
  if (r < 0) {
    SetFromErrno();
    return -1;
  }
  tLastError = kSockOk;
  return static_cast<int32_t>(r);
}

int32_t TAsyncSocket::Send(const void* data, int32_t n, int flags) {
  if (Handle == -1) {
    tLastError = kSockNotOpen;
    return -1;
  }
  // MSG_NOSIGNAL turns a write to a broken connection into EPIPE, reported as kSockClosed, where
  // SIGPIPE would by default end the process.
  ssize_t r = ::send(Handle, data, static_cast<size_t>(n < 0 ? 0 : n), flags | MSG_NOSIGNAL);
  if (r < 0) {
    SetFromErrno();
    // Write events are armed only after a send that would block. A socket is writable nearly all
    // the time, so a standing watch would keep waking the poll.
    if (tLastError == kSockWouldBlock) writeArmed_ = true;
    return -1;
  }
  tLastError = kSockOk;
  return static_cast<int32_t>(r);
}

int32_t TAsyncSocket::ReceiveFrom(void* buffer, int32_t n, sockaddr* address, socklen_t* length, int flags) {
  if (Handle == -1) {
    tLastError = kSockNotOpen;
    return -1;
  }
  readArmed_ = true;
  ssize_t r = ::recvfrom(Handle, buffer, static_cast<size_t>(n < 0 ? 0 : n), flags, address, length);
  if (r < 0) {
    SetFromErrno();
    return -1;
  }
  tLastError = kSockOk;
  return static_cast<int32_t>(r);
}

int32_t TAsyncSocket::SendTo(const void* data, int32_t n, const sockaddr* address, socklen_t length, int flags) {
  if (Handle == -1) {
    tLastError = kSockNotOpen;
    return -1;
  }
  ssize_t r = ::sendto(Handle, data, static_cast<size_t>(n < 0 ? 0 : n), flags | MSG_NOSIGNAL, address, length);
  if (r < 0) {
    SetFromErrno();
    if (tLastError == kSockWouldBlock) writeArmed_ = true;
    return -1;
  }
  tLastError = kSockOk;
  return static_cast<int32_t>(r);
}

// True means connected or still connecting; the last error is kSockOk in the first case and
// kSockWouldBlock in the second.
bool TAsyncSocket::ConnectAddr(const sockaddr* address, socklen_t length) {
  if (Handle == -1) {
    tLastError = kSockNotOpen;
    return false;
  }
  closeSent_ = false;
  if (::connect(Handle, address, length) == 0) {
    connecting_ = true;  // the connect event is still reported
    tLastError = kSockOk;
    return true;
  }
  SetFromErrno();
  if (tLastError == kSockWouldBlock) {
    connecting_ = true;
    return true;
  }
  return false;
}

void TAsyncSocket::DoAccept(int32_t error) {
  if (OnAccept) OnAccept(this, error);
}
void TAsyncSocket::DoClose(int32_t error) {
  if (OnClose) OnClose(this, error);
}
void TAsyncSocket::DoConnect(int32_t error) {
  if (OnConnect) OnConnect(this, error);
}
void TAsyncSocket::DoOutOfBandData(int32_t error) {
  if (OnOutOfBand) OnOutOfBand(this, error);
}
void TAsyncSocket::DoReceive(int32_t error) {
  if (OnReceive) OnReceive(this, error);
}
void TAsyncSocket::DoSend(int32_t error) {
  if (OnSend) OnSend(this, error);
}

void TAsyncSocket::CollectEvents(int ms, int extraFd) {
  // Both slots may be empty (-1). The poll then simply lasts ms, or until extraFd becomes
  // readable.
  pollfd p[2] = {{-1, 0, 0}, {extraFd, POLLIN, 0}};
  const int32_t mask = eventMask_;
  if (Handle != -1 && mask != 0) {
    short want = 0;
    // The end of a connect, good or bad, shows as writable, so nothing else is watched until then.
    if (connecting_) {
      want |= POLLOUT;
    } else {
      if ((mask & FD_READ) && readArmed_ && !listening_) want |= POLLIN;
      if ((mask & FD_ACCEPT) && acceptArmed_ && listening_) want |= POLLIN;
      if ((mask & FD_OOB) && oobArmed_) want |= POLLPRI;
      if ((mask & FD_WRITE) && writeArmed_) want |= POLLOUT;
      if ((mask & FD_CLOSE) && !listening_) want |= POLLRDHUP;
    }
    // After the close was reported, hang-up and error states are not
    // reported again.
    if (want != 0 || !closeSent_) p[0] = {Handle, want, 0};
    // poll reports hang-up and error even when not asked to, so a closed socket would end every
    // poll at once. Example: with mask 33 (FD_READ and FD_CLOSE) and reading disarmed, only
    // POLLRDHUP was wanted; clearing it leaves 0 and the slot is switched off.
    if (closeSent_) p[0].events &= ~POLLRDHUP;
    if (closeSent_ && p[0].events == 0) p[0].fd = -1;
  }
  int r;
  do {
    r = ::poll(p, 2, ms);
  } while (r < 0 && errno == EINTR);
  // A wake through extraFd posts nothing by itself; WaitForEvent checks its own flag afterwards.
  if (r <= 0 || p[0].fd < 0) return;
  const short re = p[0].revents;
  const uintptr_t s = static_cast<uintptr_t>(Handle);
  if (connecting_) {
    if (re & (POLLOUT | POLLERR | POLLHUP)) {
      int32_t err = PendingError(Handle);
      connecting_ = false;
      if (mask & FD_CONNECT) Window.Post(kSocketMessage, s, MakeSocketEvent(FD_CONNECT, err));
      // The first FD_WRITE follows FD_CONNECT in the queue and says that sending can begin.
      if (err == kSockOk && (mask & FD_WRITE)) Window.Post(kSocketMessage, s, MakeSocketEvent(FD_WRITE, 0));
    }
    return;
  }
  if ((re & POLLIN) && listening_) {
    acceptArmed_ = false;
    Window.Post(kSocketMessage, s, MakeSocketEvent(FD_ACCEPT, 0));
  } else if ((re & POLLIN) && readArmed_ && BytesWaiting() > 0) {
    // Reached only when bytes are waiting. The end of a stream also makes the socket readable, but
    // without bytes, and is left to FD_CLOSE.
    readArmed_ = false;
    Window.Post(kSocketMessage, s, MakeSocketEvent(FD_READ, 0));
  }
  if (re & POLLPRI) {
    oobArmed_ = false;
    Window.Post(kSocketMessage, s, MakeSocketEvent(FD_OOB, 0));
  }
  if ((re & POLLOUT) && writeArmed_) {
    writeArmed_ = false;
    Window.Post(kSocketMessage, s, MakeSocketEvent(FD_WRITE, 0));
  }
  // Posted last, so data found in the same pass is reported before the close. closeSent_ keeps it
  // to one report per connection.
  if (!closeSent_ && !listening_ && (mask & FD_CLOSE) && (re & (POLLRDHUP | POLLHUP | POLLERR))) {
    closeSent_ = true;
    Window.Post(kSocketMessage, s, MakeSocketEvent(FD_CLOSE, PendingError(Handle)));
  }
}

// Waits in CollectEvents first, then empties the queue, including messages posted while handlers
// run. The count includes messages that OnSocketMessage ignores.
int TAsyncSocket::PumpEvents(int ms) {
  if (!InOwnerThread()) return -1;
  CollectEvents(ms);
  int dispatched = 0;
  Message m;
  while (Window.Peek(m)) {
    OnSocketMessage(m);
    ++dispatched;
  }
  return dispatched;
}

void TAsyncSocket::OnSocketMessage(const Message& m) {
  if (m.msg != kSocketMessage) return;
  if (m.wparam == 0 && m.lparam == 0) return;
  const int32_t event = static_cast<int32_t>(m.lparam & 0xFFFF);
  // Undoes MakeSocketEvent. A refused connect is posted as (7 << 16) | 16 = 458768, which gives
  // event 16 (FD_CONNECT) and error 7 (kSockRefused).
  int32_t error = static_cast<int32_t>((static_cast<uintptr_t>(m.lparam) >> 16) & 0xFFFF);
  switch (event) {
    case FD_READ: {
      // The bytes may have been read since the message was posted, so they are counted again and
      // DoReceive runs only if some are left.
      int n = 0;
      if (Handle == -1 || ::ioctl(Handle, FIONREAD, &n) != 0) error = Handle == -1 ? kSockNotOpen : SocketErrorFromErrno(errno);
      if (n > 0 && error == 0) DoReceive(0);
      break;
    }
    case FD_WRITE: DoSend(error); break;
    case FD_OOB: DoOutOfBandData(error); break;
    case FD_ACCEPT: DoAccept(error); break;
    case FD_CONNECT: DoConnect(error); break;
    case FD_CLOSE: DoClose(error); break;
    default: break;
  }
}

// ---- TSyncSocket ----------------------------------------------------------

TSyncSocket::TSyncSocket(int32_t firstByteTimeout, int32_t interByteTimeout)
    : FirstByteTimeout(firstByteTimeout), InterByteTimeout(interByteTimeout) {}

TSyncSocket::~TSyncSocket() { TSyncSocket::Close(); }

// True means the caller must give up: a WaitForEvent is running. The blocking calls ask this
// first, so a transfer from another thread is refused during such a wait.
bool TSyncSocket::WaitRunning() {
  if (WaitFlag.load() != nullptr) {
    tLastError = kSockInProgress;
    return true;
  }
  return false;
}

void TSyncSocket::CancelWait() {
  // The exchange lets only one caller obtain the flag. It is cleared before wake_ is set, so the
  // woken loop already sees the cancel. Receive and Send are not affected; they watch cancel_.
  std::atomic<bool>* flag = WaitFlag.exchange(nullptr);
  if (flag) {
    flag->store(false);
    wake_.Set();
  }
}

// Takes messages off Window itself instead of dispatching them, so no handler runs during the
// wait. The awaited event must be in the event mask, or CollectEvents does not post it.
bool TSyncSocket::WaitForEvent(int32_t event, int32_t ms) {
  if (!InOwnerThread()) {
    tLastError = kSockInvalid;
    return false;
  }
  if (WaitRunning()) return false;
  std::atomic<bool> flag{true};
  // Must come before the flag is published; afterwards it could erase the wake-up of a cancel that
  // has just arrived.
  wake_.Reset();
  WaitFlag.store(&flag);
  ++waiting_;
  enum { kRunning, kTimer, kClosed, kAwaited } outcome = kRunning;
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms > 0 ? ms : 0);
  while (flag.load() && outcome == kRunning) {
    Message m;
    if (Window.Peek(m)) {
      // Messages carrying another descriptor, such as one this object had before, do not count.
      if (m.msg != kSocketMessage || m.wparam != static_cast<uintptr_t>(Handle)) continue;
      const int32_t ev = static_cast<int32_t>(m.lparam & 0xFFFF);
      if (ev == FD_CLOSE) {
        outcome = kClosed;
      } else if (ev == event) {
        if (ev == FD_CONNECT) LastConnectError = static_cast<int32_t>((static_cast<uintptr_t>(m.lparam) >> 16) & 0xFFFF);
        outcome = kAwaited;
      }
      continue;
    }
    // Here ms of 0 or less means no limit, unlike in WaitReady, where it means a single look. A
    // FirstByteTimeout of 0 therefore makes Accept wait without end but Receive return at once.
    if (ms > 0 && Clock::now() >= deadline) {
      outcome = kTimer;
      break;
    }
    CollectEvents(ms > 0 ? Remaining(deadline) : -1, wake_.fd());
  }
  const bool cancelled = !flag.load();
  --waiting_;
  // A cancel wins over an outcome reached at the same time. WaitFlag is already null then, as
  // CancelWait took it.
  if (cancelled) {
    tLastError = kSockInterrupted;
    return false;
  }
  WaitFlag.store(nullptr);
  switch (outcome) {
    case kAwaited: return true;
    case kClosed:
      tLastError = kSockNetDown;
      // The close still reaches the event functions later.
      Window.Post(kSocketMessage, static_cast<uintptr_t>(Handle), MakeSocketEvent(FD_CLOSE, kSockNetDown));
      return false;
    default: tLastError = kSockTimedOut; return false;
  }
}

bool TSyncSocket::Accept(TAsyncSocket& target, sockaddr* address, socklen_t* length) {
  if (WaitRunning()) return false;
  // Tries first and waits only when nothing is pending. The listener must be non-blocking, as
  // CreateWithEvents makes it; otherwise accept4 itself would block, outside the time-out.
  while (!TAsyncSocket::Accept(target, address, length)) {
    if (tLastError != kSockWouldBlock) return false;
    if (!WaitForEvent(FD_ACCEPT, FirstByteTimeout)) return false;
  }
  return true;
}

int32_t TSyncSocket::ReceiveFrom(void* buffer, int32_t n, sockaddr* address, socklen_t* length, int flags) {
  if (WaitRunning()) return -1;
  for (;;) {
    // The attempt that finds nothing also arms the read event, which the wait below depends on.
    int32_t r = TAsyncSocket::ReceiveFrom(buffer, n, address, length, flags | MSG_DONTWAIT);
    if (r >= 0 || tLastError != kSockWouldBlock) return r;
    if (!WaitForEvent(FD_READ, FirstByteTimeout)) return -1;
  }
}

int32_t TSyncSocket::SendTo(const void* data, int32_t n, const sockaddr* address, socklen_t length, int flags) {
  if (WaitRunning()) return -1;
  for (;;) {
    // A send that would block arms the write event; without that the wait below would not watch
    // for POLLOUT.
    int32_t r = TAsyncSocket::SendTo(data, n, address, length, flags | MSG_DONTWAIT);
    if (r >= 0 || tLastError != kSockWouldBlock) return r;
    if (!WaitForEvent(FD_WRITE, FirstByteTimeout)) return -1;
  }
}

void TSyncSocket::Close() {
  if (Handle == -1) return;
  // New events are stopped first, then a running wait is ended, and only then is the descriptor
  // closed.
  AsyncSelect(0);
  CancelWait();
  // A wait in the owning thread must leave the descriptor before it closes.
  if (!InOwnerThread()) {
    // Gives the wait up to 2000 sleeps of 1 ms, about two seconds. In the owning thread this is
    // skipped, since that thread would be waiting for itself.
    for (int i = 0; i < 2000 && waiting_.load() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  TAsyncSocket::Close();
}

// Collects up to n bytes and returns what it has when a wait runs out, with the last error telling
// why it is short. Asked for 10 bytes, with 4 arriving and then silence for InterByteTimeout, it
// returns 4 with kSockWouldBlock. It returns -1 only if nothing was read.
int32_t TSyncSocket::Receive(void* buffer, int32_t n, int flags) {
  if (WaitRunning()) return -1;
  if (Handle == -1) {
    tLastError = kSockNotOpen;
    return -1;
  }
  auto* out = static_cast<uint8_t*>(buffer);
  int32_t got = 0;
  int32_t wait = FirstByteTimeout;
  while (got < n) {
    int w = WaitReady(Handle, POLLIN, wait, cancel_);
    if (w == -1) {
      tLastError = kSockInterrupted;
      return got > 0 ? got : -1;
    }
    if (w == 0) {
      tLastError = kSockWouldBlock;  // the time-out
      return got > 0 ? got : -1;
    }
    int32_t r = TAsyncSocket::Receive(out + got, n - got, flags | MSG_DONTWAIT);
    if (r < 0) {
      // Only after a successful wait is the read tried again. After a failed one (-2) this could
      // spin, so the call ends instead.
      if (tLastError == kSockWouldBlock && w == 1) continue;  // a wake-up without data
      return got > 0 ? got : -1;
    }
    if (r == 0) {
      // The peer closed the connection: nothing more will come.
      tLastError = kSockClosed;
      return got > 0 ? got : -1;
    }
    got += r;
    wait = InterByteTimeout;
    // An inter-byte time-out of 0 means: return the first piece, however short.
    if (InterByteTimeout == 0) return got;
  }
  return got;
}

// Returns n or -1, never a partial count. After -1 some bytes may already have gone out, so the
// caller cannot tell where to resume.
int32_t TSyncSocket::Send(const void* data, int32_t n, int flags) {
  if (WaitRunning()) return -1;
  if (Handle == -1) {
    tLastError = kSockNotOpen;
    return -1;
  }
  const auto* in = static_cast<const uint8_t*>(data);
  int32_t left = n;
  int idle = 0;
  while (left > 0) {
    int w = WaitReady(Handle, POLLOUT, FirstByteTimeout, cancel_);
    if (w == -1) {
      tLastError = kSockInterrupted;
      return -1;
    }
    int32_t sent = 0;
    if (w != 0) {
      sent = TAsyncSocket::Send(in + (n - left), left, flags | MSG_DONTWAIT);
      if (sent < 0) {
        if (tLastError != kSockWouldBlock) return -1;
        sent = 0;
      }
    }
    if (sent == 0) {
      // Counts rounds in a row without progress. With FirstByteTimeout at 1000, a peer that takes
      // nothing ends the send after about 3 seconds; any byte accepted starts the count again.
      if (++idle >= kSendAttempts) {
        tLastError = kSockTimedOut;
        return -1;
      }
      continue;
    }
    idle = 0;
    left -= sent;
  }
  tLastError = kSockOk;
  return n;
}

bool TSyncSocket::Pause(int32_t ms) { return WaitReady(-1, 0, ms, cancel_) != -1; }

bool TSyncSocket::ConnectAddr(const sockaddr* address, socklen_t length) {
  if (WaitRunning()) return false;
  LastConnectError = -1;
  if (!TAsyncSocket::ConnectAddr(address, length)) return false;
  // The connection was made at once, so there is nothing to wait for.
  if (tLastError != kSockWouldBlock) return true;
  const int32_t wait = FirstByteTimeout;
  const auto deadline = Clock::now() + std::chrono::milliseconds(wait > 0 ? wait : 0);
  int w = WaitReady(Handle, POLLOUT, wait, cancel_);
  if (w == -1) {
    tLastError = kSockInterrupted;
    return false;
  }
  // Writable (or a wait that failed) counts as connected, but writable is
  // also how a refused or unreachable peer shows here: the socket's pending
  // error tells. Such a connection is not made; it ends as one that never
  // came up, when the time-out has passed.
  if (w != 0 && PendingError(Handle) == kSockOk) {
    tLastError = kSockOk;
    return true;
  }
  // With a time-out of 5000 ms and a refusal after 20 ms, this sleeps for the other 4980 and then
  // reports kSockTimedOut, not kSockRefused. The cancel still ends it early.
  if (w != 0 && !Pause(Remaining(deadline))) {
    tLastError = kSockInterrupted;
    return false;
  }
  tLastError = kSockTimedOut;
  return false;
}

}  // namespace dortex
