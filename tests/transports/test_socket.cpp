// The socket classes and the TCP transport against loopback peers.

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "TransportLoader.h"
#include "runtime/net/Socketcore.h"
#include "sim/StreamPeer.h"

namespace {

using Clock = std::chrono::steady_clock;
using dortex::TSyncSocket;
using sim::Bytes;
using sim::Reply;

std::unique_ptr<TSyncSocket> Connected(int port, int32_t first, int32_t inter) {
  auto s = std::make_unique<TSyncSocket>(first, inter);
  EXPECT_TRUE(s->Create(0, "0"));
  EXPECT_TRUE(s->Connect("127.0.0.1", port));
  return s;
}

// ---- socket classes ----------------------------------------------------------

TEST(SyncSocket, ReceiveBoundsSilenceShortAnswersAndClosedPeers) {
  sim::TcpPeer peer;
  struct Case {
    const char* name;
    Reply reply;       // answer to one request byte
    int32_t first;     // first-byte time-out
    int32_t inter;     // inter-byte time-out
    int32_t expected;  // Receive of 10 bytes
    int32_t error;
    long minMs;        // the wait the time-outs ask for
  } cases[] = {
      {"silent", Reply{}, 300, 50, -1, dortex::kSockWouldBlock, 280},
      // The first-byte time-out is far longer than the bound below: a
      // receive that waited for it instead of ending fails the case.
      {"half then silence", Reply{{1, 2, 3, 4, 5}}, 30000, 100, 5, dortex::kSockWouldBlock, 90},
      {"half, no inter-byte wait", Reply{{1, 2, 3, 4, 5}}, 30000, 0, 5, dortex::kSockOk, 0},
      {"whole", Reply{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}, 30000, 100, 10, dortex::kSockOk, 0},
      {"closed before answering", Reply{{}, 0, 0, 0, 0, true}, 30000, 100, -1, dortex::kSockClosed, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer.SetAnswer(sim::FixedAnswer(1, c.reply));
    auto s = Connected(peer.Port(), c.first, c.inter);
    uint8_t one = 0, buf[10];
    ASSERT_EQ(s->Send(&one, 1), 1);
    auto start = Clock::now();
    EXPECT_EQ(s->Receive(buf, 10), c.expected);
    long took = MsSince(start);
    if (c.error != dortex::kSockOk) {
      EXPECT_EQ(dortex::SocketLastError(), c.error);
    }
    EXPECT_GE(took, c.minMs);
    EXPECT_LT(took, 10000);  // a hang
    EXPECT_EQ(s->Receive(buf, 0), 0);
  }
}

// A refused connection is no connection: it ends as one that did not come
// up within the first-byte time-out, whichever way the peer says no.
TEST(SyncSocket, RefusedConnectEndsAsATimeOut) {
  TSyncSocket s(300, 10);
  ASSERT_TRUE(s.Create(0, "0"));
  auto start = Clock::now();
  EXPECT_FALSE(s.Connect("127.0.0.1", sim::UnusedTcpPort()));
  EXPECT_EQ(dortex::SocketLastError(), dortex::kSockTimedOut);
  EXPECT_GE(MsSince(start), 290);
  EXPECT_LT(MsSince(start), 10000);  // a hang
  // Only a wait for the connect event tells its error.
  EXPECT_EQ(s.LastConnectError, -1);
}

TEST(AsyncSocket, BindAndConnectCheckTheirAddresses) {
  dortex::TAsyncSocket s;
  ASSERT_TRUE(s.Socket());
  EXPECT_FALSE(s.Bind(0, "localhost"));
  EXPECT_EQ(dortex::SocketLastError(), dortex::kSockInvalid);
  EXPECT_TRUE(s.Bind(0, "0"));
  EXPECT_NE(s.LocalPort(), 0);
  EXPECT_FALSE(s.Connect("", 80));
  EXPECT_EQ(dortex::SocketLastError(), dortex::kSockInvalid);
  EXPECT_FALSE(s.Connect("no-such-host.invalid", 80));
  EXPECT_EQ(dortex::SocketLastError(), dortex::kSockInvalid);
  EXPECT_FALSE(s.Socket());  // one socket per object
}

TEST(AsyncSocket, EventsReachTheHandlersInTheOwningThread) {
  sim::TcpPeer peer;
  peer.SetAnswer(sim::FixedAnswer(1, Reply{{42, 43}}));
  dortex::TAsyncSocket s;
  ASSERT_TRUE(s.Create(0, "0"));
  std::vector<int32_t> events;
  std::thread::id owner = std::this_thread::get_id();
  bool allInOwner = true;
  auto note = [&](int32_t event) {
    return [&, event](dortex::TAsyncSocket*, int32_t error) {
      events.push_back(error == 0 ? event : -event);
      allInOwner &= std::this_thread::get_id() == owner;
    };
  };
  s.OnConnect = note(dortex::FD_CONNECT);
  s.OnSend = note(dortex::FD_WRITE);
  s.OnReceive = note(dortex::FD_READ);
  s.OnClose = note(dortex::FD_CLOSE);
  ASSERT_TRUE(s.Connect("127.0.0.1", peer.Port()));
  for (int i = 0; i < 200 && events.size() < 2; ++i) s.PumpEvents(50);
  EXPECT_EQ(events, (std::vector<int32_t>{dortex::FD_CONNECT, dortex::FD_WRITE}));
  uint8_t one = 1;
  // The transfer runs in another thread; the events still reach the owner.
  std::thread([&] { EXPECT_EQ(s.Send(&one, 1), 1); }).join();
  for (int i = 0; i < 200 && events.size() < 3; ++i) s.PumpEvents(50);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2], dortex::FD_READ);
  uint8_t buf[4];
  EXPECT_EQ(s.Receive(buf, 4), 2);
  peer.Drop();
  for (int i = 0; i < 200 && events.size() < 4; ++i) s.PumpEvents(50);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[3], dortex::FD_CLOSE);
  EXPECT_TRUE(allInOwner);
}

