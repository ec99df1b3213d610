// The adapter session over each kind of link through every set-up state,
// its failures, and Modbus packets carried end to end to the meter behind
// the adapter.

#include <filesystem>
#include <fstream>
#include <iterator>

#include "NrvSimulator.h"
#include "QjTestEnv.h"
#include "runtime/net/Socketcore.h"

namespace {

using namespace qjtest;
using dortex::qj::Step;
using dortex::qj::TQj02QueueIDChanel;
using qj02sim::Fault;

class Qj02Session : public LoopTest, public ::testing::WithParamInterface<Link> {};

std::vector<uint8_t> ExpectedCommands(Link link, uint8_t mode) {
  std::vector<uint8_t> c;
  if (link != Link::kRelay) c.push_back(0x00);
  if (link == Link::kUdp) c.push_back(0x01);
  c.push_back(0x02);
  if (mode == 0) c.insert(c.end(), {0x10, 0x12});
  if (mode == 1 || mode == 2) c.push_back(0x20);
  if (mode == 3) c.push_back(0x05);
  return c;
}

TEST_P(Qj02Session, OpensThroughEveryStepAndCarriesModbusPackets) {
  AdapterLink link(GetParam());
  TQj02QueueIDChanel s;
  Heard h;
  h.Listen(s);
  const uint8_t client[10] = {'c', 'l', 'i', 'e', 'n', 't', '0', '0', '0', '1'};
  auto p = link.Params();
  p.clientInfo = client;
  ASSERT_EQ(s.Open(p), 1);
  ASSERT_TRUE(Drive([&] { return s.State() == 2; }, 20000)) << ::testing::PrintToString(h.texts);
  EXPECT_EQ(s.SessionState(), 12);
  EXPECT_EQ(link.adapter.Commands(), ExpectedCommands(GetParam(), 3));
  EXPECT_EQ(h.states.front(), 1);
  EXPECT_EQ(h.states.back(), 2);
  std::vector<std::string> tail(h.texts.end() - 2, h.texts.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"Активация начала обмена", "Установка пароля"}));
  if (GetParam() == Link::kRelay) {
    EXPECT_TRUE(h.Said("GPRS сервер Версия: 2.1.0.14"));
    EXPECT_EQ(link.Relay().ClientInfo(), Bytes(client, client + 10));
  } else {
    EXPECT_TRUE(h.Said("ID адаптера: QJ02000000000001"));
  }

  // Three requests in flight, answered under their tags.
  for (uint32_t tag = 1; tag <= 3; ++tag) ASSERT_TRUE(s.Write(ReadRegisters(1, 0x10 * tag, 2).data(), 8, tag, false));
  EXPECT_EQ(s.OutstandingCount(), 3);
  ASSERT_TRUE(Until([&] { return h.answered.size() == 3; }));
  for (uint32_t tag = 1; tag <= 3; ++tag) EXPECT_EQ(h.answers[tag], RegistersAnswer(1, 0x10 * tag, 2));
  EXPECT_EQ(s.OutstandingCount(), 0);

  s.Close();
  EXPECT_EQ(s.State(), 0);
  EXPECT_EQ(s.SessionState(), 0);
  if (GetParam() == Link::kUdp) {
    ASSERT_TRUE(Until([&] { return link.adapter.Count(0x01) == 2; }));
    EXPECT_EQ(link.adapter.LastPacket(0x01)[1], 192);
  }
}

INSTANTIATE_TEST_SUITE_P(Links, Qj02Session, ::testing::Values(Link::kSerial, Link::kModem, Link::kRelay, Link::kUdp),
                         [](const auto& i) { return std::string(LinkName(i.param)); });

class Qj02Modes : public LoopTest {};

TEST_F(Qj02Modes, PortConfigurationAndSignalsByMode) {
  for (uint8_t mode : {0, 1, 2}) {
    AdapterLink link(Link::kSerial);
    TQj02QueueIDChanel s;
    Heard h;
    h.Listen(s);
    auto p = link.Params(mode);
    p.meterBaud = 38400;
    p.answerMs = 70000;  // beyond a word: held at 65535
    p.interByteMs = 30;
    p.rts = true;
    ASSERT_EQ(s.Open(p), 1);
    ASSERT_TRUE(Drive([&] { return s.State() == 2; }, 20000)) << int(mode);
    EXPECT_EQ(link.adapter.Commands(), ExpectedCommands(Link::kSerial, mode)) << int(mode);
    const Bytes config = link.adapter.LastPacket(mode == 0 ? 0x10 : 0x20);
    ASSERT_EQ(config.size(), 13u);
    EXPECT_EQ(Bytes(config.begin() + 3, config.begin() + 11),
              (Bytes{5, 0xFF, 0xFF, 30, 0, static_cast<uint8_t>(mode == 0 ? 0x28 : 0), static_cast<uint8_t>(mode == 0 ? 0x23 : 0), 0}))
        << int(mode);
    if (mode == 0) EXPECT_EQ(link.adapter.LastPacket(0x12)[3], 2 | (1 << 2));  // DTR off, RTS on
    // The signal step says its text in every mode, the modes without lines
    // going on at once.
    ASSERT_GE(h.texts.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(h.texts.end() - 3, h.texts.end()),
              (std::vector<std::string>{"Активация начала обмена", "Конфигурация параметров порта",
                                        "Установка служебных сигналов"}))
        << int(mode);
    s.Close();
    Loop().FlushDeleted();
  }
}

