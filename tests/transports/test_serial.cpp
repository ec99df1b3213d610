// The serial port layer and the serial transport on a pseudo-terminal.

#include <gtest/gtest.h>

#include <termios.h>

#include <chrono>
#include <thread>

#include "TestEnv.h"
#include "TransportLoader.h"
#include "platform/serial/SerialPort.h"
#include "sim/StreamPeer.h"

namespace {

using Clock = std::chrono::steady_clock;
using sim::Bytes;
using sim::Reply;

class SerialLinkTest : public ::testing::Test {
 protected:
  SerialLinkTest() : lib("SerialLink") {
    settings.store().WriteString(dortex::kPortsKey, "COM5", pty.SlavePath());
    params.Port = "COM5";
    params.BaudRate = 9600;
    params.ReadTotalTimeoutConstant = 400;
    params.ReadIntervalTimeout = 60;
    params.DtrControl = 1;
    params.RtsControl = 1;
  }
  TestSettings settings;
  sim::PtyPeer pty;
  LoadedTransport lib;
  stSerialOpenParams params;
};

TEST_F(SerialLinkTest, ArbitraryLineSpeedsAreSetAsGiven) {
  ChannelHandle h = lib.ks.OpenChannel(&params);
  for (uint32_t rate : {7200u, 14400u, 128000u, 9600u}) {
    DCB dcb;
    ASSERT_NE(lib.ks.GetChannelState(h, &dcb), 0);
    dcb.BaudRate = rate;
    ASSERT_NE(lib.ks.SetChannelState(h, &dcb), 0);
    DCB back;
    back.BaudRate = 0;
    ASSERT_NE(lib.ks.GetChannelState(h, &back), 0);
    EXPECT_EQ(back.BaudRate, rate);
    EXPECT_EQ(back.ByteSize, 8);
    EXPECT_EQ(back.Parity, 0);
    EXPECT_EQ(back.StopBits, 0);
  }
  lib.ks.CloseChannel(h);
}

TEST_F(SerialLinkTest, OpenRefusesPortInUseUnknownAndUnsafeNames) {
  ChannelHandle h = lib.ks.OpenChannel(&params);
  // A second open of a port in use, a missing device and a name with a path.
  for (const char* port : {"COM5", "ttyNoSuchPort", "../tmp/x", "pts/0"}) {
    stSerialOpenParams p = params;
    p.Port = port;
    auto e = Thrown([&] { lib.ks.OpenChannel(&p); });
    ASSERT_TRUE(e.has_value()) << port;
    EXPECT_EQ(e->code, jq::kPortNotOpen);
    EXPECT_EQ(e->text, "COM-порт не открыт");
  }
  lib.ks.CloseChannel(h);
  // Free again after the close.
  h = lib.ks.OpenChannel(&params);
  lib.ks.CloseChannel(h);
}

TEST_F(SerialLinkTest, TimeoutsRoundTripAndDecideTheReadLength) {
  ChannelHandle h = lib.ks.OpenChannel(&params);
  COMMTIMEOUTS t;
  ASSERT_NE(lib.ks.GetChannelTimeouts(h, &t), 0);
  EXPECT_EQ(t.ReadIntervalTimeout, 60u);
  EXPECT_EQ(t.ReadTotalTimeoutConstant, 400u);
  EXPECT_EQ(t.WriteTotalTimeoutConstant, 0u);

  // Interval: 4 bytes, a pause longer than the interval, 4 more.
  Reply split{{1, 2, 3, 4, 5, 6, 7, 8}};
  split.pauseAfter = 4;
  split.pauseMs = 250;
  pty.SetAnswer(sim::FixedAnswer(1, split));
  uint8_t buf[8] = {};
  lib.ks.WriteByte(h, 0x155);
  EXPECT_NE(lib.ks.ReadBuffer(h, buf, 8), 0);
  EXPECT_EQ(Bytes(buf, buf + 4), (Bytes{1, 2, 3, 4}));
  ASSERT_TRUE(pty.WaitReceived(1, 1000));
  EXPECT_EQ(pty.Received(), Bytes{0x55});  // the low byte of the value
  // The rest came after the pause; the clear drops it.
  ASSERT_TRUE(pty.WaitReplied(1, 10000));
  ASSERT_TRUE(pty.WaitUnread(4, 10000));
  lib.ks.ClearInputBuffer(h);

  // Total: multiplier x n + constant, without an interval limit.
  t.ReadIntervalTimeout = 0;
  t.ReadTotalTimeoutMultiplier = 50;
  t.ReadTotalTimeoutConstant = 100;
  ASSERT_NE(lib.ks.SetChannelTimeouts(h, &t), 0);
  pty.SetAnswer(sim::FixedAnswer(1, Reply{{9, 9}}));
  lib.ks.WriteByte(h, 1);
  auto start = Clock::now();
  EXPECT_NE(lib.ks.ReadBuffer(h, buf, 8), 0);  // 2 of 8 bytes: a success
  long took = MsSince(start);
  EXPECT_GE(took, 450);
  EXPECT_LT(took, 1500);
  lib.ks.CloseChannel(h);
}

TEST_F(SerialLinkTest, CancelBeforeWriteSendsNothingUntilCancelOff) {
  ChannelHandle h = lib.ks.OpenChannel(&params);
  lib.ks.CancelOn(h);
  uint8_t data[3] = {7, 8, 9};
  EXPECT_EQ(lib.ks.WriteBuffer(h, data, 3), 0);
  EXPECT_FALSE(pty.WaitReceived(1, 150));
  lib.ks.CancelOff(h);
  EXPECT_NE(lib.ks.WriteBuffer(h, data, 3), 0);
  EXPECT_TRUE(pty.WaitReceived(3, 1000));
  EXPECT_EQ(pty.Received(), (Bytes{7, 8, 9}));
  lib.ks.CloseChannel(h);
}

TEST_F(SerialLinkTest, VanishedDeviceEndsReadAndWriteAtOnce) {
  ChannelHandle h = lib.ks.OpenChannel(&params);
  COMMTIMEOUTS none{};  // without limits a read would wait for ever
  lib.ks.SetChannelTimeouts(h, &none);
  pty.Drop();
  uint8_t buf[4];
  auto start = Clock::now();
  auto e = Thrown([&] { lib.ks.ReadBuffer(h, buf, 4); });
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->code, jq::kNoAnswer);
  EXPECT_EQ(lib.ks.WriteBuffer(h, buf, 4), 0);
  EXPECT_LT(MsSince(start), 1000);
  lib.ks.CloseChannel(h);
}

