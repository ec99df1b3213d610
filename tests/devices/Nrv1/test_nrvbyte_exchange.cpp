// The byte-protocol exchange layer against the Nrv1 simulator through the
// real serial transport (a pseudo-terminal), in native and adapter mode; the
// wake-up and the device-server drain through a scripted channel table
// (a pseudo-terminal has no RTS line).

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "Nrv12Memory.h"
#include "Nrv13Memory.h"
#include "Nrv1Simulator.h"
#include "Nrv2Memory.h"
#include "Nrv3Memory.h"
#include "TransportEnv.h"
#include "devices/Nrv12/Nrv12TestLog.h"
#include "devices/NrvByteLink.h"
#include "devices/NrvByte/NrvExchange.h"
#include "runtime/Extfunctions.h"
#include "runtime/JQException.h"

namespace {

using Bytes = std::vector<uint8_t>;

class NrvOverSerial : public NrvByteLink<> {
 protected:
  void Open(bool adapter, nrv1sim::Memory m = nrv1sim::SampleMemory()) { OpenLink(std::move(m), adapter); }
  int32_t CodeOf(const std::function<void()>& call) {
    auto e = Thrown(call);
    return e ? e->code : 0;
  }
};

TEST_F(NrvOverSerial, NativeRequestsSendTheirBytesAndCheckTheAnswers) {
  Open(false);
  struct Case {
    const char* name;
    std::function<void(uint8_t*)> call;
    Bytes sent;      // bytes the meter receives
    uint8_t request; // the simulator answer it compares with
    int size;
  };
  const Case cases[] = {
      {"version", [&](uint8_t* b) { x_->GetVersionTime(b); }, {13, 6}, 6, 14},
      {"current", [&](uint8_t* b) { x_->GetCurrentParam(b); }, {13, 8}, 8, 84},
      {"day", [&](uint8_t* b) { x_->GetDayRecord(b); }, {13, 12}, 12, 26},
      {"day page", [&](uint8_t* b) { x_->GetArchPage(b, 11, kNrvDayPage); }, {11}, 11, 26},
      {"hour", [&](uint8_t* b) { x_->GetHourRecord(b); }, {13, 7}, 7, 21},
      {"hour page", [&](uint8_t* b) { x_->GetArchPage(b, 11, kNrvHourPage); }, {11}, 11, 21},
  };
  nrv1sim::Simulator reference(nrv1sim::SampleMemory());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env_.Peer().ClearReceived();
    uint8_t buf[84] = {};
    c.call(buf);
    EXPECT_EQ(env_.Peer().Received(), c.sent);
    Bytes req{c.request};
    if (c.request != 6 && c.request != 8 && c.request != 12 && c.request != 7) {
      Bytes first{static_cast<uint8_t>(c.size == 26 ? 12 : 7)};
      reference.Take(first);
    }
    Bytes expected = *reference.Take(req);
    EXPECT_EQ(Bytes(buf, buf + c.size), expected);
  }
  EXPECT_EQ(x_->ModelCode(), 0);
}