// The module gives the adapter no password in Modbus mode: an empty one is
// sent, and the exchange log hears nothing of it.
TEST_F(Qj02Modes, AModbusSessionWithoutPasswordLogsNothing) {
  settings.store().WriteBool(dortex::kSettingsKey, "Logging", true);
  std::filesystem::create_directories(settings.docs() + "/Dortex");
  ResetLoggingState();
  ASSERT_TRUE(IsLoggingEnabled());
  AdapterLink link(Link::kSerial);
  TQj02QueueIDChanel s;
  Heard h;
  h.Listen(s);
  ASSERT_EQ(s.Open(link.Params(dortex::qj::kModeModbus)), 1);
  ASSERT_TRUE(Drive([&] { return s.State() == 2; }, 20000));
  EXPECT_EQ(link.adapter.LastPacket(0x05), qj02sim::WithCrc({0x05, 0, 0, 0, 0, 0, 0, 0, 0}));
  std::ifstream log(LogPath());
  const std::string written((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, "");
  s.Close();
}

// The meter port's speed and lines set again in a connected session: a
// request under the caller's packet id, answered empty under that id.
TEST_F(Qj02Modes, PortCommandsOfAConnectedSession) {
  struct Case {
    uint8_t mode;
    uint8_t speedCommand;  // 0: none sent
    bool signals;
  };
  for (const Case& c : {Case{0, 0x10, true}, Case{1, 0x20, false}, Case{2, 0x20, false}, Case{3, 0, false}}) {
    SCOPED_TRACE(int(c.mode));
    AdapterLink link(Link::kSerial);
    TQj02QueueIDChanel s;
    Heard h;
    h.Listen(s);
    EXPECT_FALSE(s.SetUartParams(2400, 500, 20, 70));  // not opened
    ASSERT_EQ(s.Open(link.Params(c.mode)), 1);
    const uint16_t before = s.NextPacketId();
    EXPECT_FALSE(s.SetUartParams(2400, 500, 20, 70));  // not connected yet
    EXPECT_EQ(s.NextPacketId(), before);
    ASSERT_TRUE(Drive([&] { return s.State() == 2; }, 20000));
    const int setups = link.adapter.Count(0x10) + link.adapter.Count(0x20);
    const uint16_t first = s.NextPacketId();
    const uint32_t portBaud = link.adapter.Port().baud;
    for (const auto& [baud, tag] : {std::pair{19200, 77}, std::pair{14400, 78}}) {
      const uint16_t id = s.NextPacketId();
      EXPECT_TRUE(s.SetUartParams(baud, 500, 20, tag));
      if (c.speedCommand == 0) {
        // Nothing goes out; the packet waits under the channel's next
        // number until its time-out reports it lost, with no line of its own.
        EXPECT_EQ(s.OutstandingCount(), 1);
        EXPECT_EQ(s.NextPacketId(), id + 1);
        const size_t texts = h.texts.size();
        ASSERT_TRUE(Drive([&] { return !h.lost.empty(); }, 20000));
        EXPECT_EQ(h.lost, std::vector<uint32_t>{static_cast<uint32_t>(tag)});
        EXPECT_TRUE(h.answers.empty());
        EXPECT_EQ(h.texts.size(), texts);
        EXPECT_EQ(s.OutstandingCount(), 0);
        EXPECT_EQ(link.adapter.Port().baud, portBaud);
        h.lost.clear();
        continue;
      }
      EXPECT_EQ(s.OutstandingCount(), 1);
      ASSERT_TRUE(Until([&] { return h.answers.count(static_cast<uint32_t>(tag)) == 1; }));
      EXPECT_TRUE(h.answers[static_cast<uint32_t>(tag)].empty());
      const Bytes word3 = c.mode == 0 ? Bytes{0x28, 0x23} : Bytes{0, 0};
      Bytes frame{c.speedCommand, static_cast<uint8_t>(tag), 0, 4, 0xF4, 0x01, 20, 0, word3[0], word3[1], 0};
      EXPECT_EQ(link.adapter.LastPacket(c.speedCommand), qj02sim::WithCrc(frame));
      EXPECT_EQ(link.adapter.Port().baud, 19200u);  // 14400 has no code of its own
      EXPECT_EQ(link.adapter.Port().answerMs, 500);
      EXPECT_EQ(s.OutstandingCount(), 0);  // its answer ended it
    }
    // The channel's own numbers moved on by one per command.
    EXPECT_EQ(s.NextPacketId(), first + 2);
    EXPECT_EQ(link.adapter.Count(0x10) + link.adapter.Count(0x20), setups + (c.speedCommand ? 2 : 0));
    const uint16_t beforeSignals = s.NextPacketId();
    EXPECT_EQ(s.SetUartSignals(1, 0, 79), c.signals);
    if (c.signals) {
      ASSERT_TRUE(Until([&] { return h.answers.count(79) == 1; }));
      EXPECT_EQ(link.adapter.LastPacket(0x12), qj02sim::WithCrc({0x12, 79, 0, 1 | (2 << 2)}));
      EXPECT_EQ(link.adapter.Port().dtr, 1);
      EXPECT_EQ(link.adapter.Port().rts, 2);
    } else {
      // Nothing sent, nothing left waiting to be lost.
      EXPECT_EQ(s.NextPacketId(), beforeSignals);
      EXPECT_EQ(s.OutstandingCount(), 0);
      EXPECT_EQ(link.adapter.Count(0x12), 0);
    }
    s.Close();
    Loop().FlushDeleted();
  }
}

// A meter that talks only at the speed it was switched to: silent behind
// the adapter's port at the session's speed, answering once the port is
// set to its own.
TEST_F(Qj02Modes, TheMeterAnswersOnceThePortRunsAtItsSpeed) {
  AdapterLink link(Link::kSerial);
  link.adapter.SetPortMeter([&](const Bytes& r, const qj02sim::MeterPort& port) {
    return port.baud == 9600 ? link.meter.Answer(r) : Bytes{};
  });
  TQj02QueueIDChanel s;
  Heard h;
  h.Listen(s);
  auto p = link.Params(dortex::qj::kModeUart2);
  p.meterBaud = 2400;
  ASSERT_EQ(s.Open(p), 1);
  ASSERT_TRUE(Drive([&] { return s.State() == 2; }, 20000));
  EXPECT_EQ(link.adapter.Port().baud, 2400u);
  const Bytes q = ReadRegisters(1, 0x20, 1);
  ASSERT_TRUE(s.Write(q.data(), 8, 1, false));
  ASSERT_TRUE(Until([&] { return h.answers.count(1) == 1; }));
  EXPECT_TRUE(h.answers[1].empty());
  ASSERT_TRUE(s.SetUartParams(9600, 1000, 50, 2));
  ASSERT_TRUE(Until([&] { return h.answers.count(2) == 1; }));
  ASSERT_TRUE(s.Write(q.data(), 8, 3, false));
  ASSERT_TRUE(Until([&] { return h.answers.count(3) == 1; }));
  EXPECT_EQ(h.answers[3], RegistersAnswer(1, 0x20, 1));
  s.Close();
}

struct FailureCase {
  const char* name;
  Link link;
  std::function<void(AdapterLink&)> fault;
  std::string text;
  uint8_t mode = 3;
  int retriedCommand = -1;  // sent 1 + retries times
  int sends = 0;
};

class Qj02Failures : public LoopTest {};

TEST_F(Qj02Failures, EachFailureGivesItsTextAndStateZero) {
  auto silence = [](int command) { return [command](AdapterLink& l) { l.adapter.AddFault({Fault::Silence, command, 0, -1}); }; };
  const FailureCase cases[] = {
      {"wrong type", Link::kSerial, [](AdapterLink& l) { l.adapter.SetType("QJ03"); }, "Не верный тип адаптера"},
      {"wrong password", Link::kSerial, [](AdapterLink& l) { l.adapter.SetPassword("other"); }, "Неправильный пароль"},
      {"silent adapter", Link::kSerial, silence(0x00), "Истек таймаут при запросе соединения", 3, 0x00, 6},
      {"silent redirection", Link::kUdp, silence(0x01), "Истек таймаут при перенаправлении порта", 3, 0x01, 3},
      {"silent port configuration", Link::kSerial, silence(0x10), "Истек таймаут при конфигурировании порта", 0, 0x10, 3},
      {"silent signals", Link::kSerial, silence(0x12), "Истек таймаут при установке сигнала порта", 0, 0x12, 3},
      {"silent password", Link::kModem, silence(0x05), "Истек таймаут при установке пароля", 3, 0x05, 3},
      {"another server", Link::kRelay, [](AdapterLink& l) { l.Relay().SetGreetingName("OTHERSV"); },
       "Ошибка при запросе версии сервера"},
      {"greeting a byte short", Link::kRelay, [](AdapterLink& l) { l.Relay().SetShortGreeting(true); },
       "Ошибка при запросе версии сервера"},
      {"client refused", Link::kRelay, [](AdapterLink& l) { l.Relay().SetRefuseClient(true); },
       "Ошибка при отсылки версии клиента"},
      {"associated with another adapter", Link::kRelay,
       [](AdapterLink& l) { l.Relay().SetAssociateAs("QJ02000000000999"); },
       "Канал с требуемым идентификатором отсутствует"},
  };
  for (const FailureCase& c : cases) {
    AdapterLink link(c.link);
    c.fault(link);
    TQj02QueueIDChanel s;
    Heard h;
    h.Listen(s);
    ASSERT_EQ(s.Open(link.Params(c.mode)), 1) << c.name;
    EXPECT_TRUE(Drive([&] { return h.Said(c.text); }, 20000)) << c.name << ": " << ::testing::PrintToString(h.texts);
    EXPECT_EQ(s.State(), 0) << c.name;
    EXPECT_EQ(h.states.back(), 0) << c.name;
    if (c.retriedCommand >= 0) {
      Until([&] { return link.adapter.Count(static_cast<uint8_t>(c.retriedCommand)) >= c.sends; }, 1000);
      EXPECT_EQ(link.adapter.Count(static_cast<uint8_t>(c.retriedCommand)), c.sends) << c.name;
    }
    s.Close();
    Loop().FlushDeleted();
  }
}

// An adapter of another type or ID, or a password it refuses: the text,
// channel state 0, no more retries or time-out; the session keeps its step
// and its transport until the owner closes it.
TEST_F(Qj02Failures, ARefusalLeavesTheSessionToItsOwner) {
  struct Case {
    const char* name;
    bool relaySession;  // the relay-server session over UDP, else the adapter session over the serial port
    std::function<void(AdapterLink&)> fault;
    std::string adapterId;
    uint8_t mode;
    const char* text;
    uint8_t step;  // the session state kept
  };
  const Case cases[] = {
      {"wrong type", false, [](AdapterLink& l) { l.adapter.SetType("QJ03"); }, "", 3, "Не верный тип адаптера", 6},
      {"another adapter", false, [](AdapterLink&) {}, "QJ02000000000777", 3, "ID адаптера не совпадает", 6},
      {"wrong password", false, [](AdapterLink& l) { l.adapter.SetPassword("other"); }, "", 3, "Неправильный пароль",
       11},
      {"another adapter behind the relay", true, [](AdapterLink&) {}, "QJ02000000000777", 3,
       "ID адаптера не совпадает", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AdapterLink link(c.relaySession ? Link::kUdp : Link::kSerial);
    c.fault(link);
    std::unique_ptr<dortex::qj::TAdapterSession> owned;
    Heard h;
    if (c.relaySession) {
      auto g = std::make_unique<dortex::qj::TGPRSQueueIDChanel>();
      h.Listen(*g);
      const auto p = link.Params();
      ASSERT_EQ(g->Open(p.kind, c.adapterId, p.address, p.port, 6000, nullptr), 1);
      owned = std::move(g);
    } else {
      auto a = std::make_unique<TQj02QueueIDChanel>();
      h.Listen(*a);
      auto p = link.Params(c.mode);
      p.adapterId = c.adapterId;
      ASSERT_EQ(a->Open(p), 1);
      owned = std::move(a);
    }
    dortex::qj::TAdapterSession& s = *owned;
    ASSERT_TRUE(Drive([&] { return h.Said(c.text); }, 20000)) << ::testing::PrintToString(h.texts);
    EXPECT_EQ(s.State(), 0);
    EXPECT_EQ(h.states.back(), 0);
    EXPECT_EQ(s.SessionState(), c.step);
    EXPECT_NE(s.Transport(), nullptr);
    EXPECT_EQ(s.Countdown(), 0u);
    EXPECT_EQ(s.Retries(), 0);
    s.Close();
    EXPECT_EQ(s.SessionState(), 0);
    EXPECT_EQ(s.Transport(), nullptr);
    owned.reset();
    Loop().FlushDeleted();
  }
}

// The expected ID is compared with the adapter's 16 characters whole: empty
// accepts any adapter, an ID of other than 16 characters never matches.
TEST_F(Qj02Failures, ExpectedIdComparedWhole) {
  for (const auto& [expected, fits] : std::vector<std::pair<std::string, bool>>{
           {"QJ02000000000001", true}, {"", true}, {"QJ02000000000002", false}, {"QJ0200000000000", false}}) {
    AdapterLink link(Link::kSerial);
    TQj02QueueIDChanel s;
    Heard h;
    h.Listen(s);
    auto p = link.Params();
    p.adapterId = expected;
    ASSERT_EQ(s.Open(p), 1);
    Drive([&] { return s.State() == 0 || s.State() == 2; }, 5000);
    EXPECT_EQ(s.State(), fits ? 2 : 0) << expected;
    EXPECT_EQ(h.Said("ID адаптера не совпадает"), !fits) << expected;
    s.Close();
    Loop().FlushDeleted();
  }
  // An adapter whose ID is shorter (zero bytes after it) is not the one
  // named by that shorter text, over any link and in either session.
  for (const bool relaySession : {false, true}) {
    for (const Link l : {Link::kUdp, Link::kSerial}) {
      if (relaySession && l != Link::kUdp) continue;
      SCOPED_TRACE(std::string(LinkName(l)) + (relaySession ? " relay session" : ""));
      AdapterLink link(l);
      link.adapter.SetId("SHORT-ID");
      Heard h;
      std::unique_ptr<dortex::qj::TAdapterSession> s;
      if (relaySession) {
        auto g = std::make_unique<dortex::qj::TGPRSQueueIDChanel>();
        h.Listen(*g);
        const auto p = link.Params();
        ASSERT_EQ(g->Open(p.kind, "SHORT-ID", p.address, p.port, 6000, nullptr), 1);
        s = std::move(g);
      } else {
        auto a = std::make_unique<TQj02QueueIDChanel>();
        h.Listen(*a);
        auto p = link.Params();
        p.adapterId = "SHORT-ID";
        ASSERT_EQ(a->Open(p), 1);
        s = std::move(a);
      }
      EXPECT_TRUE(Drive([&] { return s->State() == 0 || s->State() == 2; }, 5000));
      EXPECT_EQ(s->State(), 0);
      EXPECT_TRUE(h.Said("ID адаптера: SHORT-ID"));
      EXPECT_TRUE(h.Said("ID адаптера не совпадает"));
      s->Close();
      s.reset();
      Loop().FlushDeleted();
    }
  }
}

TEST_F(Qj02Failures, OpenRefusals) {
  TQj02QueueIDChanel s;
  Heard h;
  h.Listen(s);
  dortex::qj::TQj02OpenParams p;
  p.mode = 4;
  EXPECT_EQ(s.Open(p), -1);
  p.mode = 3;
  p.kind = static_cast<dortex::qj::ChannelKind>(5);
  EXPECT_EQ(s.Open(p), -1);
  EXPECT_EQ(s.State(), 0);
  p.kind = dortex::qj::kKindUdp;
  p.address = "";
  EXPECT_EQ(s.Open(p), -1);
  EXPECT_TRUE(h.Said("Не указан адрес адаптера"));
  p.kind = dortex::qj::kKindSerial;
  p.portName = "COM9";  // no device behind it
  dortex::SettingsStore::Instance().WriteString(dortex::kPortsKey, "COM9", "/dev/null-port");
  EXPECT_EQ(s.Open(p), -1);
  p.kind = dortex::qj::kKindTapi;
  p.modemName = "Modem A";
  p.phone = std::string(81, '1');
  EXPECT_EQ(s.Open(p), -1);
  EXPECT_TRUE(h.Said("Номер телефона длиннее 80 символов"));
  p.phone = "";
  EXPECT_EQ(s.Open(p), -1);
  EXPECT_TRUE(h.Said("Нет номера телефона"));
  p.phone = "123";
  EXPECT_EQ(s.Open(p), -1);
  EXPECT_TRUE(h.Said("Ошибка открытия линии"));
}

TEST_F(Qj02Failures, RefusedTcpConnectionAndLostLinks) {
  {
    TQj02QueueIDChanel s;
    Heard h;
    h.Listen(s);
    dortex::qj::TQj02OpenParams p;
    p.kind = dortex::qj::kKindTcp;
    p.address = "127.0.0.1";
    p.port = sim::UnusedTcpPort();
    ASSERT_EQ(s.Open(p), 1);
    EXPECT_EQ(s.State(), 1);
    ASSERT_TRUE(Until([&] { return s.State() == 0; }));
    EXPECT_TRUE(h.Said(dortex::qj::SocketErrorLine(dortex::kSockRefused))) << ::testing::PrintToString(h.texts);
  }
  for (Link l : {Link::kRelay, Link::kModem}) {
    AdapterLink link(l);
    TQj02QueueIDChanel s;
    Heard h;
    h.Listen(s);
    ASSERT_EQ(s.Open(link.Params()), 1);
    ASSERT_TRUE(Drive([&] { return s.State() == 2; }, 20000));
    if (l == Link::kRelay)
      link.Relay().Peer().Drop();
    else
      link.Modem().CarrierLost();
    EXPECT_TRUE(Until([&] { return s.State() == 0; })) << LinkName(l);
    s.Close();
    Loop().FlushDeleted();
  }
}

// ---- packets ------------------------------------------------------------------

class Qj02Packets : public LoopTest {
 protected:
  void Connect(Link l = Link::kSerial) {
    link = std::make_unique<AdapterLink>(l);
    h.Listen(s);
    ASSERT_EQ(s.Open(link->Params()), 1);
    ASSERT_TRUE(Drive([&] { return s.State() == 2; }, 20000));
  }
  void TearDown() override {
    s.Close();
    LoopTest::TearDown();
  }
  Bytes q = ReadRegisters(1, 0x20, 1);
  std::unique_ptr<AdapterLink> link;
  TQj02QueueIDChanel s;
  Heard h;
};

TEST_F(Qj02Packets, TicksAfterAnAnswer) {
  Connect();
  link->adapter.AddFault({Fault::Silence, 0x50, 0, 1});
  ASSERT_TRUE(s.Write(q.data(), 8, 1, false));
  ASSERT_TRUE(s.Write(q.data(), 8, 2, false));
  EXPECT_EQ(s.Outstanding().at(1).ticks, 120u);
  ASSERT_TRUE(Until([&] { return h.answered.size() == 1; }));
  EXPECT_EQ(h.answered[0], 2u);
  EXPECT_EQ(s.Outstanding().at(1).ticks, 100u);
  for (int i = 0; i < 3; ++i) Loop().Advance(50);
  EXPECT_EQ(s.Outstanding().at(1).ticks, 97u);
  // An answer under an id not outstanding raises nothing, but the packets
  // still waiting start afresh.
  link->Pty().Push({qj02sim::Frame(qj02sim::WithCrc({0x50, 0x63, 0x00, 0x01, 0x00, 0x55}))});
  EXPECT_TRUE(Until([&] { return s.Outstanding().at(1).ticks == 100u; }, 2000));
  EXPECT_EQ(s.Outstanding().at(1).ticks, 100u);
  EXPECT_EQ(h.answered.size(), 1u);
  EXPECT_EQ(s.OutstandingCount(), 1);
}

// A packet the owner sends while it handles an answer waits as the others
// do after that answer: with 6000 ms 100 ticks, not its first 120.
TEST_F(Qj02Packets, APacketSentInsideTheAnswerEventWaitsAsTheOthers) {
  Connect();
  link->adapter.AddFault({Fault::Silence, 0x50, 0, 1});
  // The packet sent inside the event is not answered either: the test looks
  // at it while it waits (an answer would take it off, and raise the event
  // a second time). It is the second packet this fault sees: the first goes
  // to the fault above.
  link->adapter.AddFault({Fault::Silence, 0x50, 1, 1});
  ASSERT_TRUE(s.Write(q.data(), 8, 1, false));  // never answered
  ASSERT_TRUE(s.Write(q.data(), 8, 2, false));
  uint16_t resent = 0;
  s.OnRecvPacketEvent = [&](const uint8_t*, uint16_t, uint32_t tag) {
    h.answered.push_back(tag);
    resent = s.NextPacketId();
    ASSERT_TRUE(s.Write(q.data(), 8, 3, false));
  };
  ASSERT_TRUE(Until([&] { return h.answered.size() == 1; }));
  ASSERT_EQ(s.Outstanding().count(resent), 1u);
  EXPECT_EQ(s.Outstanding().at(resent).ticks, 100u);
  EXPECT_EQ(s.Outstanding().at(1).ticks, 100u);
}

// Packet ticks at the start and after another packet's answer: the adapter
// session restarts them a second short (its time-out word held at 65535),
// the relay-server session with their whole time.
TEST(Qj02Ticks, Arithmetic) {
  struct Case {
    uint32_t ms, start, rearm, relayRearm;
  };
  for (const Case& c : {Case{6000, 120, 100, 120}, Case{2000, 40, 40, 40}, Case{70000, 1400, 1290, 1400}}) {
    dortex::qj::TGPRSQueueIDChanel g;
    g.Open(0, "", "", 0, c.ms, nullptr);  // refused, the time-out kept
    EXPECT_EQ(g.StartTicks(), c.start) << c.ms;
    EXPECT_EQ(g.RearmTicks(), c.relayRearm) << c.ms;
    TQj02QueueIDChanel a;
    dortex::qj::TQj02OpenParams p;
    p.kind = static_cast<dortex::qj::ChannelKind>(5);
    p.commandMs = c.ms;
    a.Open(p);  // refused, the time-out kept
    EXPECT_EQ(a.StartTicks(), c.start) << c.ms;
    EXPECT_EQ(a.RearmTicks(), c.rearm) << c.ms;
  }
}

TEST_F(Qj02Packets, TwentyOutstandingLossAndRepeat) {
  Connect();
  link->adapter.AddFault({Fault::Lose, 0x50, 0, -1});
  for (uint32_t tag = 1; tag <= 20; ++tag) ASSERT_TRUE(s.Write(q.data(), 8, tag, tag == 20));
  EXPECT_FALSE(s.Write(q.data(), 8, 21, false));
  ASSERT_TRUE(Until([&] { return link->adapter.Count(0x50) == 20; }));
  ASSERT_TRUE(Drive([&] { return h.lost.size() == 20; }, 7000));
  EXPECT_EQ(std::count(h.texts.begin(), h.texts.end(), "Пакет потерян"), 19);  // the silent one says nothing
  EXPECT_EQ(s.OutstandingCount(), 0);
  EXPECT_FALSE(s.RepeatPacket(99, false));
  link->adapter.ClearFaults();
  ASSERT_TRUE(s.RepeatPacket(7, false));
  ASSERT_TRUE(Until([&] { return h.answered.size() == 1; }));
  EXPECT_EQ(h.answered[0], 7u);
  EXPECT_EQ(h.answers[7], RegistersAnswer(1, 0x20, 1));
  EXPECT_EQ(link->adapter.LastPacket(0x03), qj02sim::WithCrc({0x03, 0x01, 0x07, 0x00}));
  EXPECT_TRUE(s.Write(q.data(), 8, 21, false));
}

// A lost packet's entry stays through the answers and errors of its
// repeats: the owner may ask again. A new request under the tag ends it,
// and of two packets of one tag lost together the first keeps the entry.
TEST_F(Qj02Packets, TheLostEntryStaysUntilANewRequestUnderItsTag) {
  Connect();
  auto repeatedId = [&] {
    const Bytes repeat = link->adapter.LastPacket(0x03);
    return Bytes(repeat.begin() + 2, repeat.begin() + 4);
  };
  // Tag 7: the adapter holds no answer of it, so a repeat is an error.
  link->adapter.AddFault({Fault::Silence, 0x50, 0, 1});
  ASSERT_TRUE(s.Write(q.data(), 8, 7, false));
  ASSERT_TRUE(Drive([&] { return h.lost.size() == 1; }, 7000));
  for (size_t asked = 1; asked <= 2; ++asked) {
    ASSERT_TRUE(s.RepeatPacket(7, false)) << asked;
    ASSERT_TRUE(Until([&] { return h.errors.size() == asked; })) << asked;
  }
  EXPECT_EQ(h.errors, (std::vector<uint32_t>{7, 7}));
  // Tag 8: the answer is held and comes with each repeat.
  link->adapter.AddFault({Fault::Lose, 0x50, 0, 1});
  ASSERT_TRUE(s.Write(q.data(), 8, 8, false));
  ASSERT_TRUE(Drive([&] { return h.lost.size() == 2; }, 7000));
  for (size_t asked = 1; asked <= 2; ++asked) {
    ASSERT_TRUE(s.RepeatPacket(8, false)) << asked;
    ASSERT_TRUE(Until([&] { return h.answered.size() == asked; })) << asked;
  }
  EXPECT_EQ(h.answered, (std::vector<uint32_t>{8, 8}));
  EXPECT_EQ(h.answers[8], RegistersAnswer(1, 0x20, 1));
  // A new request under the tag: the old loss is over.
  ASSERT_TRUE(s.Write(q.data(), 8, 8, false));
  ASSERT_TRUE(Until([&] { return h.answered.size() == 3; }));
  EXPECT_FALSE(s.RepeatPacket(8, false));
  // Two packets of tag 9 lost in one tick: the first one's id is repeated.
  link->adapter.AddFault({Fault::Lose, 0x50, 0, 2});
  const uint16_t first = s.NextPacketId();
  ASSERT_TRUE(s.Write(q.data(), 8, 9, false));
  ASSERT_TRUE(s.Write(q.data(), 8, 9, false));
  ASSERT_TRUE(Until([&] { return link->adapter.Count(0x50) == 5; }));
  ASSERT_TRUE(Drive([&] { return h.lost.size() == 4; }, 7000));
  ASSERT_TRUE(s.RepeatPacket(9, false));
  ASSERT_TRUE(Until([&] { return link->adapter.Count(0x03) == 5; }));
  EXPECT_EQ(repeatedId(), (Bytes{static_cast<uint8_t>(first), static_cast<uint8_t>(first >> 8)}));
}

// While its answer is handed on, the packet is still waited for: the owner
// sees it among the outstanding ones; it is gone after the event.
TEST_F(Qj02Packets, TheAnsweredPacketIsRemovedAfterItsEvent) {
  Connect();
  link->adapter.AddFault({Fault::Silence, 0x50, 0, 1});
  ASSERT_TRUE(s.Write(q.data(), 8, 1, false));  // never answered
  ASSERT_TRUE(s.Write(q.data(), 8, 2, false));
  int seen = -1;
  s.OnRecvPacketEvent = [&](const uint8_t*, uint16_t, uint32_t tag) {
    h.answered.push_back(tag);
    seen = s.OutstandingCount();
  };
  ASSERT_TRUE(Until([&] { return h.answered.size() == 1; }));
  EXPECT_EQ(h.answered[0], 2u);
  EXPECT_EQ(seen, 2);
  EXPECT_EQ(s.OutstandingCount(), 1);
}

TEST_F(Qj02Packets, ErrorAnswerAndMeterSilence) {
  Connect();
  link->adapter.AddFault({Fault::Error, 0x50, 0, 1, 4});
  ASSERT_TRUE(s.Write(q.data(), 8, 5, false));
  ASSERT_TRUE(Until([&] { return h.errors.size() == 1; }));
  EXPECT_EQ(h.errors[0], 5u);
  EXPECT_TRUE(h.Said("Ошибка пакета"));
  // A request the meter does not answer: an empty answer.
  Bytes other = ReadRegisters(9, 0, 1);
  ASSERT_TRUE(s.Write(other.data(), 8, 6, false));
  ASSERT_TRUE(Until([&] { return h.answered.size() == 1; }));
  EXPECT_TRUE(h.answers[6].empty());
  EXPECT_TRUE(h.Said("Нет ответа на команду"));
}

// An empty answer is handed on first; "Нет ответа на команду" follows it.
TEST_F(Qj02Packets, NoAnswerIsSaidAfterTheEmptyAnswerIsHandedOn) {
  Connect();
  bool handed = false;
  size_t textsAtEvent = 0;
  s.OnRecvPacketEvent = [&](const uint8_t*, uint16_t n, uint32_t) {
    handed = n == 0;
    textsAtEvent = h.texts.size();
  };
  const Bytes other = ReadRegisters(9, 0, 1);  // no meter at this address
  ASSERT_TRUE(s.Write(other.data(), 8, 6, false));
  ASSERT_TRUE(Until([&] { return handed; }));
  ASSERT_FALSE(h.texts.empty());
  EXPECT_EQ(h.texts.back(), "Нет ответа на команду");
  EXPECT_EQ(textsAtEvent, h.texts.size() - 1);
}

TEST_F(Qj02Packets, OversizeFrameOnTheLineIsSkipped) {
  Connect();
  sim::Reply junk;
  junk.bytes.push_back(0x7E);
  junk.bytes.insert(junk.bytes.end(), 700, 0x31);
  link->Pty().Push(junk);
  ASSERT_TRUE(s.Write(q.data(), 8, 1, false));
  ASSERT_TRUE(Until([&] { return h.answered.size() == 1; }));
  EXPECT_EQ(h.answers[1], RegistersAnswer(1, 0x20, 1));
}

TEST_F(Qj02Packets, UdpTakesOnlyItsPeer) {
  Connect(Link::kUdp);
  link->adapter.AddFault({Fault::Silence, 0x50, 0, 1});
  ASSERT_TRUE(s.Write(q.data(), 8, 1, false));
  ASSERT_TRUE(Until([&] { return link->adapter.Count(0x50) == 1; }));
  link->Udp().SendForeign(qj02sim::WithCrc({0x50, 0x01, 0x00, 0x01, 0x00, 'F'}));
  link->Udp().Send(qj02sim::WithCrc({0x50, 0x01, 0x00, 0x01, 0x00, 'R'}));
  ASSERT_TRUE(Until([&] { return h.answered.size() == 1; }));
  Loop().RunOnce(20);
  EXPECT_EQ(h.answers[1], Bytes{'R'});
  EXPECT_EQ(h.answered.size(), 1u);
}

TEST_F(Qj02Packets, TcpAnswersSplitAndJoined) {
  Connect(Link::kRelay);
  link->adapter.SetSplitPause(30);
  ASSERT_TRUE(s.Write(q.data(), 8, 1, false));
  ASSERT_TRUE(Until([&] { return h.answered.size() == 1; }));
  link->adapter.SetSplitPause(0);
  link->adapter.SetJoin(true);
  ASSERT_TRUE(s.Write(q.data(), 8, 2, false));
  ASSERT_TRUE(s.Write(q.data(), 8, 3, false));
  ASSERT_TRUE(Until([&] { return h.answered.size() == 3; }));
  EXPECT_EQ(h.answers[3], RegistersAnswer(1, 0x20, 1));
}

TEST_F(Qj02Packets, NrvOperationList) {
  link = std::make_unique<AdapterLink>(Link::kSerial);
  // A byte-protocol meter: echo of the command byte, eight data bytes, sum.
  int pages = 0;
  link->adapter.SetMeter([&pages](const Bytes& request) {
    Bytes r{request.empty() ? uint8_t(0) : request[0]};
    for (int i = 0; i < 8; ++i) r.push_back(static_cast<uint8_t>(0x10 * pages + i));
    ++pages;
    r.insert(r.end(), {0, 0});
    return r;
  });
  h.Listen(s);
  ASSERT_EQ(s.Open(link->Params(dortex::qj::kModeNrv)), 1);
  ASSERT_TRUE(Drive([&] { return s.State() == 2; }, 20000));
  const Bytes list = {1, 0, 2, 3, 3, 12, 7, 4, 8, 1, 3};  // the odd last byte is not sent
  ASSERT_TRUE(s.Write(list.data(), static_cast<int32_t>(list.size()), 1, false));
  ASSERT_TRUE(Until([&] { return h.answered.size() == 1; }));
  EXPECT_EQ(h.answers[1], (Bytes{0, 1, 2, 3, 0x10, 0x11, 0x12, 0x13}));
}

// ---- the relay-server session ----------------------------------------------------

class GprsSession : public LoopTest {};

TEST_F(GprsSession, OverTheRelayAndOverUdp) {
  for (Link l : {Link::kRelay, Link::kUdp}) {
    AdapterLink link(l);
    dortex::qj::TGPRSQueueIDChanel s;
    Heard h;
    h.Listen(s);
    const auto p = link.Params();
    ASSERT_EQ(s.Open(p.kind, l == Link::kRelay ? link.adapter.Id() : "", p.address, p.port, 6000, nullptr), 1);
    ASSERT_TRUE(Drive([&] { return s.State() == 2; }, 20000)) << ::testing::PrintToString(h.texts);
    EXPECT_EQ(s.SessionState(), 8);
    const std::vector<uint8_t> expected =
        l == Link::kRelay ? std::vector<uint8_t>{0x02} : std::vector<uint8_t>{0x00, 0x01, 0x02};
    EXPECT_EQ(link.adapter.Commands(), expected);
    EXPECT_EQ(link.adapter.LastPacket(0x02)[1], 1);  // activation action 1
    const Bytes q = ReadRegisters(1, 5, 3);
    ASSERT_TRUE(s.Write(q.data(), 8, 40, false));
    // The meter does not answer another address: the empty answer of a
    // packet that is not silent makes it lost at once; that of a silent one
    // only removes its record, with no event.
    const Bytes other = ReadRegisters(7, 5, 3);
    ASSERT_TRUE(s.Write(other.data(), 8, 41, false));
    ASSERT_TRUE(s.Write(other.data(), 8, 42, true));
    ASSERT_TRUE(Until([&] { return h.answered.size() == 1 && h.lost.size() == 1 && s.Outstanding().empty(); }));
    EXPECT_EQ(h.answers[40], RegistersAnswer(1, 5, 3));
    EXPECT_EQ(h.lost, std::vector<uint32_t>{41});
    EXPECT_TRUE(h.errors.empty());
    EXPECT_EQ(std::count(h.texts.begin(), h.texts.end(), "Нет ответа на команду"), 1);
    s.Close();
    if (l == Link::kUdp) {
      ASSERT_TRUE(Until([&] { return link.adapter.Count(0x01) == 2; }));
      EXPECT_EQ(link.adapter.LastPacket(0x01)[1], 192);
    }
    Loop().FlushDeleted();
  }
}

// The relay session restarts its waiting packets only on the answer of one
// of them, and then with their whole time.
TEST_F(GprsSession, OnlyAnAnswerWaitedForRestartsTheOthers) {
  AdapterLink link(Link::kUdp);
  link.adapter.AddFault({Fault::Silence, 0x50, 0, 1});
  dortex::qj::TGPRSQueueIDChanel s;
  Heard h;
  h.Listen(s);
  const auto p = link.Params();
  ASSERT_EQ(s.Open(p.kind, "", p.address, p.port, 6000, nullptr), 1);
  ASSERT_TRUE(Drive([&] { return s.State() == 2; }, 20000));
  const Bytes q = ReadRegisters(1, 5, 3);
  ASSERT_TRUE(s.Write(q.data(), 8, 1, false));
  ASSERT_TRUE(Until([&] { return link.adapter.Count(0x50) == 1; }));
  for (int i = 0; i < 3; ++i) Loop().Advance(50);
  EXPECT_EQ(s.Outstanding().at(1).ticks, 117u);
  link.Udp().Send(qj02sim::WithCrc({0x50, 0x63, 0x00, 0x01, 0x00, 'R'}));
  Until([&] { return s.Outstanding().at(1).ticks != 117u; }, 500);
  EXPECT_EQ(s.Outstanding().at(1).ticks, 117u);
  ASSERT_TRUE(s.Write(q.data(), 8, 2, false));
  ASSERT_TRUE(Until([&] { return h.answered.size() == 1; }));
  EXPECT_EQ(h.answered[0], 2u);
  EXPECT_EQ(s.Outstanding().at(1).ticks, 120u);
  s.Close();
  Loop().FlushDeleted();
}

// An error answer: the adapter session has removed the packet when its
// event runs, the relay session removes it after the event.
TEST_F(GprsSession, APacketWithAnErrorAnswerIsRemovedAfterItsEvent) {
  for (bool relay : {false, true}) {
    AdapterLink link(Link::kUdp);
    link.adapter.AddFault({Fault::Error, 0x50, 0, 1, 4});
    dortex::qj::TQj02QueueIDChanel adapter;
    dortex::qj::TGPRSQueueIDChanel gprs;
    dortex::qj::TAdapterSession& s = relay ? static_cast<dortex::qj::TAdapterSession&>(gprs) : adapter;
    Heard h;
    h.Listen(s);
    int seen = -1;
    s.OnErrorPacketEvent = [&](uint32_t tag) {
      h.errors.push_back(tag);
      seen = s.OutstandingCount();
    };
    const auto p = link.Params();
    if (relay)
      ASSERT_EQ(gprs.Open(p.kind, "", p.address, p.port, 6000, nullptr), 1);
    else
      ASSERT_EQ(adapter.Open(p), 1);
    ASSERT_TRUE(Drive([&] { return s.State() == 2; }, 20000)) << ::testing::PrintToString(h.texts);
    const Bytes q = ReadRegisters(1, 5, 3);
    ASSERT_TRUE(s.Write(q.data(), 8, 5, false));
    ASSERT_TRUE(Until([&] { return h.errors.size() == 1; }));
    EXPECT_EQ(seen, relay ? 1 : 0) << (relay ? "relay" : "adapter");
    EXPECT_EQ(s.OutstandingCount(), 0);
    s.Close();
    Loop().FlushDeleted();
  }
}

TEST_F(GprsSession, Failures) {
  {
    dortex::qj::TGPRSQueueIDChanel s;
    EXPECT_EQ(s.Open(2, "", "127.0.0.1", 1, 6000, nullptr), -1);
    EXPECT_EQ(s.State(), 0);
  }
  {
    AdapterLink link(Link::kRelay);
    dortex::qj::TGPRSQueueIDChanel s;
    Heard h;
    h.Listen(s);
    ASSERT_EQ(s.Open(3, "UNKNOWN", "127.0.0.1", link.Params().port, 6000, nullptr), 1);
    EXPECT_TRUE(Drive([&] { return s.State() == 0; }, 5000));
    EXPECT_TRUE(h.Said("Канал с требуемым идентификатором отсутствует"));
  }
  {
    AdapterLink link(Link::kUdp);
    dortex::qj::TGPRSQueueIDChanel s;
    Heard h;
    h.Listen(s);
    ASSERT_EQ(s.Open(4, "QJ02000000000777", "127.0.0.1", link.Params().port, 6000, nullptr), 1);
    EXPECT_TRUE(Drive([&] { return s.State() == 0; }, 5000));
    EXPECT_TRUE(h.Said("ID адаптера не совпадает"));
  }
  Loop().FlushDeleted();
}

// An adapter that never confirms the activation: after the step's sends
// the set-up goes on as after its answer, without an error.
TEST_F(Qj02Failures, ASilentActivationIsTakenAsDone) {
  struct Case {
    const char* name;
    bool relaySession;
    Link link;
    uint8_t mode;
    int activations;         // sends of the activation command
    std::vector<uint8_t> commands;
    int sessionState;
  };
  const Case cases[] = {
      {"adapter over UDP, password", false, Link::kUdp, 3, 3, {0x00, 0x01, 0x02, 0x02, 0x02, 0x05}, 12},
      {"adapter over a port, port and signals", false, Link::kSerial, 0, 3,
       {0x00, 0x02, 0x02, 0x02, 0x10, 0x12}, 12},
      {"adapter through the relay, port", false, Link::kRelay, 1, 6,
       {0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x20}, 12},
      {"relay session over UDP", true, Link::kUdp, 3, 3, {0x00, 0x01, 0x02, 0x02, 0x02}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AdapterLink link(c.link);
    link.adapter.AddFault({Fault::Silence, 0x02, 0, -1});
    Heard h;
    std::unique_ptr<dortex::qj::TAdapterSession> s;
    if (c.relaySession) {
      auto g = std::make_unique<dortex::qj::TGPRSQueueIDChanel>();
      h.Listen(*g);
      const auto p = link.Params();
      ASSERT_EQ(g->Open(p.kind, "", p.address, p.port, 6000, nullptr), 1);
      s = std::move(g);
    } else {
      auto a = std::make_unique<TQj02QueueIDChanel>();
      h.Listen(*a);
      ASSERT_EQ(a->Open(link.Params(c.mode)), 1);
      s = std::move(a);
    }
    EXPECT_TRUE(Drive([&] { return s->State() != 1; }, 30000)) << ::testing::PrintToString(h.texts);
    EXPECT_EQ(s->State(), 2) << ::testing::PrintToString(h.texts);
    EXPECT_EQ(s->SessionState(), c.sessionState);
    EXPECT_EQ(link.adapter.Count(0x02), c.activations);
    EXPECT_EQ(link.adapter.Commands(), c.commands);
    EXPECT_EQ(std::count(h.states.begin(), h.states.end(), 0), 0);
    EXPECT_FALSE(h.Said("Истек таймаут активации"));
    s->Close();
    Loop().FlushDeleted();
  }
}


// ---- end to end with the Nrv Modbus meter -------------------------------------

class NrvBehindAdapter : public LoopTest, public ::testing::WithParamInterface<Link> {};

TEST_P(NrvBehindAdapter, RequestsTravelAsPacketsAndAnswersArriveAsADirectReadGetsThem) {
  AdapterLink link(GetParam());
  nrvsim::Simulator meter(nrvsim::Nrv100Table(), nrvsim::SampleNrv100Memory());
  nrvsim::Simulator direct(nrvsim::Nrv100Table(), nrvsim::SampleNrv100Memory());
  link.adapter.SetMeter([&meter](const Bytes& r) { return meter.Respond(r).bytes; });
  TQj02QueueIDChanel s;
  Heard h;
  h.Listen(s);
  ASSERT_EQ(s.Open(link.Params()), 1);
  ASSERT_TRUE(Drive([&] { return s.State() == 2; }, 20000));
  const std::vector<Bytes> requests = {qj02sim::WithCrc({0x01, 0x11}), ReadRegisters(1, 0, 8)};
  for (uint32_t tag = 0; tag < requests.size(); ++tag)
    ASSERT_TRUE(s.Write(requests[tag].data(), static_cast<int32_t>(requests[tag].size()), tag, false));
  ASSERT_TRUE(Until([&] { return h.answered.size() == requests.size(); }));
  for (uint32_t tag = 0; tag < requests.size(); ++tag) {
    const Bytes expected = direct.Respond(requests[tag]).bytes;
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(h.answers[tag], expected) << tag;
  }
}

INSTANTIATE_TEST_SUITE_P(Links, NrvBehindAdapter, ::testing::Values(Link::kSerial, Link::kModem, Link::kRelay, Link::kUdp),
                         [](const auto& i) { return std::string(LinkName(i.param)); });

}  // namespace
