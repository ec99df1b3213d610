// Command 17 of both adapter modules over each kind of line the host gives
// them: the ЯЖ-01 over the modem transport and a fake AT modem, the ЦЯ-01
// over a serial port (pseudo-terminal) and over an NPort (loopback TCP).
// The meters' rows reach the multi-device window through SyncroFunc 1128,
// and its "Пропустить" gives up the meter being read.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPushButton>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>

#include "LoadedPlugin.h"
#include "ModuleTransfer.h"
#include "QtTestApp.h"
#include "TestEnv.h"
#include "TransportEnv.h"
#include "TransportLoader.h"
#include "modules/QjXqCore/QjXqThread.h"
#include "platform/tapi/Tapi.h"
#include "runtime/ModuleResults.h"
#include "sim/FakeModem.h"
#include "sim/jz/JzSimulator.h"
#include "sim/nrv1/Nrv1Simulator.h"
#include "sim/nrv1/Nrv2Memory.h"
#include "sim/qjxq/QjXqAdapter.h"

namespace {

enum class Line { QjModem, XqSerial, XqNPort };
struct LineCase {
  const char* name;
  Line line;
};
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

constexpr uint8_t kNrv2Address = 3;  // listed with the 9600 bit
constexpr uint8_t kVazAddress = 4;

class AdapterLine : public ::testing::TestWithParam<LineCase> {
 protected:
  AdapterLine() : xq_(GetParam().line != Line::QjModem), adapter_(xq_, xq_ ? 7 : 21) {}

  void SetUp() override {
    TestApp();
    adapter_.SetValue(xq_ ? 8 : 10, {0x80 | kNrv2Address, 0, kVazAddress, 0, 0, 0, 0, 0, 0, 0});
    adapter_.AttachMeter(kNrv2Address, qjxqsim::MeterOf(nrv2_));
    adapter_.AttachMeter(kVazAddress, qjxqsim::MeterOf(vaz_));
    switch (GetParam().line) {
      case Line::QjModem: {
        settings_.emplace();
        modem_ = std::make_unique<sim::FakeModem>();
        modem_->SetDevice(qjxqsim::LineAnswer({&adapter_}));
        const std::string key = std::string(dortex::tapi::kModemsKey) + "\\1";
        settings_->store().WriteString(key, "Name", "Modem A");
        settings_->store().WriteString(key, "Port", "COM21");
        settings_->store().WriteString(key, "Init", "ATE1V1&D2");
        settings_->store().WriteInteger(key, "NoAnswerTimeout", 3000);
        settings_->store().WriteString(dortex::kPortsKey, "COM21", modem_->SlavePath());
        modemLib_ = std::make_unique<LoadedTransport>("Modem");  // reads its modems when loaded
        stModemOpenParams p;
        p.PhoneNumber = "5551234";
        p.Timeout = 300;
        p.ModemName = "Modem A";
        p.OnlyThisModem = 1;
        channel_ = modemLib_->ks.OpenChannel(&p);
        ks_ = modemLib_->ks;
        break;
      }
      case Line::XqSerial: env_ = std::make_unique<SerialEnv>(300, 50); break;
      case Line::XqNPort: env_ = std::make_unique<NPortEnv>(300); break;
    }
    if (env_) {
      env_->Peer().SetAnswer(qjxqsim::LineAnswer({&adapter_}));
      channel_ = env_->Open();
      ks_ = env_->lib.ks;
    }
    ASSERT_TRUE(channel_);
    ASSERT_TRUE(module_.Loaded());
    ASSERT_TRUE(module_.init(NoDatabase()));
    transfer_ = ModuleTransfer(module_, &ks_, channel_, &window_);
    ASSERT_TRUE(transfer_);
  }
  void TearDown() override {
    if (transfer_) module_.deinitTransfer(transfer_);
    module_.deinit();
    if (channel_) ks_.CloseChannel(channel_);
    if (env_) env_->Peer().SetAnswer(sim::SilentAnswer());
    if (modem_) modem_->SetDevice(sim::SilentAnswer());
  }
  qjxq::QjXqThread& Thread() {
    return *static_cast<qjxq::QjXqThread*>(static_cast<dortex::plugin::ExchangeThread*>(transfer_));
  }
  stFunctionParams ReadAll() const {
    stFunctionParams c;
    c.CommandCode = kCmdReadArchives;
    c.AdapterAddress = xq_ ? 7 : 21;
    c.ReadAllDevices = -1;
    c.ReadDays = 1;
    c.ReadHours = 1;
    return c;
  }
  // Runs a command as the host does: each 1128 makes the host call the
  // module's SyncroFunc, after which `onRows` sees the window.
  struct Outcome {
    Finished f;
    stQJXQparams* block = nullptr;
    int refreshes = 0;
  };
  // `everyTurn` sees the window (once it is there) at every turn of the
  // host's loop, also while no message comes.
  Outcome Run(stFunctionParams cmd, const std::function<void(dortex::plugin::TFormMultiProgress&)>& onRows = {},
              const std::function<void(dortex::plugin::TFormMultiProgress&)>& everyTurn = {}) {
    Outcome o;
    module_.execute(transfer_, &cmd);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    Message m;
    while (std::chrono::steady_clock::now() < deadline) {
      // The modem's call states reach the transport through the GUI thread.
      QCoreApplication::processEvents();
      if (everyTurn && Thread().Shown().Form()) everyTurn(*Thread().Shown().Form());
      if (!window_.GetFor(m, std::chrono::milliseconds(20))) continue;
      if (m.msg == kMsgModuleProgress) {
        EXPECT_EQ(m.lparam, 0);  // no stUBP given: no SyncroFunc entry to pass on
        module_.sync(static_cast<intptr_t>(m.wparam), kMsgModuleProgress, nullptr);
        ++o.refreshes;
        auto* form = Thread().Shown().Form();
        if (form && onRows) onRows(*form);
      }
      if (m.msg != kMsgFinished) continue;
      auto* r = reinterpret_cast<stTransferResult*>(m.lparam);
      o.f.ended = true;
      o.f.code = m.wparam;
      o.f.error = r->ErrorCode;
      o.f.text = r->ErrorText;
      o.block = static_cast<stQJXQparams*>(r->Device);
      return o;
    }
    ADD_FAILURE() << "no end of command";
    return o;
  }

