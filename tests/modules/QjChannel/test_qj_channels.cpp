// The channel base (states, lamps, tick), the owning thread's loop, and the
// serial, TCP, UDP and modem channels against their peers.

#include <cerrno>
#include <cstring>
#include <thread>

#include "QjTestEnv.h"
#include "modules/QjChannel/SerialChanel.h"
#include "modules/QjChannel/SocketChanel.h"

namespace {

using namespace qjtest;
using dortex::qj::TChanelObject;

// Keeps the colours in the order they were painted, so a test can check repeated paints and not
// just the final colour.
class Lamp : public dortex::qj::ChannelLamp {
 public:
  void Paint(uint32_t color) override { colors.push_back(color); }
  std::vector<uint32_t> colors;
};

// A channel with no link behind it: Open only sets state 2, so what the tests see comes from the
// base class alone. The destructor ends the channel silently, which
// DestroyingAnOpenChannelClosesItSilently relies on.
class Plain : public TChanelObject {
 public:
  ~Plain() override { CloseSilently(); }
  void Open() { SetState(2); }
  // Passes on to the base Close, which makes the state fall to 0; without that call the owner
  // would hear no state change.
  void Close() override {
    closed = true;
    TChanelObject::Close();
  }
  void Tick() override { ++ticks; }
  bool closed = false;
  int ticks = 0;
};

// Reads whatever comes into got.
void CollectInto(dortex::qj::TAsyncChanel& c, Bytes& got) {
  // The handler holds references to the channel and the buffer, so both must be alive whenever the
  // loop serves data.
  c.OnRecvDataEvent = [&c, &got] {
    uint8_t b[256];
    // One event takes at most 256 bytes, the size of the buffer, even if more are queued. A result
    // of zero or less adds nothing to got.
    const int32_t n = c.Read(b, std::min<int32_t>(c.InQueueCount(), sizeof b));
    if (n > 0) got.insert(got.end(), b, b + n);
  };
}

class ChannelBase : public LoopTest {};

TEST_F(ChannelBase, StateEventsOnlyOnChange) {
  Plain c;
  Heard h;
  h.Listen(c);
  c.Open();
  // The second Open sets state 2 again and must raise no event, hence one 2 and one 0 in the
  // expected list.
  c.Open();
  c.Close();
  EXPECT_EQ(h.states, (std::vector<int>{2, 0}));
}

// Each 50 ms step of the clock gives one tick. The receive lamp is painted yellow before tick 1
// and again before tick 2, so it is still yellow after two ticks and turns green at tick 3. The
// send lamp sees traffic once, before tick 2, and turns green at tick 3 as well, its second tick.
TEST_F(ChannelBase, LampTurnsGreenAtTheSecondTickAfterTraffic) {
  Plain c;
  Lamp rx, tx;
  c.RxControl = &rx;
  c.TxControl = &tx;
  c.ShowTraffic(true, false);
  Loop().Advance(50);
  c.ShowTraffic(true, true);  // traffic before every tick keeps it yellow
  Loop().Advance(50);
  EXPECT_EQ(rx.colors, (std::vector<uint32_t>{dortex::qj::clYellow, dortex::qj::clYellow}));
  Loop().Advance(50);
  EXPECT_EQ(rx.colors.back(), dortex::qj::clGreen);
  EXPECT_EQ(tx.colors, (std::vector<uint32_t>{dortex::qj::clYellow, dortex::qj::clGreen}));
  EXPECT_EQ(c.ticks, 3);
}

TEST_F(ChannelBase, DestroyingAnOpenChannelClosesItSilently) {
  Heard h;
  bool closed = false;
  {
    auto c = std::make_unique<Plain>();
    h.Listen(*c);
    c->Open();
    // Drops the 2 recorded by Open, so anything found in states afterwards can only come from the
    // destruction.
    h.states.clear();
    // Replaces the console handler set by Listen: any text written while the channel is destroyed
    // sets the flag.
    c->ConsoleFunction = [&](const std::string&) { closed = true; };
    c.reset();
  }
  EXPECT_TRUE(h.states.empty());
  EXPECT_FALSE(closed);
}

TEST_F(ChannelBase, LoopRunsPostsOfOtherThreadsInItsThread) {
  std::thread::id ranIn;
  // Taken here because Loop() asks for the loop of the calling thread; called inside the lambda it
  // would not name the loop this test runs.
  ChannelLoop& loop = Loop();
  std::thread t([&] { loop.Post([&] { ranIn = std::this_thread::get_id(); }); });
  t.join();
  // A default thread id stands for no thread, so it doubles as the mark that the post has not run
  // yet. The posting thread is already joined, so the post is waiting when the loop starts to
  // serve.
  ASSERT_TRUE(Until([&] { return ranIn != std::thread::id(); }));
  EXPECT_EQ(ranIn, std::this_thread::get_id());
  // A sink's posts that were still waiting when it went are dropped.
  int handled = 0;
  {
    // The sink lives only in this inner block, and the loop does not run until the block is left.
    // Its post is therefore still waiting when the sink is destroyed, and the handler must not be
    // called for it.
    dortex::qj::LoopSink sink(Loop(), [&](const Message&) { ++handled; });
    sink.Post(1, 2, 3);
  }
  Loop().RunOnce(0);
  EXPECT_EQ(handled, 0);
}

// ---- serial ---------------------------------------------------------------------

class SerialChannel : public LoopTest {
 protected:
  sim::PtyPeer pty;
  void SetUp() override {
    LoopTest::SetUp();
    // The channel opens ports by their COM name; this entry leads COM9 to the slave side of the
    // pseudo-terminal, while the test plays the device on the other side through pty.
    settings.store().WriteString(dortex::kPortsKey, "COM9", pty.SlavePath());
  }
};

TEST_F(SerialChannel, OpenWriteAndDataEvents) {
  dortex::qj::TSerialLinkAsyncChanel c;
  Heard h;
  h.Listen(c);
  Lamp rx;
  c.RxControl = &rx;
  int events = 0;
  c.OnRecvDataEvent = [&] { ++events; };
  ASSERT_EQ(c.Open("COM9", 9600, 500, 0, false, true), 0);
  EXPECT_EQ(c.State(), 2);
  EXPECT_EQ(c.GetChanelType(), 1);
  // Opening an open channel is refused with -2 and does not disturb the link: the write below
  // still goes out.
  EXPECT_EQ(c.Open("COM9", 9600, 500, 0, false, true), -2);
  const uint8_t out[] = {1, 2, 3};
  ASSERT_TRUE(c.Write(out, 3));
  ASSERT_TRUE(pty.WaitReceived(3, 2000));
  pty.Push({{0x41, 0x42}});
  // Waits for both bytes as well as the event, since they need not arrive together. The event
  // count stays 1 either way, because nothing has been read yet.
  ASSERT_TRUE(Until([&] { return events == 1 && c.InQueueCount() == 2; }));
  Loop().RunOnce(10);
  EXPECT_EQ(events, 1);  // once, until read
  uint8_t in[2];
  EXPECT_EQ(c.Read(in, 2), 2);
  EXPECT_EQ(in[1], 0x42);
  // The manual clock has not moved in this test, so no tick has come to turn the lamp green.
  EXPECT_EQ(rx.colors.back(), dortex::qj::clYellow);
  c.Close();
  EXPECT_EQ(h.states, (std::vector<int>{2, 0}));
}

TEST_F(SerialChannel, PortsThatDoNotOpen) {
  dortex::qj::TSerialLinkAsyncChanel c;
  Heard h;
  h.Listen(c);
  // Each failure writes the system's message alone.
  EXPECT_EQ(c.Open("../ttyS0", 9600, 500, 0, false, true), -1);
  EXPECT_EQ(c.OpenByNumber(100000, 9600, 500, 0, false, true), -1);
  // This name is found in the settings but leads to a device that does not exist, so the failure
  // comes from the mapped path and not from a missing entry.
  settings.store().WriteString(dortex::kPortsKey, "COM8", "/dev/null-port");
  EXPECT_EQ(c.Open("COM8", 9600, 500, 0, false, true), -1);
  EXPECT_EQ(c.State(), 0);
  // Taken from strerror so that the expected text matches the C library the test runs on.
  const std::string missing = std::strerror(ENOENT);
  EXPECT_EQ(h.texts, (std::vector<std::string>{missing, missing, missing}));
}

// A port whose far side is gone closes the channel: the owner hears the
// state fall, and the console gets nothing until the next write.
TEST_F(SerialChannel, APortThatIsGoneClosesTheChannel) {
  dortex::qj::TSerialLinkAsyncChanel c;
  Heard h;
  h.Listen(c);
  ASSERT_EQ(c.Open("COM9", 9600, 500, 0, false, true), 0);
  pty.Drop();
  // No write or read is made here: serving the loop is enough for the channel to notice the loss.
  ASSERT_TRUE(Until([&] { return c.State() == 0; }));
  EXPECT_EQ(h.states, (std::vector<int>{2, 0}));
  EXPECT_TRUE(h.texts.empty());
  const uint8_t out[] = {1};
  EXPECT_FALSE(c.Write(out, 1));
  EXPECT_EQ(h.texts, (std::vector<std::string>{"COM-порт не открыт"}));
}

// ---- TCP and UDP ------------------------------------------------------------------

class SocketChannels : public LoopTest {};

TEST_F(SocketChannels, TcpConnectsDataAndPeerClose) {
  // The peer echoes what it gets, so the three bytes written below must come back into got.
  sim::TcpPeer peer;
  peer.SetAnswer(sim::EchoAnswer());
  dortex::qj::TTCPAsyncChanel c;
  Heard h;
  h.Listen(c);
  Bytes got;
  CollectInto(c, got);
  // Unlike the serial Open, which returns 0 with the port ready, this returns 1 with the
  // connection still under way. State 2 follows once the loop is served.
  ASSERT_EQ(c.Open("127.0.0.1", peer.Port()), 1);
  EXPECT_EQ(c.State(), 1);
  ASSERT_TRUE(Until([&] { return c.State() == 2; }));
  EXPECT_EQ(c.Open("127.0.0.1", peer.Port()), -2);
  const uint8_t out[] = {9, 8, 7};
  ASSERT_TRUE(c.Write(out, 3));
  ASSERT_TRUE(Until([&] { return got.size() == 3; }));
  peer.Drop();
  ASSERT_TRUE(Until([&] { return c.State() == 0; }));
  EXPECT_EQ(h.states, (std::vector<int>{1, 2, 0}));
  EXPECT_FALSE(c.Write(out, 3));
}

TEST_F(SocketChannels, UdpOpensAtOnceAndTakesOnlyItsPeer) {
  qj02sim::Qj02Adapter adapter;
  qj02sim::UdpAdapterPeer peer(adapter);
  for (const char* host : {"127.0.0.1", "localhost"}) {
    dortex::qj::TUDPAsyncChanel c;
    Heard h;
    h.Listen(c);
    // One entry per data event rather than one run of bytes, so the test can tell the datagrams
    // apart.
    std::vector<Bytes> got;
    c.OnRecvDataEvent = [&] {
      uint8_t b[256];
      const int32_t n = c.Read(b, c.InQueueCount());
      if (n > 0) got.emplace_back(b, b + n);
    };
    // The peer is shared by both passes and has already counted the datagrams of the first host,
    // so the test compares with the count before Open.
    const int before = peer.Datagrams();
    ASSERT_EQ(c.Open(host, peer.Port()), 0) << host;
    EXPECT_EQ(h.states, std::vector<int>{2});
    EXPECT_EQ(peer.Datagrams(), before);  // nothing is sent before the first write
    const uint8_t request[] = {0x00, 0xBF, 0x40};
    ASSERT_TRUE(c.Write(request, 3));
    ASSERT_TRUE(Until([&] { return got.size() == 1; })) << host;
    EXPECT_EQ(got[0].size(), 28u);
    // The foreign datagram goes first. If the channel took it, it would stand second in got or
    // make a third entry, and the checks below would fail.
    peer.SendForeign({1, 2, 3});
    peer.Send({4, 5});
    ASSERT_TRUE(Until([&] { return got.size() == 2; }));
    // Gives an unwanted datagram that is late another 20 ms to show up before the count is
    // checked.
    Loop().RunOnce(20);
    EXPECT_EQ(got.back(), (Bytes{4, 5})) << host;
    EXPECT_EQ(got.size(), 2u);
  }
}

// A host name is resolved when a datagram goes: a name that does not
// resolve opens the channel, and each write fails with the socket's text.
// Port 0 opens the channel like any port, and no datagram can go to it.
TEST_F(SocketChannels, UdpPeerNoDatagramReachesFailsEachWrite) {
  struct Case {
    const char* address;
    int32_t port;
  };
  for (const Case& k : {Case{"no-such-host.invalid", 5000}, Case{"127.0.0.1", 0}}) {
    SCOPED_TRACE(std::string(k.address) + ":" + std::to_string(k.port));
    dortex::qj::TUDPAsyncChanel c;
    Heard h;
    h.Listen(c);
    ASSERT_EQ(c.Open(k.address, k.port), 0);
    EXPECT_EQ(c.State(), 2);
    EXPECT_TRUE(h.texts.empty());
    const uint8_t request[] = {0x00, 0xBF, 0x40};
    // Writes twice to show that a failure neither closes the channel nor silences the next one:
    // two equal lines are expected and the state stays 2.
    for (int i = 0; i < 2; ++i) EXPECT_FALSE(c.Write(request, 3)) << i;
    EXPECT_EQ(h.texts, std::vector<std::string>(2, dortex::qj::SocketErrorLine(dortex::kSockInvalid)));
    EXPECT_EQ(c.State(), 2);
    c.Close();
  }
}

// ---- modem ------------------------------------------------------------------------

class ModemChannel : public LoopTest {};

TEST_F(ModemChannel, DialDataCancelAndHangUp) {
  AdapterLink link(Link::kModem);
  link.Modem().SetDevice(sim::EchoAnswer());
  dortex::qj::TTapiAsyncChanel c;
  Heard h;
  h.Listen(c);
  Bytes got;
  CollectInto(c, got);
  // The call's notices reach the channel in its own thread.
  std::vector<std::thread::id> stateThreads;
  // Takes the place of the handler set by Listen, so it has to record the state in h itself.
  c.OnChanelStateEvent = [&](uint8_t s) {
    h.states.push_back(s);
    stateThreads.push_back(std::this_thread::get_id());
  };
  ASSERT_EQ(c.Open("Modem A", "5551234", 500, 0), 1);
  EXPECT_EQ(c.State(), 1);
  ASSERT_TRUE(Until([&] { return c.State() == 2; }));
  for (std::thread::id t : stateThreads) EXPECT_EQ(t, std::this_thread::get_id());
  EXPECT_TRUE(h.Said("Набор номера 5551234"));
  EXPECT_TRUE(h.Said("Соединение установлено"));
  const uint8_t out[] = {0x11, 0x22};
  ASSERT_TRUE(c.Write(out, 2));
  ASSERT_TRUE(Until([&] { return got.size() == 2; }));
  // A second open while the call is up cancels it.
  EXPECT_EQ(c.Open("Modem A", "5551234", 500, 0), -3);
  // The state has fallen by the time Open returns, without the loop being served in between.
  EXPECT_EQ(c.State(), 0);
  EXPECT_TRUE(h.Said("Отмена звонка"));
  Loop().FlushDeleted();
  ASSERT_EQ(c.Open("Modem A", "5551234", 500, 0), 1);
  ASSERT_TRUE(Until([&] { return c.State() == 2; }));
  c.Close();
  EXPECT_EQ(h.texts.back(), "Вызов завершен");
  // Open was called three times, but the one that cancelled the call did not dial.
  EXPECT_EQ(link.Modem().DialCount(), 2);
}

// A call state is acted on before its text is written: the channel is open
// (or closed) when "Соединение установлено" (or "Соединение разорвано")
// comes.
TEST_F(ModemChannel, TheCallStateComesBeforeItsText) {
  for (const bool answered : {true, false}) {
    SCOPED_TRACE(answered ? "answered" : "busy");
    AdapterLink link(Link::kModem);
    link.Modem().SetDevice(sim::EchoAnswer());
    if (!answered) link.Modem().SetDialResult(sim::FakeModem::DialResult::kBusy);
    dortex::qj::TTapiAsyncChanel c;
    // Texts and states go into one list, because Heard keeps them apart and would lose their order
    // relative to each other.
    std::vector<std::string> heard;
    c.ConsoleFunction = [&](const std::string& t) { heard.push_back(t); };
    c.OnChanelStateEvent = [&](uint8_t s) { heard.push_back("state " + std::to_string(s)); };
    ASSERT_EQ(c.Open("Modem A", "5551234", 500, 0), 1);
    const char* text = answered ? "Соединение установлено" : "Соединение разорвано";
    // Waits for the text and not for the state, so that both entries are in the list when their
    // order is checked.
    ASSERT_TRUE(Until([&] { return std::find(heard.begin(), heard.end(), text) != heard.end(); }))
        << ::testing::PrintToString(heard);
    const auto at = std::find(heard.begin(), heard.end(), text);
    // The text must not be the first entry, or the step back to at - 1 would leave the list.
    ASSERT_NE(at, heard.begin());
    EXPECT_EQ(*(at - 1), answered ? "state 2" : "state 0") << ::testing::PrintToString(heard);
    c.Close();
    Loop().FlushDeleted();
  }
}

}  // namespace