// The clears report whether the port's error state could be cleared: not
// once its device has gone.
TEST_F(SerialLinkTest, ClearsReportWhetherThePortStillAnswers) {
  ChannelHandle h = lib.ks.OpenChannel(&params);
  EXPECT_NE(lib.ks.ClearInputBuffer(h), 0);
  EXPECT_NE(lib.ks.ClearOutputBuffer(h), 0);
  pty.Drop();
  EXPECT_EQ(lib.ks.ClearInputBuffer(h), 0);
  EXPECT_EQ(lib.ks.ClearOutputBuffer(h), 0);
  lib.ks.CloseChannel(h);
}

TEST_F(SerialLinkTest, LineRequestsThePortRefusesRaiseTheirText) {
  // A pseudo-terminal has no modem lines: the request is refused.
  ChannelHandle h = lib.ks.OpenChannel(&params);
  const std::pair<TChannelOp, const char*> ops[] = {
      {lib.ks.SetRTS, "Невозможно выполнить команду SetRTS()"},
      {lib.ks.ClrRTS, "Невозможно выполнить команду ClrRTS()"},
      {lib.ks.SetDTR, "Невозможно выполнить команду SetDTR()"},
      {lib.ks.ClrDTR, "Невозможно выполнить команду ClrDTR()"},
  };
  for (const auto& [op, text] : ops) {
    auto e = Thrown([&] { op(h); });
    ASSERT_TRUE(e.has_value()) << text;
    EXPECT_EQ(e->code, jq::kCommandFailed);
    EXPECT_EQ(e->text, text);
  }
  lib.ks.CloseChannel(h);
}

// No RTS mode holds the writes on CTS: the port's CTS output flow control
// stays off, also in the handshake mode.
TEST(SerialPort, NoRtsModeHoldsWritesOnCts) {
  sim::PtyPeer pty;
  dortex::SerialPort port;
  ASSERT_TRUE(port.Open(pty.SlavePath()));
  for (uint8_t mode : {0, 1, 2, 3}) {
    SCOPED_TRACE(int(mode));
    DCB dcb;
    ASSERT_TRUE(port.GetState(&dcb));
    dcb.RtsControl = mode;
    ASSERT_TRUE(port.SetState(dcb));
    DCB back;
    ASSERT_TRUE(port.GetState(&back));
    EXPECT_EQ(back.RtsControl, mode);
    termios t{};
    ASSERT_EQ(::tcgetattr(port.fd(), &t), 0);
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
  }
}

TEST(SerialPort, ImmediateReadReturnsWhatIsThere) {
  sim::PtyPeer pty;
  dortex::SerialPort port;
  ASSERT_TRUE(port.Open(pty.SlavePath()));
  COMMTIMEOUTS t{};
  t.ReadIntervalTimeout = dortex::SerialPort::kMaxDword;
  port.SetTimeouts(t);
  uint8_t buf[4];
  auto start = Clock::now();
  dortex::SerialIo io = port.Read(buf, 4);
  EXPECT_EQ(io.count, 0);
  EXPECT_EQ(io.status, dortex::SerialStatus::kTimeout);
  EXPECT_LT(MsSince(start), 10000);  // a hang
  pty.Push(Reply{{5, 6}});
  ASSERT_TRUE(pty.WaitReplied(1, 10000));
  ASSERT_TRUE(pty.WaitUnread(2, 10000));
  io = port.Read(buf, 4);
  EXPECT_EQ(io.count, 2);

  // Both "maximum": the first bytes end the read, well before the constant
  // (far longer than the bound below).
  t.ReadTotalTimeoutMultiplier = dortex::SerialPort::kMaxDword;
  t.ReadTotalTimeoutConstant = 30000;
  port.SetTimeouts(t);
  Reply later{{7, 8}};
  later.delayMs = 100;
  pty.Push(later);
  start = Clock::now();
  io = port.Read(buf, 4);
  EXPECT_EQ(io.count, 2);
  EXPECT_LT(MsSince(start), 10000);  // not the constant
}

}  // namespace