  bool xq_;
  std::optional<TestSettings> settings_;
  qjxqsim::Adapter adapter_;
  nrv1sim::Simulator nrv2_{nrv1sim::Nrv2Memory(5, 38, 248)};
  jzsim::Simulator vaz_{jzsim::Jz1Memory(0x8000 | 291), false};
  std::unique_ptr<sim::FakeModem> modem_;
  std::unique_ptr<LoadedTransport> modemLib_;
  std::unique_ptr<TransportEnv> env_;
  stKS ks_{};
  ChannelHandle channel_ = nullptr;
  LoadedPlugin module_{xq_ ? "Xq_Dev" : "Qj_Dev"};
  MessageQueue window_;
  TransferHandle transfer_ = nullptr;
};

TEST_P(AdapterLine, ReadsAnNrv2At9600AndAVaz) {
  std::set<std::string> names;
  Outcome o = Run(ReadAll(), [&](dortex::plugin::TFormMultiProgress& form) {
    for (const auto& row : *form.Rows()) names.insert(row.name);
  });
  ASSERT_EQ(o.f.code, uintptr_t{kCmdReadArchives}) << o.f.error << " " << o.f.text;
  ASSERT_TRUE(o.block);
  for (int slot : {0, 1}) {
    EXPECT_EQ(o.block->DeviceParams[slot].State, qjxq::kMeterRead) << slot;
    EXPECT_NE(o.block->DeviceParams[slot].Archive, nullptr) << slot;
  }
  EXPECT_EQ(o.block->DeviceParams[0].ModelCode, 8);
  EXPECT_EQ(o.block->DeviceParams[1].ModelCode, 240);
  EXPECT_GT(nrv2_.requests(12), 0);
  EXPECT_GT(vaz_.requests(7), 0);
  // The window follows the read (it shows the newest rows the worker gave,
  // so which names it caught depends on the timing; only names it can
  // show appear); at the end the rows name the addresses again, both read,
  // and it is hidden.
  EXPECT_GT(o.refreshes, 3);
  for (const std::string& n : names)
    EXPECT_TRUE(n == "VA-Z №00291" || n.rfind("НРВ-Н2 №", 0) == 0 || n.rfind("Сетевой адрес ", 0) == 0) << n;
  const auto& shown = Thread().Shown().Shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].name, "Сетевой адрес 3");
  EXPECT_EQ(shown[0].state, qjxq::kMeterRead);
  EXPECT_EQ(shown[1].state, qjxq::kMeterRead);
  ASSERT_TRUE(Thread().Shown().Form());
  EXPECT_FALSE(Thread().Shown().Form()->isVisible());
  EXPECT_EQ(Thread().Shown().Form()->windowTitle().toStdString(), xq_ ? "Считывание данных через ЦЯ"
                                                                      : "Считывание данных через ЯЖ");
  // The activation carried the 9600 bit of the list entry.
  bool fast = false;
  for (const qjxqsim::Bytes& q : adapter_.Requests())
    if (q[3] == (xq_ ? 4 : 5) && q[4] >= 2) fast = fast || (q[5] == kNrv2Address && q[6] == 1);
  EXPECT_TRUE(fast);
  if (modem_) {
    EXPECT_EQ(modem_->DialCount(), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, AdapterLine,
                         testing::Values(LineCase{"QjModem", Line::QjModem}, LineCase{"XqSerial", Line::XqSerial},
                                         LineCase{"XqNPort", Line::XqNPort}),
                         [](const auto& info) { return std::string(info.param.name); });

// The line adapter over the serial port only.
class XqLine : public AdapterLine {};

TEST_P(XqLine, AMeterThatStopsAnsweringEndsIn11) {
  adapter_.AttachMeter(kVazAddress, [](uint8_t) { return qjxqsim::Bytes{}; });
  Outcome o = Run(ReadAll());
  ASSERT_EQ(o.f.code, uintptr_t{kCmdReadArchives}) << o.f.error << " " << o.f.text;
  EXPECT_EQ(o.block->DeviceParams[0].State, qjxq::kMeterRead);
  EXPECT_EQ(o.block->DeviceParams[1].State, qjxq::kMeterSilent);
  const auto& shown = Thread().Shown().Shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1].name, "Сетевой адрес 4");
  EXPECT_EQ(shown[1].state, qjxq::kMeterSilent);
}

