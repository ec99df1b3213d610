// The NPort transport against a simulated NPort server: the command bytes
// it sends and what it makes of the server's answers.

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "TransportLoader.h"
#include "sim/FakeNPort.h"

namespace {

using sim::Bytes;
using sim::Reply;

class NPortTransport : public ::testing::Test {
 protected:
  NPortTransport() : lib("MoxaChannel"), server(2) { ::setenv("DORTEX_NPORT_SETTLE_MS", "0", 1); }

  // The waits for the server's confirmations and the data are a bound that
  // only catches a hang; a test that meets a silence makes them short first
  // (ShortWaits).
  stNPortOpenParams Params(int32_t firstByte = 10000) {
    stNPortOpenParams p;
    p.Host = "127.0.0.1";
    p.PortIndex = 2;
    p.BaudRate = 9600;
    p.FirstByteTimeout = firstByte;
    p.InterByteTimeout = 50;
    // Port 2 of the server uses base + 1 for both connections.
    p.DataPortBase = server.DataPortBase();
    p.CommandPortBase = server.CommandPortBase();
    p.Dtr = 1;
    p.Rts = 0;
    return p;
  }
  ChannelHandle Open() {
    stNPortOpenParams p = Params();
    return lib.ks.OpenChannel(&p);
  }
  // Short waits for what is sure to stay unanswered.
  void ShortWaits(ChannelHandle h) {
    COMMTIMEOUTS t;
    t.ReadIntervalTimeout = 50;
    t.ReadTotalTimeoutConstant = 400;
    ASSERT_EQ(lib.ks.SetChannelTimeouts(h, &t), 0);
  }

  LoadedTransport lib;
  sim::FakeNPort server;
};

TEST_F(NPortTransport, SendsTheExactCommandBytes) {
  ChannelHandle h = Open();
  EXPECT_EQ(lib.ks.ClearInputBuffer(h), 0);
  EXPECT_EQ(lib.ks.ClearOutputBuffer(h), 0);
  EXPECT_EQ(lib.ks.SetRTS(h), 0);
  EXPECT_EQ(lib.ks.ClrDTR(h), 0);
  DCB dcb;
  dcb.BaudRate = 128000;
  lib.ks.SetChannelState(h, &dcb);
  const std::vector<Bytes> expected = {
      {0x17, 0x04, 0x80, 0x25, 0x00, 0x00},  // 9600
      {0x12, 0x02, 0x01, 0x00},              // DTR on, RTS off
      {0x14, 0x01, 0x00},                    // flush input
      {0x14, 0x01, 0x01},                    // flush output
      {0x12, 0x02, 0x01, 0x01},              // RTS on, DTR kept
      {0x12, 0x02, 0x00, 0x01},              // DTR off, RTS kept
      {0x17, 0x04, 0x00, 0xF4, 0x01, 0x00},  // 128000
  };
  EXPECT_EQ(server.Commands(), expected);
  EXPECT_EQ(server.BaudRate(), 128000u);
  lib.ks.CloseChannel(h);
}

TEST_F(NPortTransport, PortIndexOutOfRangeOpensNothing) {
  for (int32_t index : {0, 17}) {
    stNPortOpenParams p = Params();
    p.PortIndex = index;
    auto e = Thrown([&] { lib.ks.OpenChannel(&p); });
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->code, jq::kSocketError);
    EXPECT_EQ(e->text, "Нет порта или порт не открыт");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(server.Data().Accepted() + server.Command().Accepted(), 0);
}

TEST_F(NPortTransport, UnconfirmedSpeedFailsTheOpenAndClosesBothConnections) {
  server.Refuse(0x17);
  stNPortOpenParams p = Params(400);  // its first command goes unanswered
  auto e = Thrown([&] { lib.ks.OpenChannel(&p); });
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->code, jq::kSocketError);
  EXPECT_EQ(e->text, "Нет порта или порт не открыт");
  for (int i = 0; i < 2000 && (server.Data().Connected() || server.Command().Connected()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(server.Data().Connected());
  EXPECT_FALSE(server.Command().Connected());
}

TEST_F(NPortTransport, RefusedSpeedChangeKeepsTheOldSpeed) {
  ChannelHandle h = Open();
  ASSERT_TRUE(h);
  ShortWaits(h);
  server.Refuse(0x17);
  DCB dcb;
  dcb.BaudRate = 19200;
  auto e = Thrown([&] { lib.ks.SetChannelState(h, &dcb); });
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->code, jq::kSocketError);
  DCB state;
  EXPECT_EQ(lib.ks.GetChannelState(h, &state), 9600);
  EXPECT_EQ(state.DCBlength, 28u);
  EXPECT_EQ(state.BaudRate, 9600u);
  EXPECT_EQ(state.ByteSize, 0);
  EXPECT_EQ(state.DtrControl, 0);
  lib.ks.CloseChannel(h);
}

TEST_F(NPortTransport, ClearInputDropsWaitingBytes) {
  ChannelHandle h = Open();
  ASSERT_TRUE(h);
  server.Data().Push(Reply{{1, 2, 3, 4, 5, 6, 7}});
  // Sent over loopback: they wait in the channel's socket.
  ASSERT_TRUE(server.Data().WaitReplied(1, 10000));
  server.ClearCommands();
  EXPECT_EQ(lib.ks.ClearInputBuffer(h), 0);
  EXPECT_EQ(server.Commands(), (std::vector<Bytes>{{0x14, 0x01, 0x00}}));
  ShortWaits(h);
  uint8_t buf[7];
  // Nothing is left: the read meets a silent meter.
  auto e = Thrown([&] { lib.ks.ReadBuffer(h, buf, 7); });
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->code, jq::kSocketError);
  EXPECT_EQ(e->text, "Нет порта или порт не открыт");
  // A flush the server does not confirm is returned, not raised.
  server.Refuse(0x14);
  EXPECT_LT(lib.ks.ClearOutputBuffer(h), 0);
  lib.ks.CloseChannel(h);
}

TEST_F(NPortTransport, TimeoutsRoundTrip) {
  ChannelHandle h = Open();
  COMMTIMEOUTS t;
  t.ReadIntervalTimeout = 50;
  t.ReadTotalTimeoutMultiplier = 9;
  t.ReadTotalTimeoutConstant = 3000;
  t.WriteTotalTimeoutMultiplier = 9;
  t.WriteTotalTimeoutConstant = 9;
  EXPECT_EQ(lib.ks.SetChannelTimeouts(h, &t), 0);
  COMMTIMEOUTS back;
  back.WriteTotalTimeoutConstant = 1;
  EXPECT_EQ(lib.ks.GetChannelTimeouts(h, &back), 0);
  EXPECT_EQ(back.ReadIntervalTimeout, 50u);
  EXPECT_EQ(back.ReadTotalTimeoutConstant, 3000u);
  EXPECT_EQ(back.ReadTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(back.WriteTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(back.WriteTotalTimeoutConstant, 0u);
  lib.ks.CloseChannel(h);
}

}  // namespace
