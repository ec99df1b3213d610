// Both adapter modules loaded as the host loads them, talking to the
// adapter simulators through the real serial transport over a
// pseudo-terminal.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "CountedWrites.h"
#include "LoadedPlugin.h"
#include "ModuleTransfer.h"
#include "TestEnv.h"
#include "TransportLoader.h"
#include "../../devices/Nrv12/Nrv12TestLog.h"
#include "devices/NrvByte/Nrv1Layout.h"
#include "modules/QjXqCore/QjXqParams.h"
#include "modules/QjXqCore/QjXqThread.h"
#include "sim/nrv1/Nrv1Simulator.h"
#include "runtime/ModuleResults.h"
#include "sim/qjxq/QjXqAdapter.h"

namespace {

using qjxqsim::Bytes;
using qjxqsim::Fault;

// RTS switching as the module asks for it, between the bytes of the line.
std::mutex g_rtsMutex;
std::vector<std::string> g_rts;
int32_t RecordSetRts(ChannelHandle) {
  std::lock_guard<std::mutex> lock(g_rtsMutex);
  g_rts.push_back("set");
  return 1;
}
int32_t RecordClrRts(ChannelHandle) {
  std::lock_guard<std::mutex> lock(g_rtsMutex);
  g_rts.push_back("clr");
  return 1;
}

struct Result {
  Finished f;
  stQJXQparams* block = nullptr;
};

class AdapterModule : public ::testing::Test {
 protected:
  explicit AdapterModule(const char* name, int readTimeoutMs = 150) : module_(name), timeout_(readTimeoutMs) {}

  void SetUp() override {
    ASSERT_TRUE(module_.Loaded());
    ASSERT_TRUE(module_.init(NoDatabase()));
    settings_.store().WriteString(dortex::kPortsKey, "COM7", pty_.SlavePath());
    stSerialOpenParams sp;
    sp.Port = "COM7";
    sp.BaudRate = 19200;
    sp.ReadTotalTimeoutConstant = timeout_;
    sp.ReadIntervalTimeout = 50;
    channel_ = serial_.ks.OpenChannel(&sp);
    ASSERT_TRUE(channel_);
    ks_ = CountedWrites::Wrap(serial_.ks, &pty_);
    ks_.SetRTS = RecordSetRts;
    ks_.ClrRTS = RecordClrRts;
    g_rts.clear();
    transfer_ = ModuleTransfer(module_, &ks_, channel_, &window_);
    ASSERT_TRUE(transfer_);
  }
  void TearDown() override {
    if (transfer_) module_.deinitTransfer(transfer_);
    module_.deinit();
    if (channel_) serial_.ks.CloseChannel(channel_);
    pty_.SetAnswer(sim::SilentAnswer());
  }
  Result Run(stFunctionParams cmd) {
    Result r;
    void* device = nullptr;
    r.f = RunCommand(module_, window_, transfer_, cmd, std::chrono::seconds(60), &device);
    r.block = static_cast<stQJXQparams*>(device);
    EXPECT_TRUE(r.f.ended) << "no end of command";
    // What the adapters saw is counted once they have taken every byte the
    // command wrote.
    EXPECT_TRUE(CountedWrites::WaitForPeer());
    return r;
  }
  static stFunctionParams Cmd(uint8_t code, uint8_t address) {
    stFunctionParams c;
    c.CommandCode = code;
    c.AdapterAddress = address;
    return c;
  }
  std::vector<Bytes> Sent(const qjxqsim::Adapter& a, int param) {
    std::vector<Bytes> out;
    for (const Bytes& r : a.Requests())
      if (r[3] == param) out.push_back(r);
    return out;
  }