TEST_P(XqLine, SkipGivesUpTheMeterBeingRead) {
  // The first day script of the first meter gets no answer, and the line
  // waits for it far longer than the operator takes: the skip from the
  // window ends that wait, whenever the click comes.
  adapter_.AddFault({qjxqsim::Fault::Silent, 6, 1, 1});
  COMMTIMEOUTS t;
  ks_.GetChannelTimeouts(channel_, &t);
  t.ReadTotalTimeoutConstant = 30000;
  ks_.SetChannelTimeouts(channel_, &t);
  // The operator clicks while the window shows the meter being read and the
  // adapter has the script that goes unanswered.
  bool clicked = false;
  Outcome o = Run(ReadAll(), {}, [&](dortex::plugin::TFormMultiProgress& form) {
    const auto* rows = form.Rows();
    if (clicked || !rows || rows->empty() || (*rows)[0].state != qjxq::kMeterCurrent) return;
    if (adapter_.Requests(6) < 2) return;
    clicked = true;
    form.btnSkip->click();
  });
  ASSERT_TRUE(clicked);
  ASSERT_EQ(o.f.code, uintptr_t{kCmdReadArchives}) << o.f.error << " " << o.f.text;
  EXPECT_EQ(o.block->DeviceParams[0].State, qjxq::kMeterSkipped);
  EXPECT_EQ(o.block->DeviceParams[1].State, qjxq::kMeterRead);  // the cancel was taken back
  EXPECT_EQ(Thread().Shown().Shown()[0].state, qjxq::kMeterSkipped);
  EXPECT_EQ(nrv2_.requests(7), 0);  // no hour of the skipped meter was asked
}

INSTANTIATE_TEST_SUITE_P(Serial, XqLine, testing::Values(LineCase{"XqSerial", Line::XqSerial}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