TEST_F(NrvOverSerial, NativeFaults) {
  Open(false);
  struct Case {
    nrv1sim::Fault::Kind kind;
    int32_t code;
  };
  const Case cases[] = {
      {nrv1sim::Fault::WrongEcho, 1001},
      {nrv1sim::Fault::BadSum, 1002},
      {nrv1sim::Fault::Short, 1002},
      {nrv1sim::Fault::Silent, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    sim_->AddFault({c.kind, 12});
    uint8_t buf[26];
    EXPECT_EQ(CodeOf([&] { x_->GetDayRecord(buf); }), c.code);
    x_->GetDayRecord(buf);  // the next one is answered
  }
}

TEST_F(NrvOverSerial, SetTcwWritesThreeCheckedBytes) {
  Open(false);
  NrvLinkSettings link;
  link.coldWater[0] = 0x40 + 55 % 16;
  link.coldWater[1] = 0x40 + 55 / 16;
  NrvExchange x(&env_.lib.ks, channel_, link);
  x.SetTCW();
  EXPECT_EQ(env_.Peer().Received(), (Bytes{13, 9, 0x47, 0x43}));
  EXPECT_EQ(sim_->memory().coldWater, (std::vector<uint8_t>{0x47, 0x43}));
}

// Through the converter only the frame's CRC is checked: the identification
// the meter relays arrives with its own echo and sum as they come, for every
// byte-protocol family alike.
TEST_F(NrvOverSerial, AdapterIdentificationIsTakenUnderItsFrameCheck) {
  struct Case {
    const char* family;
    nrv1sim::Memory memory;
    nrv1sim::Fault::Kind kind;
    uint8_t echo;  // the relayed echo delivered
  };
  const Case cases[] = {
      {"Nrv1", nrv1sim::SampleMemory(), nrv1sim::Fault::WrongEcho, 7},
      {"Nrv1", nrv1sim::SampleMemory(), nrv1sim::Fault::RelayedBadSum, 6},
      {"Nrv3", nrv1sim::Nrv3Memory(), nrv1sim::Fault::WrongEcho, 7},
      {"Nrv12", nrv1sim::Nrv12Memory(), nrv1sim::Fault::RelayedBadSum, 6},
      {"Nrv2", nrv1sim::Nrv2Memory(), nrv1sim::Fault::WrongEcho, 7},
      {"Nrv13", nrv1sim::Nrv13Memory(), nrv1sim::Fault::WrongEcho, 7},
      {"Nrv13", nrv1sim::Nrv13Memory(), nrv1sim::Fault::RelayedBadSum, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.family << " " << c.kind);
    TearDown();
    Open(true, c.memory);
    nrv1sim::Simulator reference(c.memory);
    Bytes req{6};
    const Bytes native = *reference.Take(req);
    sim_->AddFault({c.kind, 0x50});
    uint8_t id[14] = {};
    auto e = Thrown([&] { x_->GetVersionTime(id); });
    ASSERT_FALSE(e) << e->code << " " << e->text;
    EXPECT_EQ(id[0], c.echo);
    EXPECT_EQ(Bytes(id + 1, id + 12), Bytes(native.begin() + 1, native.begin() + 12));
    EXPECT_EQ(x_->ModelCode(), native[11]);
  }
}

TEST_F(NrvOverSerial, AdapterFramesAndExceptions) {
  Open(true);
  uint8_t id[14];
  x_->GetVersionTime(id);
  Bytes frame{1, 0x50};
  uint16_t crc = CalcCrc16(frame.data(), 2);
  frame.push_back(static_cast<uint8_t>(crc));
  frame.push_back(static_cast<uint8_t>(crc >> 8));
  EXPECT_EQ(env_.Peer().Received(), frame);
  EXPECT_EQ(id[0], 6);
  EXPECT_EQ(x_->ModelCode(), 0);

  // Block requests send nothing through the converter.
  env_.Peer().ClearReceived();
  uint8_t buf[84] = {0x55};
  x_->GetCurrentParam(buf);
  x_->GetDayRecord(buf);
  EXPECT_TRUE(env_.Peer().Received().empty());
  EXPECT_EQ(buf[0], 0x55);

  struct Case {
    uint8_t exception;
    int32_t code;
    const char* text;
  };
  const Case cases[] = {
      {0, 1100, "Общая ошибка(без конкретизации причины)"},
      {1, 1101, "Недопустимый(неподдерживаемый) код команды"},
      {2, 1102, "Недопустимый(неверный) номер регистра"},
      {3, 1103, "Недопустимое значение в поле данных"},
      {4, 1104, "Внутренняя ошибка прибора"},
      {9, 1100, "Общая ошибка(без конкретизации причины)"},
  };
  for (const Case& c : cases) {
    sim_->AddFault({nrv1sim::Fault::Exception, 6, 0, 1, c.exception});
    auto e = Thrown([&] { x_->SetSleepMode(1); });
    ASSERT_TRUE(e) << int(c.exception);
    EXPECT_EQ(e->code, c.code);
    EXPECT_EQ(e->text, c.text);
  }
  // Busy answers are repeated, a bounded number of times.
  sim_->AddFault({nrv1sim::Fault::Exception, 6, 0, 3, 6});
  int before = sim_->requests(6);
  x_->SetSleepMode(1);
  EXPECT_EQ(sim_->requests(6) - before, 4);
  sim_->AddFault({nrv1sim::Fault::Exception, 6, 0, -1, 5});
  before = sim_->requests(6);
  EXPECT_EQ(CodeOf([&] { x_->SetSleepMode(1); }), 1105);
  EXPECT_EQ(sim_->requests(6) - before, kNrvBusyRepeats);
}

TEST_F(NrvOverSerial, AdapterAnswerChecks) {
  Open(true);
  struct Case {
    nrv1sim::Fault::Kind kind;
    int32_t code;
  };
  const Case cases[] = {
      {nrv1sim::Fault::ForeignAddress, 1001},
      {nrv1sim::Fault::BadSum, 1002},
      {nrv1sim::Fault::Short, 1002},
      {nrv1sim::Fault::Silent, 2},
  };
  uint8_t id[14];
  for (const Case& c : cases) {
    sim_->AddFault({c.kind, 0x50});
    EXPECT_EQ(CodeOf([&] { x_->GetVersionTime(id); }), c.code) << c.code;
  }
  // The cold-water temperature goes as one byte: the tenths of a degree with
  // the mark 0x40, kept to 8 bits, for every byte family alike.
  struct Tcw {
    int tenths;
    uint8_t sent;
  };
  for (const Tcw& t : {Tcw{50, 0x72}, Tcw{5, 0x45}, Tcw{130, 0xC2}}) {
    SCOPED_TRACE(t.tenths);
    NrvLinkSettings link;
    link.adapterMode = true;
    link.address = 1;
    link.coldWater[0] = static_cast<uint8_t>(0x40 | (t.tenths & 15));
    link.coldWater[1] = static_cast<uint8_t>(0x40 | (t.tenths >> 4));
    NrvExchange x(&env_.lib.ks, channel_, link);
    x.SetSleep([](int) {});
    env_.Peer().ClearReceived();
    x.SetTCW();
    Bytes got = env_.Peer().Received();
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[1], 0x60);
    EXPECT_EQ(got[2], t.sent);
  }
}

