// The configurator end to end: the real adapter modules and transports
// loaded from the program folder, the adapter simulators on a
// pseudo-terminal (directly or behind an AT modem), and the window driven
// as the operator drives it.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>

#include <functional>

#include "BoxRecorder.h"
#include "ListLines.h"
#include "QtTestApp.h"
#include "TestEnv.h"
#include "platform/tapi/Tapi.h"
#include "runtime/DateTime.h"
#include "runtime/settings/SettingsStore.h"
#include "sim/FakeModem.h"
#include "sim/qjxq/QjXqAdapter.h"
#include "tools/QjXqIni/FormMain.h"

namespace {

using namespace dortex::qjxqini;
using qjxqsim::Bytes;

// Each test drives a real configurator window against simulated adapters, with the recorded
// message boxes as its main witness. The fixture writes port mappings and adapter parameters
// first, then opens the window, because opening it reads the settings and loads the modules. A
// test next installs an answerer on the line, picks adapter and method, and clicks the buttons.
// Exchanges progress only while window events run, so the helpers poll conditions instead of
// sleeping. What was written is then checked in the simulator's own parameters, not just on
// screen.
std::vector<dortex::BoxRequest>& gBoxes = BoxRecorder::Shown();

// Members are destroyed in reverse order, so the window, declared last, goes before the simulators
// and the line it talks to.
class QjXqAdapters : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    // The window knows the port only as COM7; this entry leads it to the pseudo-terminal the
    // simulator answers on.
    settings_.store().WriteString(dortex::kPortsKey, "COM7", pty_.SlavePath());
    // The ЯЖ-01's table: clock correction, line times, meters, modem texts.
    const std::pair<int, Bytes> table[] = {{15, {30}},
                                           {9, {0, 0, 0x9F, 0x05}},
                                           {10, {0x05, 0, 0x09, 0, 0, 0, 0, 0, 0xFF, 0xFF}},
                                           {11, {'A', 'T', 'Z', '\r'}},
                                           {12, {'O', 'K'}},
                                           {13, {'A', 'T', 'A', '\r'}},
                                           {14, {'R', 'I', 'N', 'G'}}};
    // Values are stored low byte first. Parameter 9 holds 0 and 0x059F, shown as 00:00 and 23:59.
    // Parameter 10 holds the words 5, 9, 0, 0, 0xFFFF, of which only the first two are listed as
    // meters. The clock correction 30 shows as 0, because it is stored with 30 added.
    for (const auto& [param, value] : table) qj_.SetValue(param, value);
    // 0x95 is address 21 (0x15) with bit 7 set, and that bit selects 9600 baud for the meters.
    xq_.SetValue(8, {0x95, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    Open();
  }
  // The window as the program shows it: libraries loaded, adapters listed.
  void Open() {
    // The prompts replace the dialogs an operator would answer, so no test blocks on a modal box.
    // The address 12 given here is the one later found in the written device lists.
    TFormMain::Prompts p;
    p.ports = [] { return QStringList{"COM7"}; };
    p.address = [](const QString&, int, const std::vector<uint8_t>&) -> std::optional<int> { return 12; };
    p.connection = [](const QString&, const TModemConnection&) -> std::optional<TModemConnection> {
      return TModemConnection{"Котельная", "5550102"};
    };
    window_ = std::make_unique<TFormMain>(TConfigFolders(settings_.dir().path(), DORTEX_BIN_DIR), p);
    window_->FormShow();
    // A box at this point means opening went wrong, and its text becomes the failure message. It
    // also guarantees that the first box a test sees is its own.
    ASSERT_TRUE(gBoxes.empty()) << gBoxes[0].text;
    ASSERT_EQ(window_->cbDevice->count(), 2);
  }
  void TearDown() override {
    // The line outlives the simulators, and its answerer was built with pointers to them, so it is
    // replaced before they are destroyed.
    window_.reset();
    pty_.SetAnswer(sim::SilentAnswer());
  }

  // The adapter comes before the method, since the list of methods depends on it: two for the
  // modem adapter, one for the line adapter. The change handlers are called explicitly after each
  // selection.
  void Choose(const char* adapter, const char* method) {
    window_->cbDevice->setCurrentText(adapter);
    window_->cbDeviceChange();
    window_->cbMethod->setCurrentText(method);
    window_->cbMethodChange();
    window_->cbBaudRate->setCurrentText("19200");
  }
  // Runs the window's events until the condition holds (a generous limit
  // only stops a hung exchange).
  static bool Until(const std::function<bool()>& done) {
    // The condition is tested before any events run, so one that already holds returns at once.
    // Each pass handles events for at most about 20 ms, then looks again.
    QElapsedTimer t;
    t.start();
    while (!done()) {
      if (t.elapsed() > 60000) return false;
      QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
  }
  // The next message box, after the command in flight has ended.
  std::string NextBox() {
    // Only boxes shown after this call count. It suits commands whose result arrives through
    // events; a box raised inside the click itself is already in the list and must be read with
    // back().
    const size_t seen = gBoxes.size();
    if (!Until([&] { return gBoxes.size() > seen; })) return "(no box)";
    return gBoxes[seen].text;
  }
  void ConnectAndWait() {
    // The count is taken before the click, so a box raised by the click itself also ends the wait.
    // A refused connection thus fails with its box text instead of running into the time limit.
    const size_t seen = gBoxes.size();
    window_->btnConnectClick();
    ASSERT_TRUE(Until([&] { return window_->Connected() || gBoxes.size() > seen; }));
    ASSERT_TRUE(window_->Connected()) << gBoxes.back().text;
  }
  std::vector<std::string> DeviceLines() const { return ListLines(window_->lbDevices); }

  BoxRecorder boxes_;
  TestSettings settings_;
  sim::PtyPeer pty_;
  qjxqsim::Adapter qj_{false, 21};
  qjxqsim::Adapter xq_{true, 7};
  std::unique_ptr<TFormMain> window_;
};

// SetUp has already opened a window. The second Open builds the new one before the old one is
// destroyed, so the tables are checked after a reload.
TEST_F(QjXqAdapters, TheTransportsBindTheTenFunctionsOfAnExchange) {
  Open();
  for (int32_t kind : {0, 1}) {
    const stKS* ks = window_->TransportOf(kind);
    ASSERT_TRUE(ks) << kind;
    for (bool bound : {ks->OpenChannel != nullptr, ks->CloseChannel != nullptr, ks->WriteBuffer != nullptr,
                       ks->ReadBuffer != nullptr, ks->WriteByte != nullptr, ks->ReadByte != nullptr,
                       ks->ClearInputBuffer != nullptr, ks->ClearOutputBuffer != nullptr, ks->CancelOn != nullptr,
                       ks->CancelOff != nullptr})
      EXPECT_TRUE(bound) << kind;
    // Entries outside the exchange must be null, not left unset, so a caller can test them.
    for (bool empty : {ks->BreakChannel == nullptr, ks->SetRTS == nullptr, ks->ClrRTS == nullptr,
                       ks->SetDTR == nullptr, ks->ClrDTR == nullptr, ks->GetChannelState == nullptr,
                       ks->SetChannelState == nullptr, ks->GetChannelTimeouts == nullptr,
                       ks->SetChannelTimeouts == nullptr})
      EXPECT_TRUE(empty) << kind;
  }
}

TEST_F(QjXqAdapters, ModemAdapterReadChangedAndWrittenBack) {
  pty_.SetAnswer(qjxqsim::LineAnswer({&qj_}));
  Choose(kModemAdapter, kSerialMethod);
  EXPECT_EQ(window_->cbMethod->count(), 2);
  ConnectAndWait();
  // Every tab filled from the adapter.
  EXPECT_EQ(window_->PageControl1->count(), 4);
  EXPECT_EQ(window_->meDevName->text(), "ЯЖ-01");
  EXPECT_EQ(window_->meTime->text(), "31.12.12 14:30:05");
  // The stored 30 less the offset of 30 gives 0.
  EXPECT_EQ(window_->edRTC->value(), 0);
  EXPECT_EQ(DeviceLines(), (std::vector<std::string>{"Прибор №1. Сетевой адрес: 5", "Прибор №2. Сетевой адрес: 9"}));
  EXPECT_EQ(window_->meTime1->text(), "00:00");
  EXPECT_EQ(window_->meTime2->text(), "23:59");
  EXPECT_EQ(window_->edInitString->text(), "ATZ");
  EXPECT_EQ(window_->edRingString->text(), "RING");

  // Changed and written back: the adapter's parameters change.
  window_->edRTC->setValue(-30);
  window_->btnSetGeneralClick();
  EXPECT_EQ(NextBox(), "Установлена величина корректировки RTS");
  // -30 is stored with 30 added, which gives 0.
  EXPECT_EQ(qj_.Value(15), (Bytes{0}));

  // A fixed moment is passed in, so the bytes expected below don't depend on the computer's clock.
  window_->btnSyncroTimeClick(EncodeDateTime(2009, 3, 7, 14, 5, 9, 0));
  EXPECT_EQ(NextBox(), "Время в ЯЖ синхронизировано с временем в ПК");
  // The clock is read back at once.
  EXPECT_TRUE(Until([&] { return window_->meTime->text() == "07.03.09 14:05:09"; })) << window_->meTime->text().toStdString();
  // The clock is packed as BCD in the order second, minute, hour, day, month, weekday, year. The
  // weekday 7 is Saturday, counted from Sunday as 1.
  EXPECT_EQ(Bytes(qj_.clock, qj_.clock + 7), (Bytes{0x09, 0x05, 0x14, 0x07, 0x03, 7, 0x09}));

  window_->meTime1->setText("07:30");
  window_->edOkString->setText("OK ");
  window_->btnSetQJModemParamClick();
  EXPECT_EQ(NextBox(), "Установлены настройки модема");
  // 07:30 is 450 minutes, 0x01C2, written low byte first.
  EXPECT_EQ(qj_.Value(9), (Bytes{0xC2, 0x01, 0x9F, 0x05}));  // 450 and 1439
  // The blank typed after OK is trimmed before writing.
  EXPECT_EQ(qj_.Value(12), (Bytes{'O', 'K'}));

  // The address prompt answers 12, which takes the first free slot, the third.
  window_->btnAddServerClick();
  window_->cbBaudRateDev->setCurrentText("9600");
  window_->btnSetArrayDevicesClick();
  EXPECT_EQ(NextBox(), "Сохранен список подключенных приборов");
  // The speed applies to the whole list: 9600 sets bit 7 in 5, 9 and 12, giving 0x85, 0x89 and
  // 0x8C. The empty slot that held 0xFFFF is written as 0.
  EXPECT_EQ(qj_.Value(10), (Bytes{0x85, 0, 0x89, 0, 0x8C, 0, 0, 0, 0, 0}));

  // Read again from the adapter.
  window_->lbDevices->clear();
  // The list was emptied first, so three lines can come only from a fresh read.
  window_->BitBtn6->click();
  EXPECT_TRUE(Until([&] { return window_->lbDevices->count() == 3; }));
  EXPECT_EQ(window_->cbBaudRateDev->currentText(), "9600");

  window_->Disconnect();
  EXPECT_FALSE(window_->Connected());
  EXPECT_EQ(window_->PageControl1->count(), 1);
  EXPECT_EQ(window_->cbPort->currentText(), "COM7");
  // Confirmations are boxes too, so the kind is checked rather than the count.
  for (const auto& b : gBoxes) EXPECT_NE(b.kind, dortex::BoxKind::Error) << b.text;
}

TEST_F(QjXqAdapters, LineAdapterListAndNewAddress) {
  pty_.SetAnswer(qjxqsim::LineAnswer({&xq_}));
  Choose(kLineAdapter, kSerialMethod);
  EXPECT_EQ(window_->cbMethod->count(), 1);  // no modem method
  // The simulator was built with address 7, so the window must ask for the same one.
  window_->edNetAddr->setText("7");
  ConnectAndWait();
  EXPECT_EQ(window_->meDevName->text(), "ЦЯ-01");
  EXPECT_EQ(window_->PageControl1->count(), 3);
  EXPECT_EQ(DeviceLines(), (std::vector<std::string>{"Прибор №1. Сетевой адрес: 21"}));
  EXPECT_EQ(window_->cbBaudRateDev->currentText(), "9600");

  window_->btnAddServerClick();
  window_->cbBaudRateDev->setCurrentText("4800");
  window_->btnSetArrayDevicesClick();
  EXPECT_EQ(NextBox(), "Сохранен список подключенных приборов");
  // At 4800 bit 7 is cleared, so the 0x95 read earlier goes back as 21.
  EXPECT_EQ(xq_.Value(8), (Bytes{21, 0, 12, 0, 0, 0, 0, 0, 0, 0}));

  // A new address: the window disconnects and the next connect uses it.
  window_->edNewNetAddr->setText("9");
  window_->btnSetGeneralClick();
  EXPECT_TRUE(Until([&] { return !window_->Connected(); }));
  EXPECT_EQ(xq_.Address(), 9);
  EXPECT_EQ(window_->edNetAddr->text(), "9");
  // The simulator now has address 9, so this connect succeeds only if the window took over the new
  // address.
  ConnectAndWait();
  EXPECT_EQ(DeviceLines().size(), 2u);
}

TEST_F(QjXqAdapters, AnErrorAnswerEndsTheConnection) {
  // The fault is in place before connecting, so the connection attempt itself meets it.
  qj_.AddFault({qjxqsim::Fault::Error, 3, 0, -1, 1});
  pty_.SetAnswer(qjxqsim::LineAnswer({&qj_}));
  Choose(kModemAdapter, kSerialMethod);
  // ConnectAndWait would fail here, as it demands a connection; this test waits for the error box
  // instead.
  window_->btnConnectClick();
  ASSERT_TRUE(Until([&] { return !gBoxes.empty(); }));
  EXPECT_EQ(gBoxes[0].kind, dortex::BoxKind::Error);
  EXPECT_EQ(gBoxes[0].caption, "Ошибка");
  EXPECT_FALSE(window_->Connected());
  EXPECT_EQ(window_->PageControl1->count(), 1);
}

TEST_F(QjXqAdapters, ModemAdapterThroughAModem) {
  // The modem library reads the modems when it is loaded.
  window_.reset();
  // The modem is local and is gone before TearDown closes the window, so the test disconnects
  // while it still exists.
  sim::FakeModem modem;
  modem.SetDevice(qjxqsim::LineAnswer({&qj_}));
  const std::string key = std::string(dortex::tapi::kModemsKey) + "\\1";
  settings_.store().WriteString(key, "Name", "Модем 1");
  settings_.store().WriteString(key, "Port", "COM21");
  settings_.store().WriteString(key, "Init", "ATE1V1&D2");
  settings_.store().WriteString(dortex::kPortsKey, "COM21", modem.SlavePath());
  Open();
  Choose(kModemAdapter, kModemMethod);
  // isVisibleTo asks whether the group would show along with its window, so the window itself need
  // not be on screen.
  EXPECT_TRUE(window_->gbModemConnections->isVisibleTo(window_.get()));
  window_->btnConnectClick();
  // This refusal is raised within the click, so it is read directly; NextBox would wait for a
  // further one.
  EXPECT_EQ(gBoxes.back().text, "Не выбрано модемное соединение");
  window_->btnAddMCClick();
  window_->lbModemConnections->setCurrentRow(0);
  ConnectAndWait();
  EXPECT_EQ(window_->meDevName->text(), "ЯЖ-01");
  // One call in all: the click without a chosen connection did not dial.
  EXPECT_EQ(modem.DialCount(), 1);
  window_->Disconnect();
  EXPECT_FALSE(window_->Connected());
}

}  // namespace