TEST(SyncSocket, WaitEndsOnCloseOfTheConnectionAndDeliversTheCloseLater) {
  sim::TcpPeer peer;
  TSyncSocket s(2000, 10);
  ASSERT_TRUE(s.Create(0, "0"));
  ASSERT_TRUE(s.Connect("127.0.0.1", peer.Port()));
  ASSERT_TRUE(s.WaitForEvent(dortex::FD_CONNECT, 1000));
  int32_t closeError = -1;
  s.OnClose = [&](dortex::TAsyncSocket*, int32_t error) { closeError = error; };
  std::thread dropper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    peer.Drop();
  });
  EXPECT_FALSE(s.WaitForEvent(dortex::FD_READ, 3000));
  EXPECT_EQ(dortex::SocketLastError(), dortex::kSockNetDown);
  dropper.join();
  s.PumpEvents(0);
  EXPECT_EQ(closeError, dortex::kSockNetDown);
}

TEST(SyncSocket, CloseDuringWaitAndOperationsDuringWait) {
  sim::TcpPeer peer;
  TSyncSocket s(2000, 10);
  ASSERT_TRUE(s.Create(0, "0"));
  ASSERT_TRUE(s.Connect("127.0.0.1", peer.Port()));
  ASSERT_TRUE(s.WaitForEvent(dortex::FD_CONNECT, 1000));
  std::atomic<int32_t> inProgressRecv{0}, inProgressSend{0};
  std::thread other([&] {
    while (s.WaitFlag.load() == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    uint8_t b[2] = {0, 0};
    auto start = Clock::now();
    if (s.Receive(b, 2) == -1 && dortex::SocketLastError() == dortex::kSockInProgress) inProgressRecv = 1;
    if (s.Send(b, 2) == -1 && dortex::SocketLastError() == dortex::kSockInProgress) inProgressSend = 1;
    EXPECT_LT(MsSince(start), 100);
    s.Close();
  });
  auto start = Clock::now();
  EXPECT_FALSE(s.WaitForEvent(dortex::FD_READ, 0));  // no timer: only the close ends it
  EXPECT_EQ(dortex::SocketLastError(), dortex::kSockInterrupted);
  EXPECT_LT(MsSince(start), 1500);
  other.join();
  EXPECT_EQ(inProgressRecv.load(), 1);
  EXPECT_EQ(inProgressSend.load(), 1);
  EXPECT_EQ(s.Handle, -1);
}

TEST(SyncSocket, WaitForEventTimesOut) {
  sim::TcpPeer peer;
  TSyncSocket s(2000, 10);
  ASSERT_TRUE(s.Create(0, "0"));
  ASSERT_TRUE(s.Connect("127.0.0.1", peer.Port()));
  auto start = Clock::now();
  EXPECT_FALSE(s.WaitForEvent(dortex::FD_READ, 150));
  EXPECT_EQ(dortex::SocketLastError(), dortex::kSockTimedOut);
  EXPECT_GE(MsSince(start), 140);
  EXPECT_EQ(s.WaitFlag.load(), nullptr);
}

TEST(SyncSocket, AcceptWaitsForAConnection) {
  TSyncSocket server(2000, 10);
  ASSERT_TRUE(server.Create(0, "127.0.0.1"));
  ASSERT_TRUE(server.Listen());
  int port = server.LocalPort();
  std::thread client([port] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    TSyncSocket c(1000, 10);
    ASSERT_TRUE(c.Create(0, "0"));
    ASSERT_TRUE(c.Connect("127.0.0.1", port));
    uint8_t b = 5;
    c.Send(&b, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  });
  TSyncSocket conn(1000, 10);
  EXPECT_TRUE(server.Accept(conn));
  uint8_t b = 0;
  EXPECT_EQ(conn.Receive(&b, 1), 1);
  EXPECT_EQ(b, 5);
  client.join();
}

// ---- the TCP transport -------------------------------------------------------

class SocketTransport : public ::testing::Test {
 protected:
  SocketTransport() : lib("Socket") {}
  ChannelHandle Open(int port, int32_t firstByte = 500) {
    stSocketOpenParams p;
    p.Host = "127.0.0.1";
    p.PortNumber = port;
    p.FirstByteTimeout = firstByte;
    return lib.ks.OpenChannel(&p);
  }
  LoadedTransport lib;
  sim::TcpPeer peer;
};

TEST_F(SocketTransport, NothingListeningFailsAfterTheFirstByteTimeOut) {
  auto start = Clock::now();
  auto e = Thrown([&] { Open(sim::UnusedTcpPort(), 300); });
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->code, jq::kSocketError);
  EXPECT_EQ(e->text, "Ошибка соединения с адаптером");
  EXPECT_GE(MsSince(start), 290);
  EXPECT_LT(MsSince(start), 10000);  // a hang
}