TEST(NrvChecks, SumAndCrc) {
  Bytes a = nrv1sim::NativeAnswer(8, Bytes{1, 2, 250});
  EXPECT_NO_THROW(PrepareDataAfterRead(a.data(), 3, 8));
  EXPECT_EQ(Thrown([&] { PrepareDataAfterRead(a.data(), 3, 7); })->code, 1001);
  a[2] ^= 1;
  EXPECT_EQ(Thrown([&] { PrepareDataAfterRead(a.data(), 3, 8); })->code, 1002);
  EXPECT_EQ(Thrown([&] { PrepareDataAfterRead(a.data(), 3, 8); })->text, "Несовпадение контрольной суммы");

  // A frame whose correct CRC happens to be 0x0000 is refused; a frame
  // with its right non-zero CRC passes.
  struct Case {
    bool zeroCrc;
    int32_t code;
  };
  for (const Case& c : {Case{true, 1002}, Case{false, 0}}) {
    SCOPED_TRACE(c.zeroCrc);
    bool found = false;
    for (uint32_t v = 0; v < 0x10000 && !found; ++v) {
      uint8_t f[6] = {1, 0x60, static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), 0, 0};
      const uint16_t crc = CalcCrc16(f, 4);
      if ((crc == 0) != c.zeroCrc) continue;
      found = true;
      f[4] = static_cast<uint8_t>(crc);
      f[5] = static_cast<uint8_t>(crc >> 8);
      auto e = Thrown([&] { PrepareDataAfterReadMB(f, 6); });
      EXPECT_EQ(e ? e->code : 0, c.code);
      if (e) EXPECT_EQ(e->text, "Несовпадение контрольной суммы");
    }
    EXPECT_TRUE(found);
  }
}

