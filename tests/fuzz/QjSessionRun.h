#pragma once

// One modem-adapter session over UDP on the loopback, the adapter's side
// played by a socket of the caller's: the session opens (the adapter's
// session in one of its four interface modes, or the relay session's), and
// each step the caller gives is a datagram sent to it, then the loop
// serves it; a step may move the clock on (time-outs, lost packets) and,
// once the session is connected, hand it a meter request. The datagrams
// the session sent so far are the caller's to see. Shared by fuzz_qj_session
// and the seed maker.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "modules/QjChannel/ChannelLoop.h"
#include "modules/QjChannel/GprsSession.h"
#include "modules/QjChannel/Qj02Session.h"

struct QjSessionStep {
  std::vector<uint8_t> datagram;  // sent when not empty
  int advanceMs = 0;              // the clock moved on after it
  bool request = false;           // a meter request handed to a connected session after it
};

// The adapter's side: the next step, given what the session sent so far
// and its state (2: connected); nothing ends the run.
using QjSessionPeer = std::function<std::optional<QjSessionStep>(const std::vector<std::vector<uint8_t>>& sent,
                                                                 uint8_t state)>;

// selector: bits 0..1 the interface mode, bit 2 the relay session.
inline void RunQjSession(uint8_t selector, const QjSessionPeer& peer) {
  using namespace dortex::qj;
  static const int fd = [] {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return s;
  }();
  sockaddr_in own{};
  socklen_t ownLength = sizeof own;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &ownLength);
  ChannelLoop& loop = ChannelLoop::ForThisThread();
  loop.SetManualClock(true);

  std::vector<std::vector<uint8_t>> sent;
  sockaddr_in from{};
  bool known = false;
  auto pump = [&] {
    for (int turn = 0; turn < 8; ++turn) {
      loop.RunOnce(0);
      uint8_t buf[2048];
      for (;;) {
        sockaddr_in a{};
        socklen_t n = sizeof a;
        const ssize_t got = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&a), &n);
        if (got < 0) break;
        sent.emplace_back(buf, buf + got);
        from = a;
        known = true;
      }
    }
  };

  std::unique_ptr<TAdapterSession> session;
  if (selector & 4) {
    auto s = std::make_unique<TGPRSQueueIDChanel>();
    s->Open(kKindUdp, "", "127.0.0.1", ntohs(own.sin_port), 6000, nullptr);
    session = std::move(s);
  } else {
    auto s = std::make_unique<TQj02QueueIDChanel>();
    TQj02OpenParams p;
    p.kind = kKindUdp;
    p.address = "127.0.0.1";
    p.port = ntohs(own.sin_port);
    p.mode = selector & 3;
    p.password = "secret";
    s->Open(p);
    session = std::move(s);
  }
  session->OnRecvPacketEvent = [](const uint8_t* d, uint16_t n, uint32_t) {
    volatile uint32_t sum = 0;
    for (uint16_t i = 0; i < n; ++i) sum = sum + d[i];
  };
  pump();
  uint32_t tag = 1;
  const uint8_t request[8] = {1, 3, 0, 0, 0, 2, 0xC4, 0x0B};
  while (auto step = peer(sent, session->State())) {
    if (!step->datagram.empty() && known)
      ::sendto(fd, step->datagram.data(), step->datagram.size(), 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
    pump();
    if (step->advanceMs > 0) {
      loop.Advance(step->advanceMs);
      pump();
    }
    if (step->request && session->State() == 2 && session->OutstandingCount() < 20) {
      session->Write(request, sizeof request, tag++, false);
      pump();
    }
  }
  session->Close();
  pump();
  session.reset();
  loop.FlushDeleted();
}