// An answer in pieces: after each piece the library sleeps as many ms as
// bytes are missing, plus 100, then waits for the next piece as for the
// first byte.
TEST_F(SocketTransport, PiecesOfAnAnswerAreCollectedAcrossSleeps) {
  struct Case {
    const char* name;
    size_t size;       // asked for
    size_t sent;       // bytes the meter sends (all of them unless fewer)
    size_t pauseAfter; // the meter pauses after this many bytes ...
    int pauseMs;       // ... for this long
    int32_t firstByte;
    bool whole;        // the read succeeds
    long minMs;        // what the sleeps and waits take at least
  } cases[] = {
      // 12 + 8 bytes, 50 ms apart: one sleep of 108 ms, then the 8 bytes.
      {"20 as 12 + 8", 20, 20, 12, 50, 30000, true, 108},
      // The pause is longer than the first-byte wait but ends within the
      // sleep (188 + 100 ms) and the wait after it.
      {"pause within the sleep", 200, 200, 12, 350, 200, true, 288},
      // 12 of 20, then silence: one sleep, one more first-byte wait.
      {"12 of 20", 20, 12, 0, 0, 300, false, 108 + 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply reply{Bytes(c.sent, 0x33)};
    reply.pauseAfter = c.pauseAfter;
    reply.pauseMs = c.pauseMs;
    peer.SetAnswer(sim::FixedAnswer(1, reply));
    ChannelHandle h = Open(peer.Port(), c.firstByte);
    uint8_t one = 1;
    Bytes buf(c.size);
    lib.ks.WriteBuffer(h, &one, 1);
    auto start = Clock::now();
    auto e = Thrown([&] { EXPECT_NE(lib.ks.ReadBuffer(h, buf.data(), static_cast<int32_t>(c.size)), 0); });
    long took = MsSince(start);
    if (c.whole) {
      EXPECT_FALSE(e.has_value()) << e->text;
      EXPECT_EQ(buf, Bytes(c.size, 0x33));
    } else {
      ASSERT_TRUE(e.has_value());
      EXPECT_EQ(e->code, jq::kNoAnswer);
      EXPECT_EQ(e->text, "Данные считаны не полностью");
    }
    EXPECT_GE(took, c.minMs);
    EXPECT_LT(took, 10000);  // a hang
    lib.ks.CloseChannel(h);
  }
}

TEST_F(SocketTransport, PeerClosedWithoutAnswerIsASocketFault) {
  peer.SetAnswer(sim::FixedAnswer(1, Reply{{}, 0, 0, 0, 0, true}));
  ChannelHandle h = Open(peer.Port(), 30000);
  uint8_t one = 1, buf[4];
  lib.ks.WriteBuffer(h, &one, 1);
  auto start = Clock::now();
  auto e = Thrown([&] { lib.ks.ReadBuffer(h, buf, 4); });
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->code, jq::kSocketError);
  EXPECT_EQ(e->text, "Ошибка SOCKET");
  EXPECT_LT(MsSince(start), 10000);  // not the whole time-out
  lib.ks.CloseChannel(h);
}