// ---- a scripted channel table --------------------------------------------------

struct Script {
  std::deque<uint8_t> answers;
  Bytes written;
  std::vector<std::string> calls;
  uint32_t baud = 4800;
  uint32_t readTimeout = 500;
  bool readFails = false;
  bool rtsFails = false;  // the line's RTS cannot be set
  bool timeoutsFail = false;
  int lostFF = 0;  // writes of 0xFF that fail
} g;

int32_t SWrite(ChannelHandle, const void* d, int32_t n) {
  auto* p = static_cast<const uint8_t*>(d);
  g.written.insert(g.written.end(), p, p + n);
  return 1;
}
int32_t SWriteByte(ChannelHandle, int32_t v) {
  if ((v & 0xFF) == 0xFF && g.lostFF > 0) {
    --g.lostFF;
    throw JQException(jq::kModemWrite, "Ошибка записи в порт");
  }
  g.written.push_back(static_cast<uint8_t>(v));
  return 1;
}
int32_t SRead(ChannelHandle, void* b, int32_t n) {
  g.calls.push_back("read " + std::to_string(n));
  if (g.readFails || g.answers.size() < static_cast<size_t>(n)) throw jq::Make(jq::kNoAnswer);
  for (int32_t i = 0; i < n; ++i) static_cast<uint8_t*>(b)[i] = g.answers.front(), g.answers.pop_front();
  return 1;
}
uint8_t SReadByte(ChannelHandle h) {
  uint8_t b = 0;
  SRead(h, &b, 1);
  return b;
}
int32_t SClear(ChannelHandle) { return 1; }
int32_t SRts(ChannelHandle) {
  if (g.rtsFails) throw JQException(jq::kCommandFailed, "Невозможно выполнить команду SetRTS()");
  g.calls.push_back("rts on");
  return 1;
}
int32_t SClrRts(ChannelHandle) {
  g.calls.push_back("rts off");
  return 1;
}
int32_t SState(ChannelHandle, DCB* d) {
  d->BaudRate = g.baud;
  return 1;
}
int32_t SGetTimeouts(ChannelHandle, COMMTIMEOUTS* t) {
  if (g.timeoutsFail) throw jq::Make(jq::kNoAnswer);
  t->ReadTotalTimeoutConstant = g.readTimeout;
  return 1;
}
int32_t SSetTimeouts(ChannelHandle, const COMMTIMEOUTS* t) {
  g.calls.push_back("timeout " + std::to_string(t->ReadTotalTimeoutConstant));
  g.readTimeout = t->ReadTotalTimeoutConstant;
  return 1;
}

stKS ScriptedKs(int32_t kind = kTransportSerial) {
  stKS ks;
  ks.Kind = kind;
  ks.WriteBuffer = SWrite;
  ks.WriteByte = SWriteByte;
  ks.ReadBuffer = SRead;
  ks.ReadByte = SReadByte;
  ks.ClearInputBuffer = SClear;
  ks.ClearOutputBuffer = SClear;
  ks.SetRTS = SRts;
  ks.ClrRTS = SClrRts;
  ks.GetChannelState = SState;
  ks.GetChannelTimeouts = SGetTimeouts;
  ks.SetChannelTimeouts = SSetTimeouts;
  return ks;
}

class NrvScripted : public ::testing::Test {
 protected:
  void SetUp() override { g = Script{}; }
  NrvExchange Make(stKS& ks, NrvLinkSettings link = {}) {
    NrvExchange x(&ks, reinterpret_cast<ChannelHandle>(1), link);
    x.SetSleep([this](int ms) { pauses.push_back(ms); });
    return x;
  }
  std::vector<int> pauses;
};