  TestSettings settings_;
  LoadedPlugin module_;
  int timeout_;
  sim::PtyPeer pty_;
  LoadedTransport serial_{"SerialLink"};
  stKS ks_;
  ChannelHandle channel_ = nullptr;
  MessageQueue window_;
  TransferHandle transfer_ = nullptr;
};

// ---- ЯЖ-01 ------------------------------------------------------------------------------

class QjModule : public AdapterModule {
 protected:
  QjModule() : AdapterModule("Qj_Dev") {}
  void SetUp() override {
    AdapterModule::SetUp();
    adapter_.model = 2;
    adapter_.SetValue(15, {30});
    adapter_.SetValue(9, {0, 0, 0x9F, 0x05});
    adapter_.SetValue(10, {0x95, 0, 0x16, 0, 0, 0, 0, 0, 0xFF, 0xFF});
    adapter_.SetValue(11, {'A', 'T', 'Z', '\r'});
    adapter_.SetValue(12, {'O', 'K'});
    adapter_.SetValue(13, {'A', 'T', 'A', '\r'});
    adapter_.SetValue(14, {'R', 'I', 'N', 'G'});
    pty_.SetAnswer(qjxqsim::LineAnswer({&adapter_}));
  }
  qjxqsim::Adapter adapter_{false, 21};
};

TEST_F(QjModule, Command3FillsTheBlock) {
  Result r = Run(Cmd(3, 21));
  ASSERT_EQ(r.f.code, 3u) << r.f.text;
  ASSERT_TRUE(r.block);
  const stQJXQparams& b = *r.block;
  EXPECT_EQ(qjxq::AdapterTypeName(b), "ЯЖ");
  EXPECT_EQ(b.Model, 2);
  EXPECT_EQ(b.Clock[3], 0x31);
  EXPECT_EQ(b.RtcCorrection, 30);
  EXPECT_EQ(b.LineReleaseTime, 1439);
  EXPECT_EQ(b.DeviceList[0], 0x95);
  EXPECT_EQ(b.DeviceList[1], 0x16);
  EXPECT_EQ(b.DeviceList[4], 0xFFFF);
  EXPECT_EQ(qjxq::BlockText(b.InitString), "ATZ");
  EXPECT_EQ(qjxq::BlockText(b.OkString), "OK");
  EXPECT_EQ(qjxq::BlockText(b.RingString), "RING");
  EXPECT_EQ(b.ChannelKey, reinterpret_cast<uintptr_t>(channel_));
  // The requests in order: connect, general, 15, 9, 10, 11..14.
  std::vector<int> params;
  for (const Bytes& q : adapter_.Requests()) params.push_back(q[3]);
  EXPECT_EQ(params, (std::vector<int>{2, 3, 15, 9, 10, 11, 12, 13, 14}));
  EXPECT_EQ(adapter_.Requests()[0], (Bytes{0x15, 0x00, 0x02, 0x02, 0x00, 0x89, 0x63}));
}

TEST_F(QjModule, Command12AppendsCarriageReturnsAndWrites) {
  stFunctionParams c = Cmd(12, 21);
  std::strcpy(c.Text1, "ATZ");
  std::strcpy(c.Text2, "OK");
  std::strcpy(c.Text3, "ATA");
  c.LineTime1 = 60;
  c.LineTime2 = 1439;
  Result r = Run(c);
  ASSERT_EQ(r.f.code, 12u) << r.f.text;
  const auto init = Sent(adapter_, 11);
  ASSERT_EQ(init.size(), 1u);
  EXPECT_EQ(init[0][1], 16);
  EXPECT_EQ(Bytes(init[0].begin() + 4, init[0].end() - 2), (Bytes{4, 'A', 'T', 'Z', 0x0D}));
  EXPECT_EQ(adapter_.Value(12), (Bytes{'O', 'K'}));
  EXPECT_EQ(adapter_.Value(13), (Bytes{'A', 'T', 'A', 0x0D}));
  EXPECT_TRUE(adapter_.Value(14).empty());  // an empty text goes with n = 0
  EXPECT_EQ(adapter_.Value(9), (Bytes{60, 0, 0x9F, 0x05}));
  EXPECT_EQ(r.block->LineSeizeTime, 60);
  EXPECT_EQ(qjxq::BlockText(r.block->AnswerString), "ATA");
}

TEST_F(QjModule, ClockAndListWrites) {
  stFunctionParams c = Cmd(9, 21);
  const uint8_t clock[7] = {0x00, 0x15, 0x10, 0x17, 0x12, 0x05, 0x26};
  std::memcpy(c.ClockBcd, clock, 7);
  Result r = Run(c);
  ASSERT_EQ(r.f.code, 9u) << r.f.text;
  EXPECT_EQ(std::memcmp(r.block->Clock, clock, 7), 0);
  stFunctionParams l = Cmd(11, 21);
  l.AdapterDevices[0] = 0x85;
  r = Run(l);
  ASSERT_EQ(r.f.code, 11u) << r.f.text;
  EXPECT_EQ(r.block->DeviceList[0], 0x85);
  EXPECT_EQ(adapter_.Value(10), (Bytes{0x85, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(QjModule, AdapterModelNotServedEndsAtOnce) {
  adapter_.model = 3;
  Result r = Run(Cmd(5, 21));
  EXPECT_EQ(r.f.code, 2u);
  EXPECT_EQ(r.f.error, 5);
  EXPECT_EQ(r.f.text, "Не найдена библиотека обслуживающая подключенный прибор");
  EXPECT_EQ(adapter_.Requests(3), 1);
}

TEST_F(QjModule, LineFaults) {
  struct Case {
    const char* name;
    Fault fault;
    uintptr_t code;   // wParam of 1126
    int32_t error;    // error code when it failed
    int attempts;     // general parameter requests seen
  };
  const Case cases[] = {
      {"silent", {Fault::Silent, 3, 0, -1}, 2, jq::kNoAnswer, 5},
      {"bad CRC", {Fault::BadCrc, 3, 0, -1}, 2, 1002, 5},
      {"busy for ever", {Fault::Error, 3, 0, -1, 6}, 2, 1105, 5},
      {"terminal device silent", {Fault::Error, 3, 0, -1, 11}, 2, 1106, 5},
      {"unknown error code", {Fault::Error, 3, 0, -1, 77}, 2, 1100, 5},
      {"short answer", {Fault::Short, 3, 0, -1}, 2, 1003, 5},
      {"chatty line", {Fault::Chatty, 3, 0, -1}, 2, 1003, 5},
      {"other parameter first", {Fault::OtherFirst, 3, 0, 1}, 5, 0, 1},
      {"two silences", {Fault::Silent, 3, 0, 2}, 5, 0, 3},
  };
  for (const Case& c : cases) {
    qjxqsim::Adapter a(false, 21);
    a.SetValue(15, {30});
    a.AddFault(c.fault);
    pty_.SetAnswer(qjxqsim::LineAnswer({&a}));
    Result r = Run(Cmd(5, 21));
    EXPECT_EQ(r.f.code, c.code) << c.name << ": " << r.f.text;
    if (c.code == 2) {
      EXPECT_EQ(r.f.error, c.error) << c.name << ": " << r.f.text;
    }
    EXPECT_EQ(a.Requests(3), c.attempts) << c.name;
  }
}

TEST_F(QjModule, ColdWaterThroughTheAdapter) {
  nrv1sim::Memory m = nrv1sim::SampleMemory(1, 1);
  m.model = 9;
  nrv1sim::Simulator meter(m);
  adapter_.AttachMeter(5, qjxqsim::MeterOf(meter));
  stFunctionParams c = Cmd(18, 21);
  c.MeterAddress = 5;
  SetColdWaterTemp(c, 15);
  Result r = Run(c);
  ASSERT_EQ(r.f.code, 18u) << r.f.text;
  EXPECT_EQ(meter.memory().coldWater, (std::vector<uint8_t>{0x4F, 0x40}));
  const auto act = Sent(adapter_, 5);
  ASSERT_EQ(act.size(), 1u);
  EXPECT_EQ(act[0], (Bytes{0x15, 0x03, 0xF0, 0x05, 0x02, 0x05, 0x00, 0xBD, 0xBB}));
  const auto script = Sent(adapter_, 7);
  ASSERT_EQ(script.size(), 1u);
  EXPECT_EQ(script[0], (Bytes{0x15, 0x03, 0xF2, 0x07, 0x0C, 0x01, 0x00, 0x02, 0x01, 0x03, 0x09, 0x03, 0x4F, 0x03, 0x40,
                              0x08, 0x00, 0x90, 0x7A}));
}

TEST_F(QjModule, ColdWaterRefusedByAnNrv1) {
  nrv1sim::Simulator meter(nrv1sim::SampleMemory(1, 1));  // model 0
  adapter_.AttachMeter(5, qjxqsim::MeterOf(meter));
  stFunctionParams c = Cmd(18, 21);
  c.MeterAddress = 5;
  SetColdWaterTemp(c, 15);
  Result r = Run(c);
  EXPECT_EQ(r.f.code, 2u);
  EXPECT_EQ(r.f.error, 1003);
  EXPECT_EQ(r.f.text, "Прибор не поддерживает установку температуры холодной воды");
  // The refusal is a failure like any other: the command runs five times.
  EXPECT_EQ(Sent(adapter_, 5).size(), 5u);
  EXPECT_TRUE(Sent(adapter_, 7).empty());
  EXPECT_TRUE(meter.memory().coldWater.empty());
}

// Within the cold-water write a refused adapter model is a failure like
// any other: the whole routine runs five times.
TEST_F(QjModule, ColdWaterRetriesARefusedAdapterModel) {
  adapter_.model = 3;
  stFunctionParams c = Cmd(18, 21);
  c.MeterAddress = 5;
  SetColdWaterTemp(c, 15);
  Result r = Run(c);
  EXPECT_EQ(r.f.code, 2u);
  EXPECT_EQ(r.f.error, 5);
  EXPECT_EQ(r.f.text, "Не найдена библиотека обслуживающая подключенный прибор");
  EXPECT_EQ(adapter_.Requests(3), 5);
  EXPECT_TRUE(Sent(adapter_, 5).empty());
}

TEST_F(QjModule, CommandsOfTheOtherAdapterAreRefused) {
  for (uint8_t code : {4, 8}) {
    stFunctionParams c = Cmd(code, 21);
    try {
      module_.execute(transfer_, &c);
      ADD_FAILURE() << int(code);
    } catch (const JQException& e) {
      EXPECT_EQ(e.code, jq::kUnknownCommand) << int(code);
    }
  }
}

std::atomic<int> g_lostReads{0};
int32_t LostLinkRead(ChannelHandle, void*, int32_t) {
  ++g_lostReads;
  throw JQException(107, "Связь потеряна");
}

TEST_F(QjModule, TransportCode107IsNotRetried) {
  ks_.ReadBuffer = LostLinkRead;
  g_lostReads = 0;
  Result r = Run(Cmd(5, 21));
  EXPECT_EQ(r.f.code, 2u);
  EXPECT_EQ(r.f.error, 107);
  EXPECT_EQ(g_lostReads.load(), 1);
}

// ---- ЦЯ-01 ------------------------------------------------------------------------------

class XqModule : public AdapterModule {
 protected:
  XqModule() : AdapterModule("Xq_Dev", 50) {}
  void SetUp() override {
    AdapterModule::SetUp();
    a7_.SetValue(8, {0x95, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    a254_.SetValue(8, {0x16, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    pty_.SetAnswer(qjxqsim::LineAnswer({&a7_, &a254_}));
  }
  qjxqsim::Adapter a7_{true, 7};
  qjxqsim::Adapter a254_{true, 254};
};

TEST_F(XqModule, Command4ReadsOneAdapterOfTheLine) {
  Result r = Run(Cmd(4, 254));
  ASSERT_EQ(r.f.code, 4u) << r.f.text;
  EXPECT_EQ(qjxq::AdapterTypeName(*r.block), "ЦЯ");
  EXPECT_EQ(r.block->DeviceList[0], 0x16);
  EXPECT_TRUE(a7_.Requests().size() == a254_.Requests().size());  // both heard the line
}

TEST_F(XqModule, SearchFindsEveryAdapter) {
  Result r = Run(Cmd(8, 0));
  ASSERT_EQ(r.f.code, 8u) << r.f.text;
  EXPECT_EQ(r.block->FoundCount, 2);
  EXPECT_EQ(r.block->FoundAddrs[0], 7);
  EXPECT_EQ(r.block->FoundAddrs[1], 254);
  EXPECT_EQ(a7_.Requests().size(), 255u);  // 0..254 probed
}

TEST_F(XqModule, NewAddress) {
  stFunctionParams c = Cmd(10, 7);
  c.NewAdapterAddress = 9;
  Result r = Run(c);
  ASSERT_EQ(r.f.code, 10u) << r.f.text;
  EXPECT_EQ(r.block->RtcCorrection, 9);  // the answer lands at +3035
  EXPECT_EQ(a7_.Address(), 9);
  EXPECT_EQ(a7_.Requests().back(), (Bytes{0x07, 0x10, 0x04, 0x0A, 0x01, 0x09, 0x20, 0xCB}));
}

TEST_F(XqModule, BroadcastAddress) {
  // Reading the list needs an answer: refused. Writing it to every
  // adapter ends at once. Nothing is sent either way.
  Result r = Run(Cmd(6, 255));
  EXPECT_EQ(r.f.code, 2u);
  EXPECT_EQ(r.f.error, 8);
  EXPECT_EQ(r.f.text, "Адрес ЦЯ не должен быть равен 255");
  EXPECT_EQ(Run(Cmd(11, 255)).f.code, 11u);
  EXPECT_TRUE(a7_.Requests().empty());
  // 4 connects and stops; 10 goes out to everyone and ends. Nothing
  // answers a broadcast: each command ends as soon as it is written, and
  // the next request leaves the broadcast in the port's output alone.
  EXPECT_EQ(Run(Cmd(4, 255)).f.code, 4u);
  stFunctionParams c = Cmd(10, 255);
  c.NewAdapterAddress = 9;
  EXPECT_EQ(Run(c).f.code, 10u);
  EXPECT_EQ(Run(Cmd(6, 9)).f.code, 6u);  // the adapter at 7 took the new address
  std::vector<int> params;
  for (const Bytes& q : a7_.Requests()) params.push_back(q[3]);
  EXPECT_EQ(params, (std::vector<int>{1, 10, 2, 8}));
  EXPECT_EQ(a7_.Address(), 9);
}

// A cold-water write to address 255: no adapter is asked for its
// parameters, the activation and the write go out to every adapter and the
// command ends with no answer read.
TEST_F(XqModule, ColdWaterByBroadcast) {
  nrv1sim::Memory m = nrv1sim::SampleMemory(1, 1);
  m.model = 9;
  nrv1sim::Simulator meter(m);
  a7_.AttachMeter(5, qjxqsim::MeterOf(meter));
  stFunctionParams c = Cmd(18, 255);
  c.MeterAddress = 5;
  SetColdWaterTemp(c, 15);
  Result r = Run(c);
  ASSERT_EQ(r.f.code, 18u) << r.f.text;
  EXPECT_EQ(meter.memory().coldWater, (std::vector<uint8_t>{0x4F, 0x40}));
  std::vector<int> params;
  for (const Bytes& q : a254_.Requests()) params.push_back(q[3]);
  EXPECT_EQ(params, (std::vector<int>{4, 6}));
}

TEST_F(XqModule, EchoOfTheLineWithRtsSwitching) {
  pty_.SetAnswer(qjxqsim::LineAnswer({&a7_}, true));
  stFunctionParams c = Cmd(6, 7);
  c.SoftRxTx = 1;
  Result r = Run(c);
  ASSERT_EQ(r.f.code, 6u) << r.f.text;
  EXPECT_EQ(r.block->DeviceList[0], 0x95);
  std::lock_guard<std::mutex> lock(g_rtsMutex);
  EXPECT_EQ(g_rts, (std::vector<std::string>{"clr", "set", "clr", "set"}));
}

TEST_F(XqModule, LostAnswersAreRetriedForEveryCode) {
  a7_.AddFault({Fault::Silent, 8, 0, 2});
  Result r = Run(Cmd(6, 7));
  ASSERT_EQ(r.f.code, 6u) << r.f.text;
  EXPECT_EQ(a7_.Requests(8), 3);
}

}  // namespace

// ---- reading the meters behind the adapter ----------------------------------------------------

class QjRead : public QjModule {
 protected:
  static stFunctionParams ReadCmd(int32_t devices, bool days = true, bool hours = true) {
    stFunctionParams c = Cmd(17, 21);
    c.ReadAllDevices = devices;
    c.ReadDays = days ? 1 : 0;
    c.ReadHours = hours ? 1 : 0;
    return c;
  }
  const std::vector<qjxq::MeterRow>& Rows() {
    return static_cast<qjxq::QjXqThread*>(static_cast<dortex::plugin::ExchangeThread*>(transfer_))->Rows();
  }
  // An adapter of the model whose list holds one meter, at address 5.
  static void ListMeter5(qjxqsim::Adapter& a, nrv1sim::Simulator& meter, uint8_t model = 2) {
    a.model = model;
    a.SetValue(10, {5, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    a.AttachMeter(5, qjxqsim::MeterOf(meter));
  }
};

TEST_F(QjRead, ReadsAnNrv1AndGivesUpASilentMeter) {
  nrv1sim::Simulator meter(nrv1sim::SampleMemory(5, 38));
  adapter_.AttachMeter(5, qjxqsim::MeterOf(meter));
  adapter_.SetValue(10, {0x85, 0, 0x16, 0, 0, 0, 0, 0, 0xFF, 0xFF});  // 5 at 9600; 22 has no meter
  Result r = Run(ReadCmd(-1));
  ASSERT_EQ(r.f.code, 17u) << r.f.text;
  ASSERT_TRUE(r.block);
  const stDeviceParams& d = r.block->DeviceParams[0];
  EXPECT_EQ(d.State, qjxq::kMeterRead);
  EXPECT_EQ(d.ModelCode, 0);
  EXPECT_EQ(d.DevNum, 12345);
  ASSERT_EQ(d.IdentPages.size(), 1u);
  ASSERT_EQ(d.CurrentPages.size(), 1u);
  ASSERT_NE(d.Archive, nullptr);
  const auto& a = *static_cast<archive_nrv1*>(d.Archive);
  EXPECT_EQ(a.days.size(), 5u);
  EXPECT_EQ(a.hours.size(), 38u);
  EXPECT_EQ(r.block->DeviceParams[1].State, qjxq::kMeterSilent);
  EXPECT_EQ(r.block->DeviceParams[1].Archive, nullptr);
  for (int i = 2; i < 5; ++i) EXPECT_EQ(r.block->DeviceParams[i].State, 0) << i;
  // Activation at address 5 with the 9600 flag; the first day request asks
  // 12, 11, 10 in the plain form.
  const auto act = Sent(adapter_, 5);
  ASSERT_FALSE(act.empty());
  EXPECT_EQ(act[0][5], 5);
  EXPECT_EQ(act[0][6], 1);
  const auto scripts = Sent(adapter_, 7);
  ASSERT_GE(scripts.size(), 2u);
  EXPECT_EQ(Bytes(scripts[1].begin() + 5, scripts[1].end() - 2), qjxq::MeterRecordsScript(23, 12, 12, 3, false));
  const auto& rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  // The rows are rebuilt before every meter: named by address again.
  EXPECT_EQ(rows[0].name, "Сетевой адрес 5");
  EXPECT_EQ(rows[0].state, qjxq::kMeterRead);
  EXPECT_EQ(rows[1].name, "Сетевой адрес 22");
  EXPECT_EQ(rows[1].state, qjxq::kMeterSilent);
}

TEST_F(QjRead, SelectionOfTheMeters) {
  nrv1sim::Memory m = nrv1sim::SampleMemory(2, 2);
  nrv1sim::Simulator meter0(m);
  adapter_.AttachMeter(0, qjxqsim::MeterOf(meter0));
  m.model = 100;  // a model no family reads
  nrv1sim::Simulator odd(m);
  adapter_.AttachMeter(22, qjxqsim::MeterOf(odd));

  // Address 0 only: the adapter's list is not asked for; no archives.
  Result r = Run(ReadCmd(0, false));
  ASSERT_EQ(r.f.code, 17u) << r.f.text;
  EXPECT_TRUE(Sent(adapter_, 10).empty());
  EXPECT_EQ(r.block->DeviceParams[0].State, qjxq::kMeterRead);
  for (int i = 1; i < 5; ++i) EXPECT_EQ(r.block->DeviceParams[i].State, qjxq::kMeterSkipped) << i;
  ASSERT_EQ(Rows().size(), 1u);
  EXPECT_EQ(meter0.requests(12), 0);
}

// A read writes nothing of its own to the exchange log: not for a meter
// given up, nor for one of a model no family reads.
TEST_F(QjRead, AReadWritesNoLogLinesOfItsOwn) {
  EnableTestLog();
  LogWarning("проба журнала");
  nrv1sim::Memory m = nrv1sim::SampleMemory(2, 2);
  m.model = 100;
  nrv1sim::Simulator odd(m);
  adapter_.AttachMeter(21, qjxqsim::MeterOf(odd));  // 22 has no meter
  Result r = Run(ReadCmd(-1, false));
  ASSERT_TRUE(r.block) << r.f.text;
  EXPECT_EQ(r.block->DeviceParams[0].State, qjxq::kMeterSkipped);
  EXPECT_EQ(r.block->DeviceParams[1].State, qjxq::kMeterSilent);
  const std::vector<std::string> lines = TestLogLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.front().find("проба журнала"), std::string::npos);
  for (size_t i = 1; i < lines.size(); ++i) ADD_FAILURE() << lines[i];
}

TEST_F(QjRead, UnknownModelIsSkippedAndScheduledAllSelectsNone) {
  nrv1sim::Memory m = nrv1sim::SampleMemory(2, 2);
  m.model = 100;
  nrv1sim::Simulator odd(m);
  adapter_.AttachMeter(22, qjxqsim::MeterOf(odd));
  Result r = Run(ReadCmd(22));
  ASSERT_EQ(r.f.code, 17u) << r.f.text;
  EXPECT_EQ(r.block->DeviceParams[0].State, qjxq::kMeterSkipped);  // 21: not asked for
  EXPECT_EQ(r.block->DeviceParams[1].State, qjxq::kMeterSkipped);  // unknown model
  EXPECT_EQ(r.block->DeviceParams[1].ModelCode, 100);
  EXPECT_EQ(r.block->DeviceParams[1].Archive, nullptr);
  EXPECT_TRUE(Sent(adapter_, 7).empty());
}

// A scheduled read reads the meter it names; "every meter" (-1) selects
// none of them in a scheduled read: each listed meter is passed over.
TEST_F(QjRead, AScheduledReadReadsTheMeterItNames) {
  struct Case {
    int32_t devices;
    int8_t states[2];
    size_t activations;
  };
  const Case cases[] = {{22, {qjxq::kMeterSkipped, qjxq::kMeterRead}, 1},
                        {-1, {qjxq::kMeterSkipped, qjxq::kMeterSkipped}, 0}};
  for (const Case& k : cases) {
    nrv1sim::Simulator meter(nrv1sim::SampleMemory(2, 2));
    qjxqsim::Adapter a(false, 21);
    a.model = 2;
    a.SetValue(10, {0x95, 0, 0x16, 0, 0, 0, 0, 0, 0xFF, 0xFF});
    a.AttachMeter(21, qjxqsim::MeterOf(meter));
    a.AttachMeter(22, qjxqsim::MeterOf(meter));
    pty_.SetAnswer(qjxqsim::LineAnswer({&a}));
    stFunctionParams c = ReadCmd(k.devices, false);
    c.Scheduled = 1;
    Result r = Run(c);
    ASSERT_EQ(r.f.code, 17u) << k.devices << ": " << r.f.text;
    EXPECT_EQ(r.block->DeviceParams[0].State, k.states[0]) << k.devices;
    EXPECT_EQ(r.block->DeviceParams[1].State, k.states[1]) << k.devices;
    EXPECT_EQ(Sent(a, 5).size(), k.activations) << k.devices;
    // A scheduled read reports by 1131, never to the multi-device window.
    Message m;
    while (window_.GetFor(m, std::chrono::milliseconds(0))) EXPECT_NE(m.msg, uint32_t{kMsgModuleProgress});
    ASSERT_EQ(module_.deinitTransfer(transfer_), 0);
    transfer_ = ModuleTransfer(module_, &ks_, channel_, &window_);
    ASSERT_TRUE(transfer_);
  }
}

// A scheduled read reports each step of a meter once (1131): its
// activation, its current values and every archive request it got an
// answer to; the end of a phase and a meter given up post nothing.
TEST_F(QjRead, AScheduledReadReportsEveryAnsweredStepOnce) {
  struct Case {
    const char* name;
    bool silentDays;  // every day script after the current values goes unanswered
  };
  const Case cases[] = {{"days read whole", false}, {"meter given up in its days", true}};
  for (const Case& k : cases) {
    nrv1sim::Simulator meter(nrv1sim::SampleMemory(3, 6));
    qjxqsim::Adapter a(false, 21);
    ListMeter5(a, meter);
    if (k.silentDays) a.AddFault({Fault::Silent, 7, 1, -1});
    pty_.SetAnswer(qjxqsim::LineAnswer({&a}));
    stFunctionParams c = ReadCmd(5, true, false);
    c.Scheduled = 1;
    module_.execute(transfer_, &c);
    int reports = 0;
    bool ended = false;
    Message m;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ended && std::chrono::steady_clock::now() < deadline) {
      if (!window_.GetFor(m, std::chrono::milliseconds(100))) continue;
      if (m.msg == kMsgReadProgress) ++reports;
      ended = m.msg == kMsgFinished;
    }
    ASSERT_TRUE(ended) << k.name;
    ASSERT_TRUE(CountedWrites::WaitForPeer());
    const int scripts = static_cast<int>(Sent(a, 7).size());
    if (k.silentDays) {
      EXPECT_EQ(scripts, 1 + 4) << k.name;
      EXPECT_EQ(reports, 2) << k.name;
    } else {
      EXPECT_EQ(m.wparam, 17u) << k.name;
      EXPECT_GT(scripts, 2) << k.name;
      EXPECT_EQ(reports, 1 + scripts) << k.name;  // the activation, then one per script answered
    }
    ASSERT_EQ(module_.deinitTransfer(transfer_), 0);
    transfer_ = ModuleTransfer(module_, &ks_, channel_, &window_);
    ASSERT_TRUE(transfer_);
  }
}

// A busy adapter or meter (1105) is asked again until it answers; a busy
// meter script still has its four sends.
TEST_F(QjRead, BusyAnswersAreAskedAgain) {
  struct Case {
    const char* name;
    Fault fault;
    int8_t state;
    size_t activations, scripts;  // 0: not counted
  };
  const Case cases[] = {
      {"activation busy six times", {Fault::Error, 5, 0, 6, 6}, qjxq::kMeterRead, 7, 0},
      {"day script busy", {Fault::Error, 7, 1, -1, 6}, qjxq::kMeterSilent, 1, 1 + 4},
  };
  for (const Case& k : cases) {
    nrv1sim::Simulator meter(nrv1sim::SampleMemory(2, 2));
    qjxqsim::Adapter a(false, 21);
    ListMeter5(a, meter);
    a.AddFault(k.fault);
    pty_.SetAnswer(qjxqsim::LineAnswer({&a}));
    Result r = Run(ReadCmd(5, true, false));
    ASSERT_TRUE(r.block) << k.name << ": " << r.f.text;
    EXPECT_EQ(r.block->DeviceParams[0].State, k.state) << k.name << ": " << r.f.text;
    EXPECT_EQ(Sent(a, 5).size(), k.activations) << k.name;
    if (k.scripts) {
      EXPECT_EQ(Sent(a, 7).size(), k.scripts) << k.name;
    }
    ASSERT_EQ(module_.deinitTransfer(transfer_), 0);
    transfer_ = ModuleTransfer(module_, &ks_, channel_, &window_);
    ASSERT_TRUE(transfer_);
  }
}

TEST_F(QjRead, TheAdapterCheckOfAReadHasThreeAttempts) {
  adapter_.AddFault({Fault::Silent, 3, 0, -1});
  Result r = Run(ReadCmd(-1));
  EXPECT_EQ(r.f.code, 2u);
  EXPECT_EQ(r.f.error, jq::kNoAnswer) << r.f.text;
  EXPECT_EQ(adapter_.Requests(3), 3);
  EXPECT_TRUE(Sent(adapter_, 10).empty());
}

// The command's counter is not cleared by a step that went through: two
// failed sends of the current values leave the day script two sends.
TEST_F(QjRead, FailuresOfTheStepsOfAMeterAddUp) {
  nrv1sim::Simulator meter(nrv1sim::SampleMemory(5, 38));
  qjxqsim::Adapter a(false, 21);
  ListMeter5(a, meter);
  a.AddFault({Fault::Silent, 7, 0, 2});   // the current values, twice
  a.AddFault({Fault::Silent, 7, 1, -1});  // every script after them
  pty_.SetAnswer(qjxqsim::LineAnswer({&a}));
  Result r = Run(ReadCmd(5));
  EXPECT_EQ(r.f.code, 17u) << r.f.text;
  ASSERT_TRUE(r.block);
  EXPECT_EQ(r.block->DeviceParams[0].State, qjxq::kMeterSilent);
  EXPECT_EQ(Sent(a, 7).size(), 3u + 2u);
}

// A meter given up leaves the command's counter at 1: the adapter check
// that follows has one attempt less than the read's first.
TEST_F(QjRead, AfterAMeterIsGivenUpTheAdapterCheckHasTwoAttempts) {
  nrv1sim::Simulator meter(nrv1sim::SampleMemory(5, 38));
  qjxqsim::Adapter a(false, 21);
  ListMeter5(a, meter);
  a.AddFault({Fault::Silent, 7, 0, -1});
  a.AddFault({Fault::Silent, 3, 1, -1});
  pty_.SetAnswer(qjxqsim::LineAnswer({&a}));
  Result r = Run(ReadCmd(5));
  EXPECT_EQ(r.f.code, 2u) << r.f.text;
  EXPECT_EQ(Sent(a, 7).size(), 4u);
  EXPECT_EQ(a.Requests(3), 1 + 2);
}

TEST_F(QjRead, AFailingMeterScriptIsSentFourTimes) {
  struct Case {
    const char* name;
    int skip;  // scripts answered before they fail
  };
  const Case cases[] = {{"current values", 0}, {"days", 1}};
  for (const Case& c : cases) {
    nrv1sim::Simulator meter(nrv1sim::SampleMemory(5, 38));
    qjxqsim::Adapter a(false, 21);
    ListMeter5(a, meter);
    a.AddFault({Fault::Silent, 7, c.skip, -1});
    pty_.SetAnswer(qjxqsim::LineAnswer({&a}));
    Result r = Run(ReadCmd(5));
    EXPECT_EQ(r.f.code, 17u) << c.name << ": " << r.f.text;  // its only meter is silent: the read still ends well
    ASSERT_TRUE(r.block) << c.name;
    EXPECT_EQ(r.block->DeviceParams[0].State, qjxq::kMeterSilent) << c.name;
    EXPECT_EQ(static_cast<int>(Sent(a, 7).size()), c.skip + 4) << c.name;
    EXPECT_EQ(Sent(a, 5).size(), 1u) << c.name;
    ASSERT_EQ(module_.deinitTransfer(transfer_), 0);
    transfer_ = ModuleTransfer(module_, &ks_, channel_, &window_);
    ASSERT_TRUE(transfer_);
  }
}

// A meter script is sent again at once; the ЯЖ-01 module waits half a
// second only before it judges the failure that leaves the step (once for
// a script that used up its sends), and not before ending a read by
// itself (an adapter model it does not serve).
TEST_F(QjRead, TheModemAdapterModuleWaitsOnceBeforeJudgingAFailure) {
  struct Case {
    const char* name;
    int skip;   // scripts answered before they fail; -1: no failing script
    int model;  // the adapter's model
    size_t scripts;
    int pauses;
  };
  const Case cases[] = {{"current values", 0, 2, 4, 1}, {"days", 1, 2, 1 + 4, 1}, {"adapter model 3", -1, 3, 0, 0}};
  for (const Case& c : cases) {
    nrv1sim::Simulator meter(nrv1sim::SampleMemory(5, 38));
    qjxqsim::Adapter a(false, 21);
    ListMeter5(a, meter, static_cast<uint8_t>(c.model));
    if (c.skip >= 0) a.AddFault({Fault::Silent, 7, c.skip, -1});
    pty_.SetAnswer(qjxqsim::LineAnswer({&a}));
    Result r = Run(ReadCmd(5));
    EXPECT_EQ(r.f.code, c.skip >= 0 ? 17u : 2u) << c.name << ": " << r.f.text;
    EXPECT_EQ(Sent(a, 7).size(), c.scripts) << c.name;
    EXPECT_EQ(static_cast<qjxq::QjXqThread*>(static_cast<dortex::plugin::ExchangeThread*>(transfer_))->FailurePauses(),
              c.pauses)
        << c.name;
    ASSERT_EQ(module_.deinitTransfer(transfer_), 0);
    transfer_ = ModuleTransfer(module_, &ks_, channel_, &window_);
    ASSERT_TRUE(transfer_);
  }
}

TEST_F(QjRead, ABreakDuringTheOpeningWaitSendsNothing) {
  stFunctionParams c = ReadCmd(-1);
  module_.execute(transfer_, &c);
  const Finished f = RunCommand(module_, window_, transfer_, Cmd(kCmdBreak, 21), std::chrono::seconds(10));
  ASSERT_TRUE(f.ended);
  EXPECT_EQ(f.code, 1u);
  EXPECT_TRUE(adapter_.Requests().empty());
}

TEST_F(QjRead, AnAdapterOfVersion2SendsTheExtendedScripts) {
  adapter_.version = 2;
  nrv1sim::Simulator meter(nrv1sim::SampleMemory(10, 60));
  adapter_.AttachMeter(5, qjxqsim::MeterOf(meter));
  adapter_.SetValue(10, {5, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  Result r = Run(ReadCmd(5));
  ASSERT_EQ(r.f.code, 17u) << r.f.text;
  const stDeviceParams& d = r.block->DeviceParams[0];
  ASSERT_EQ(d.State, qjxq::kMeterRead);
  const auto& a = *static_cast<archive_nrv1*>(d.Archive);
  EXPECT_EQ(a.days.size(), 10u);
  EXPECT_EQ(a.hours.size(), 60u);
  // Days: nine pages of three in one request, the first asked by 12.
  const auto scripts = Sent(adapter_, 7);
  ASSERT_GE(scripts.size(), 2u);
  EXPECT_EQ(Bytes(scripts[1].begin() + 5, scripts[1].end() - 2), qjxq::MeterRecordsScript(23, 12, 12, 9, true));
}
