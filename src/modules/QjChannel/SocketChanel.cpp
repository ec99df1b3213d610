#include "modules/QjChannel/SocketChanel.h"

#include <poll.h>

#include <cstring>

namespace dortex::qj {

// ---- LoopSocket ------------------------------------------------------------------

LoopSocket::LoopSocket(ChannelLoop& loop) : loop_(loop) {}

LoopSocket::~LoopSocket() {
  if (watch_) loop_.Unwatch(watch_);
}

void LoopSocket::Serve() {
  if (watch_) loop_.Unwatch(watch_);
  watch_ = loop_.Watch(
      Handle, [this] { return Wanted(); },
      [this](short) {
        // The runtime's own look at the socket turns what came into events.
        CollectEvents(0);
        Message m;
        while (Window.Peek(m)) OnSocketMessage(m);
      });
}

short LoopSocket::Wanted() const {
  if (Handle == -1 || eventMask_ == 0) return 0;
  if (connecting_) return POLLOUT;
  short want = 0;
  if ((eventMask_ & FD_READ) && readArmed_) want |= POLLIN;
  if ((eventMask_ & FD_WRITE) && writeArmed_) want |= POLLOUT;
  if ((eventMask_ & FD_CLOSE) && !closeSent_) want |= POLLRDHUP;
  return want;
}

int32_t LoopSocket::SendAll(const void* data, int32_t n, const sockaddr* to, socklen_t toLength, int waitMs) {
  const auto* p = static_cast<const uint8_t*>(data);
  int32_t done = 0;
  while (done < n) {
    const int32_t r = to ? TAsyncSocket::SendTo(p + done, n - done, to, toLength, MSG_DONTWAIT)
                         : TAsyncSocket::Send(p + done, n - done, MSG_DONTWAIT);
    if (r > 0) {
      done += r;
      continue;
    }
    if (r < 0 && SocketLastError() != kSockWouldBlock) return -1;
    pollfd pf{Handle, POLLOUT, 0};
    const int w = ::poll(&pf, 1, waitMs);
    if (w <= 0) {
      SetSocketLastError(w == 0 ? kSockTimedOut : kSockSystem);
      return -1;
    }
  }
  SetSocketLastError(kSockOk);
  return done;
}

// ---- shared ----------------------------------------------------------------------

TSocketAsyncChanel::~TSocketAsyncChanel() { ReleaseSocket(); }

void TSocketAsyncChanel::ReleaseSocket() {
  if (!socket_) return;
  socket_->Close();  // drops its handlers too
  // A handler of the socket may be on the stack: the object goes at the
  // loop's top.
  Loop().DeleteLater(std::move(socket_));
}

void TSocketAsyncChanel::Close() {
  ReleaseSocket();
  SetState(0);
}

int32_t TSocketAsyncChanel::InQueueCount() { return socket_ ? socket_->BytesWaiting() : 0; }

void TSocketAsyncChanel::OnReceive() {
  if (OnRecvDataEvent) OnRecvDataEvent();
}

int32_t TSocketAsyncChanel::BeginOpen() {
  if (State() != 0) return -2;
  if (socket_) {
    Close();
    return -3;
  }
  socket_ = std::make_unique<LoopSocket>(Loop());
  socket_->OnReceive = [this](TAsyncSocket*, int32_t) { OnReceive(); };
  return 0;
}

bool TSocketAsyncChanel::CreateSocket(int32_t events, int type, int protocol) {
  if (!socket_->CreateWithEvents(0, "0", events, type, protocol)) {
    WriteConsole(SocketErrorLine());
    return false;
  }
  socket_->Serve();
  return true;
}

bool TSocketAsyncChanel::SendBytes(const uint8_t* data, int32_t length, const sockaddr_in* to) {
  if (!socket_) return false;
  if (socket_->SendAll(data, length, reinterpret_cast<const sockaddr*>(to), to ? sizeof *to : 0, kSocketSendWaitMs) <
      0) {
    WriteConsole(SocketErrorLine());
    return false;
  }
  ShowTraffic(false, true);
  return true;
}

// ---- TCP -----------------------------------------------------------------------

TTCPAsyncChanel::~TTCPAsyncChanel() { CloseSilently(); }

int32_t TTCPAsyncChanel::Open(const std::string& address, int32_t port) {
  if (const int32_t r = BeginOpen(); r != 0) return r;
  socket_->OnConnect = [this](TAsyncSocket*, int32_t error) { OnConnect(error); };
  socket_->OnClose = [this](TAsyncSocket*, int32_t) { OnDisconnect(); };
  if (!CreateSocket(FD_CLOSE | FD_CONNECT | FD_READ, SOCK_STREAM, IPPROTO_TCP)) return -1;
  if (!socket_->Connect(address, port)) {
    WriteConsole(SocketErrorLine());
    return -1;
  }
  SetState(1);
  return 1;
}

// The handlers only call members: the socket (and these handlers) may be
// released while they run.
void TTCPAsyncChanel::OnConnect(int32_t error) {
  if (error == 0) {
    SetState(2);
    return;
  }
  WriteConsole(SocketErrorLine(error));
  Close();
}

void TTCPAsyncChanel::OnDisconnect() {
  // The peer is gone: the socket goes with it.
  Close();
}

bool TTCPAsyncChanel::Write(const uint8_t* data, int32_t length) { return SendBytes(data, length, nullptr); }

int32_t TTCPAsyncChanel::Read(uint8_t* buffer, int32_t size) {
  if (!socket_) return 0;
  const int32_t r = socket_->Receive(buffer, size, MSG_DONTWAIT);
  if (r < 0) {
    WriteConsole(SocketErrorLine());
    return 0;
  }
  if (r > 0) ShowTraffic(true, false);
  return r;
}

// ---- UDP -----------------------------------------------------------------------

TUDPAsyncChanel::~TUDPAsyncChanel() { CloseSilently(); }

int32_t TUDPAsyncChanel::Open(const std::string& address, int32_t port) {
  if (State() != 0) return -2;
  // No address would mean a broadcast to every adapter of the network:
  // refused. A number beyond 16 bits would be cut and the datagrams would go
  // to another port; port 0 fails at each write.
  if (address.empty()) {
    WriteConsole("Не указан адрес адаптера");
    return -1;
  }
  if (port < 0 || port > 65535) {
    WriteConsole("Неверный номер порта " + std::to_string(port));
    return -1;
  }
  if (const int32_t r = BeginOpen(); r != 0) return r;
  address_ = address;
  port_ = port;
  peer_ = sockaddr_in{};
  if (!CreateSocket(FD_READ, SOCK_DGRAM, IPPROTO_UDP)) return -1;
  SetState(2);
  return 0;
}

// The peer is resolved at each write; answers are taken from the address
// and port the last datagram went to.
bool TUDPAsyncChanel::Write(const uint8_t* data, int32_t length) {
  if (!socket_) return false;
  sockaddr_in to{};
  if (!ResolveIPv4(address_, port_, &to)) {
    WriteConsole(SocketErrorLine(kSockInvalid));
    return false;
  }
  peer_ = to;
  return SendBytes(data, length, &peer_);
}

int32_t TUDPAsyncChanel::Read(uint8_t* buffer, int32_t size) {
  if (!socket_) return 0;
  sockaddr_in from{};
  socklen_t len = sizeof from;
  const int32_t r = socket_->ReceiveFrom(buffer, size, reinterpret_cast<sockaddr*>(&from), &len, MSG_DONTWAIT);
  if (r < 0) {
    WriteConsole(SocketErrorLine());
    return 0;
  }
  // A datagram of anyone but the peer is taken off and dropped.
  if (from.sin_addr.s_addr != peer_.sin_addr.s_addr || from.sin_port != peer_.sin_port) return 0;
  if (r > 0) ShowTraffic(true, false);
  return r;
}

}  // namespace dortex::qj