TEST_F(NrvScripted, WakeUps) {
  struct Case {
    uint32_t baud;
    bool checked;
    Bytes answers;
    int32_t code;
    Bytes written;
    std::vector<int> pauses;
  };
  const Case cases[] = {
      {4800, true, {0x80}, 0, {0xFF, 0x80}, {800, 100, 600}},
      {9600, true, {0x80}, 0, {0x80}, {800, 100, 600}},
      {9600, true, {0x81}, 1001, {0x80}, {800, 100, 600}},
      {9600, false, {}, 0, {0x80}, {800, 100, 600, 3100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.baud << " " << c.checked << " " << c.code);
    g = Script{};
    pauses.clear();
    g.baud = c.baud;
    g.answers.assign(c.answers.begin(), c.answers.end());
    stKS ks = ScriptedKs();
    NrvExchange x = Make(ks);
    auto e = Thrown([&] { c.checked ? x.UseBIF() : x.SetBIF(); });
    EXPECT_EQ(e ? e->code : 0, c.code);
    EXPECT_EQ(g.written, c.written);
    EXPECT_EQ(pauses, c.pauses);
    EXPECT_EQ(g.calls[0], "rts on");
    EXPECT_EQ(g.calls[1], "rts off");
    if (c.checked) {
      EXPECT_EQ(g.calls[2], "timeout 6000");
      EXPECT_EQ(g.calls.back(), "timeout 500");  // the read time-out is put back
    }
  }
}

// The pulse and the time-out change end with their own failure whatever the
// transport raised, and the wake-up passes that on.
TEST_F(NrvScripted, AFailedPulseOrTimeOutIsTheirOwnFailure) {
  struct Case {
    bool rts, timeouts, checked;
    const char* text;
  };
  const Case cases[] = {
      {true, false, true, "Невозможно выполнить команду SendSpeed()"},
      {true, false, false, "Невозможно выполнить команду SendSpeed()"},
      {false, true, true, "Невозможно выполнить команду SetTimeouts()"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    g = Script{};
    g.rtsFails = c.rts;
    g.timeoutsFail = c.timeouts;
    g.answers = {0x80};
    stKS ks = ScriptedKs();
    NrvExchange x = Make(ks);
    auto e = Thrown([&] { c.checked ? x.UseBIF() : x.SetBIF(); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code, 1003);
    EXPECT_EQ(std::string(e->what()), c.text);
  }
}

// A line that refuses RTS fails the first wake-up with the pulse's failure
// and remembers the refusal; the next wake-up sends its bytes (0xFF at 4800
// Bd, then 0x80) without asking for the pulse again. A failure that is no
// refusal (a lost write of 0xFF) is no refusal: the next wake-up pulses.
TEST_F(NrvScripted, AfterARefusedPulseTheWakeUpSendsItsBytesWithoutIt) {
  struct Case {
    bool refused, checked;
    Bytes firstWritten, nextWritten;
    std::vector<std::string> nextCalls;  // the second wake-up's line calls
    const char* refusal;
  };
  const Case cases[] = {
      {true, true, {}, {0xFF, 0x80}, {"timeout 6000", "read 1", "timeout 500"}, "Невозможно выполнить команду SetRTS()"},
      {true, false, {}, {0xFF, 0x80}, {"read 1"}, "Невозможно выполнить команду SetRTS()"},
      {false, true, {}, {0xFF, 0x80}, {"rts on", "rts off", "timeout 6000", "read 1", "timeout 500"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.refused << " " << c.checked);
    g = Script{};
    g.rtsFails = c.refused;
    g.lostFF = c.refused ? 0 : 1;
    g.answers = {0x80};
    stKS ks = ScriptedKs();
    NrvExchange x = Make(ks);
    auto e = Thrown([&] { c.checked ? x.UseBIF() : x.SetBIF(); });
    ASSERT_TRUE(e);
    EXPECT_EQ(std::string(e->what()), "Невозможно выполнить команду SendSpeed()");
    EXPECT_EQ(x.PulseRefused(), c.refusal);
    EXPECT_EQ(g.written, c.firstWritten);
    g.calls.clear();
    auto next = Thrown([&] { c.checked ? x.UseBIF() : x.SetBIF(); });
    EXPECT_FALSE(next) << next->text;
    EXPECT_EQ(g.written, c.nextWritten);
    EXPECT_EQ(g.calls, c.nextCalls);
  }
}

// On a MOXA NPort line the server refuses the pulse by its result: SetRTS and
// ClrRTS return the negative result of a line change the server does not
// confirm, they never throw. As on a port without RTS, the refusal is a
// warning in the exchange log, the first wake-up fails with the pulse's
// failure, and the next one sends its byte without asking for the pulse.
TEST(NrvOverNPort, ARefusedPulseIsWarnedAndTheWakeUpSendsItsBytesWithoutIt) {
  TestSettings settings;
  for (bool checked : {true, false}) {
    SCOPED_TRACE(checked ? "UseBIF" : "SetBIF");
    EnableTestLog();
    NPortEnv env(300);
    env.Peer().SetAnswer(sim::FixedAnswer(1, sim::Reply{{0x80}}));
    ChannelHandle channel = env.Open();
    ASSERT_TRUE(channel);
    env.lib.ks.Kind = kTransportNPort;
    env.Server().Refuse(0x12);  // the set-lines command goes unconfirmed
    env.Server().ClearCommands();

    NrvExchange x(&env.lib.ks, channel, NrvLinkSettings{});
    std::vector<int> pauses;
    x.SetSleep([&](int ms) { pauses.push_back(ms); });
    auto e = Thrown([&] { checked ? x.UseBIF() : x.SetBIF(); });
    ASSERT_TRUE(e) << "the wake-up went on as if the pulse was given";
    EXPECT_EQ(e->code, 1003);
    EXPECT_EQ(std::string(e->what()), "Невозможно выполнить команду SendSpeed()");
    EXPECT_EQ(x.PulseRefused(), "Невозможно выполнить команду SetRTS()");
    EXPECT_EQ(env.Peer().Received(), Bytes{});
    int warnings = 0;
    for (const std::string& line : TestLogLines())
      warnings += line.find("[WARNING] [SendSpeed] Невозможно выполнить команду SetRTS(): линия не дает импульс RTS, "
                            "прибор будится без него") != std::string::npos;
    EXPECT_EQ(warnings, 1);

    // The next wake-up: no line command, its byte.
    env.Server().ClearCommands();
    auto next = Thrown([&] { checked ? x.UseBIF() : x.SetBIF(); });
    EXPECT_FALSE(next) << next->text;
    EXPECT_EQ(env.Peer().Received(), Bytes{0x80});
    for (const Bytes& c : env.Server().Commands()) EXPECT_NE(c.at(0), 0x12) << "a line change was asked again";
    env.lib.ks.CloseChannel(channel);
  }
}

TEST_F(NrvScripted, SetTcwStopsAtTheFirstWrongEcho) {
  stKS ks = ScriptedKs();
  NrvLinkSettings link;
  link.useBif = true;  // no end byte first
  link.coldWater[0] = 0x41;
  link.coldWater[1] = 0x42;
  g.answers = {9, 0x40};
  NrvExchange x = Make(ks, link);
  EXPECT_EQ(Thrown([&] { x.SetTCW(); })->code, 1001);
  EXPECT_EQ(g.written, (Bytes{9, 0x41}));
}

TEST_F(NrvScripted, ADeviceServerLinkIsDrainedAfterAFailure) {
  for (int32_t kind : {kTransportSerial, kTransportNPort}) {
    g = Script{};
    g.readFails = true;
    stKS ks = ScriptedKs(kind);
    NrvExchange x = Make(ks);
    uint8_t buf[26];
    EXPECT_EQ(Thrown([&] { x.GetArchPage(buf, 10, kNrvDayPage); })->code, 2);
    std::vector<std::string> expected = {"read 26"};
    if (kind == kTransportNPort) expected.push_back("read 1024");
    EXPECT_EQ(g.calls, expected);
  }
}

TEST_F(NrvScripted, SetEndNeverFails) {
  stKS ks = ScriptedKs();
  NrvExchange x = Make(ks);
  EXPECT_NO_THROW(x.SetEnd());
  EXPECT_EQ(g.written, (Bytes{13}));
}

}  // namespace