TEST_F(SocketTransport, EntriesWithoutEffectTouchNothing) {
  ChannelHandle h = Open(peer.Port());
  DCB dcb;
  dcb.BaudRate = 4800;
  dcb.Parity = 2;
  COMMTIMEOUTS t;
  t.ReadTotalTimeoutConstant = 77;
  EXPECT_FALSE(Thrown([&] {
    lib.ks.SetRTS(h), lib.ks.ClrRTS(h), lib.ks.SetDTR(h), lib.ks.ClrDTR(h);
    lib.ks.GetChannelState(h, &dcb), lib.ks.SetChannelState(h, &dcb);
    lib.ks.GetChannelTimeouts(h, &t), lib.ks.SetChannelTimeouts(h, &t);
    lib.ks.BreakChannel();
    reinterpret_cast<void (*)(void*)>(lib.modemsList)(nullptr);  // no argument read
  }).has_value());
  EXPECT_EQ(dcb.BaudRate, 4800u);
  EXPECT_EQ(dcb.Parity, 2);
  EXPECT_EQ(t.ReadTotalTimeoutConstant, 77u);
  lib.ks.CloseChannel(h);
}

TEST_F(SocketTransport, ClearInputDropsStaleBytes) {
  ChannelHandle h = Open(peer.Port(), 300);
  ASSERT_TRUE([&] {
    for (int i = 0; i < 2000 && !peer.Connected(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return peer.Connected();
  }());
  peer.Push(Reply{{1, 2, 3, 4, 5, 6, 7}});
  // Sent over loopback: they wait in the channel's socket.
  ASSERT_TRUE(peer.WaitReplied(1, 10000));
  EXPECT_EQ(lib.ks.ClearInputBuffer(h), 0);
  uint8_t buf[7];
  // Nothing is left: the read meets a silent meter.
  auto e = Thrown([&] { lib.ks.ReadBuffer(h, buf, 7); });
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->code, jq::kSocketError);
  EXPECT_EQ(e->text, "Ошибка SOCKET");
  lib.ks.CloseChannel(h);
}

}  // namespace
