// The configurator's window offscreen: tabs filled from an adapter's block,
// the command records its buttons send, its files and the device list.

#include <gtest/gtest.h>

#include <QTimer>

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QComboBox>
#include <QDate>
#include <QGroupBox>
#include <QTextBrowser>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>

#include <dlfcn.h>

#include <array>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>

#include "BoxRecorder.h"
#include "ListLines.h"
#include "QtTestApp.h"
#include "TestEnv.h"
#include "platform/gui/Help.h"
#include "runtime/DateTime.h"
#include "runtime/Extfunctions.h"
#include "runtime/events/OperatorPrompt.h"
#include "tools/QjXqIni/Dialogs.h"
#include "tools/QjXqIni/FormMain.h"

namespace {

using namespace dortex::qjxqini;

// Bound once to the recorder's list of shown message boxes. Several tests count boxes from zero
// without clearing first, so the list has to be empty when a test begins; tests that show boxes in
// stages call clear() between them.
std::vector<dortex::BoxRequest>& gBoxes = BoxRecorder::Shown();

// Runs the real window with its outer ends replaced: each prompt answers from a field of the
// fixture, and the sender only stores the command records. No adapter answers, so a test plays the
// answer itself by calling OnTransferResult, mostly through Connect. Tests change address_, file_,
// ports_ or modemName_ before a click to choose what the operator "enters", then check the
// widgets, sent_ and gBoxes.
class QjXqWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    TFormMain::Prompts p;
    // Notes the proposed address and the taken ones, then returns address_ unchecked, even when it
    // is taken. A refusal seen after this prompt is therefore the window's own, not the dialog's.
    p.address = [this](const QString&, int start, const std::vector<uint8_t>& taken) -> std::optional<int> {
      asked_.push_back(start);
      taken_ = taken;
      return address_;
    };
    p.connection = [](const QString&, const TModemConnection&) -> std::optional<TModemConnection> {
      return TModemConnection{"Котельная", "5550102"};
    };
    p.ports = [this] { return ports_; };
    p.about = [this] { ++abouts_; };
    // The save/open flag is ignored, so both directions use file_ and a test can save and load
    // back without setting the name twice.
    p.paramFile = [this](bool) { return QString::fromStdString(file_); };
    p.modemName = [this]() -> std::optional<QString> { return QString::fromStdString(modemName_); };
    // The first folder holds what the window writes, such as Modem.con and the .qji files; the
    // second is where it looks for modules and for the help folder.
    window_ = std::make_unique<TFormMain>(TConfigFolders(settings_.dir().path(), settings_.dir() / "program"), p);
    // Records are kept by value in the order sent. A window without this sender passes its
    // commands to the loaded module, as the "stuck" window below does.
    window_->SetSender([this](const stFunctionParams& f) { sent_.push_back(f); });
    // FormShow is not called here, so the adapters are listed by hand. The first item added to an
    // empty combo box becomes current, which is why tests that don't call Choose work with the
    // modem adapter.
    window_->cbDevice->addItems({kModemAdapter, kLineAdapter});
    window_->cbDeviceChange();
  }
  void TearDown() override {
    // The prompts and the sender capture this and use fields declared after window_, which would
    // be destroyed before it. Closing the window here keeps those fields alive for as long as it
    // can call back.
    window_.reset();
  }

  void Choose(const char* adapter) {
    window_->cbDevice->setCurrentText(adapter);
    window_->cbDeviceChange();
  }
  // A connected window holding this block.
  void Connect(const stQJXQparams& p, int code) {
    // Only the pointer to the block is passed on, and callers often give a temporary from Block(),
    // which ends with the calling statement. The window must take what it needs before
    // OnTransferResult returns. The code names the answered command: 3 for connecting the modem
    // adapter, 4 for the line adapter.
    stTransferResult r;
    r.Device = const_cast<stQJXQparams*>(&p);
    window_->OnTransferResult(static_cast<uintptr_t>(code), &r);
  }
  // The sample block that most tests start from. Its values are chosen so that the raw form
  // differs from what the window shows, so a missed conversion is noticed.
  static stQJXQparams Block() {
    stQJXQparams p;
    p.TypeLetters[0] = 0xDF;  // "ЯЖ" in Windows-1251
    p.TypeLetters[1] = 0xC6;
    p.Model = 1;
    // BCD bytes starting with seconds, minutes and hours: 0x14 is 14 hours, not 20. The window
    // shows 07.03.09 14:05:09, and synchronizing to that same moment must produce these seven
    // bytes again.
    const uint8_t clock[7] = {0x09, 0x05, 0x14, 0x07, 0x03, 7, 0x09};
    std::memcpy(p.Clock, clock, 7);
    // Stored with an offset of 30: 25 is shown as 25 - 30 = -5, and -30 in the edit is sent as 0.
    p.RtcCorrection = 25;
    // Five slots with gaps. 0 and 0xFFFF both count as empty, and 0x89 is address 9 with the 0x80
    // bit set, so only the addresses 5 and 9 are listed.
    const uint16_t list[5] = {5, 0, 0x89, 0xFFFF, 0};
    std::memcpy(p.DeviceList, list, sizeof list);
    // Minutes since midnight: 450 = 7 * 60 + 30 is shown as 07:30, and 1439 = 23 * 60 + 59 as
    // 23:59, the last minute of the day.
    p.LineSeizeTime = 450;
    p.LineReleaseTime = 1439;
    // The space in front and the carriage return behind must not reach the edit, which shows plain
    // "ATZ".
    std::strcpy(p.InitString, " ATZ\r");
    std::strcpy(p.OkString, "OK");
    std::strcpy(p.AnswerString, "ATA");
    std::strcpy(p.RingString, "RING");
    return p;
  }
  std::vector<std::string> DeviceLines() const { return ListLines(window_->lbDevices); }

  BoxRecorder boxes_;
  TestSettings settings_;
  std::unique_ptr<TFormMain> window_;
  std::vector<stFunctionParams> sent_;
  std::vector<int> asked_;
  std::vector<uint8_t> taken_;
  QStringList ports_ = {"ttyS0"};
  int abouts_ = 0;
  std::optional<int> address_ = 7;
  std::string file_;
  std::string modemName_ = "Zyxel";
};

// Goes through a whole connection: the click sends command 3 to address 21, the answer brings the
// block, and an error answer takes the window back to its single tab.
TEST_F(QjXqWindow, ConnectShowsEveryTabOfTheBlock) {
  window_->btnConnectClick();
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].CommandCode, 3);
  EXPECT_EQ(sent_[0].AdapterAddress, 21);
  // Sending the command is not yet a connection; the other tabs appear only with the answer.
  EXPECT_EQ(window_->PageControl1->count(), 1);
  Connect(Block(), 3);
  EXPECT_TRUE(window_->Connected());
  EXPECT_EQ(window_->PageControl1->count(), 4);
  EXPECT_EQ(window_->meDevName->text(), "ЯЖ-01");
  EXPECT_EQ(window_->meTime->text(), "07.03.09 14:05:09");
  EXPECT_EQ(window_->edRTC->value(), -5);
  // Meters are numbered by their row, not by their slot: 0x89 stands in the third slot but is
  // shown as number 2, and its 0x80 bit is left out of the address.
  EXPECT_EQ(DeviceLines(), (std::vector<std::string>{"Прибор №1. Сетевой адрес: 5", "Прибор №2. Сетевой адрес: 9"}));
  EXPECT_EQ(window_->cbBaudRateDev->currentText(), "9600");
  EXPECT_EQ(window_->meTime1->text(), "07:30");
  EXPECT_EQ(window_->meTime2->text(), "23:59");
  EXPECT_EQ(window_->edInitString->text(), "ATZ");
  EXPECT_EQ(window_->edRingString->text(), "RING");
  EXPECT_TRUE(window_->sbSaveParam->isEnabled());
  EXPECT_FALSE(window_->cbDevice->isEnabled());
  // An error answer ends the connection.
  stTransferResult err;
  std::strcpy(err.ErrorText, "Прибор не отвечает");
  window_->OnTransferResult(2, &err);
  EXPECT_FALSE(window_->Connected());
  EXPECT_EQ(window_->PageControl1->count(), 1);
  ASSERT_EQ(gBoxes.size(), 1u);
  EXPECT_EQ(gBoxes[0].text, "Прибор не отвечает");
}

// Each button adds one record, so the index in sent_ follows the order of the clicks: clock,
// general settings, modem settings, device list.
TEST_F(QjXqWindow, ButtonsFillTheCommandRecord) {
  Connect(Block(), 3);
  // The moment is passed in instead of being read from the system clock, so the BCD bytes can be
  // compared exactly.
  window_->btnSyncroTimeClick(EncodeDateTime(2009, 3, 7, 14, 5, 9, 0));
  window_->edRTC->setValue(-30);
  window_->btnSetGeneralClick();
  window_->meTime1->setText("07:30");
  window_->btnSetQJModemParamClick();
  // At 9600 the device words are sent with the 0x80 bit: 5 becomes 0x85, while 0x89 has it already
  // and stays as it is.
  window_->cbBaudRateDev->setCurrentText("9600");
  window_->btnSetArrayDevicesClick();
  ASSERT_EQ(sent_.size(), 4u);
  EXPECT_EQ(sent_[0].CommandCode, 9);
  EXPECT_EQ(std::vector<uint8_t>(sent_[0].ClockBcd, sent_[0].ClockBcd + 7),
            (std::vector<uint8_t>{0x09, 0x05, 0x14, 0x07, 0x03, 7, 0x09}));
  EXPECT_EQ(sent_[1].CommandCode, 10);
  EXPECT_EQ(sent_[1].ClockCorrection, 0);
  EXPECT_EQ(sent_[2].CommandCode, 12);
  EXPECT_EQ(sent_[2].LineTime1, 450);
  EXPECT_EQ(sent_[2].LineTime2, 1439);
  EXPECT_STREQ(sent_[2].Text1, "ATZ");
  EXPECT_EQ(sent_[3].CommandCode, 11);
  EXPECT_EQ(sent_[3].AdapterDevices[0], 0x85);
  // An empty slot is sent as 0 in its own place, without the baud rate bit, and the list is not
  // closed up. The 0xFFFF of the fourth slot is sent as 0 too.
  EXPECT_EQ(sent_[3].AdapterDevices[1], 0);
  EXPECT_EQ(sent_[3].AdapterDevices[2], 0x89);
  EXPECT_EQ(sent_[3].AdapterDevices[3], 0);
  for (const auto& f : sent_) EXPECT_EQ(f.AdapterAddress, 21);
  // An hour typed with one digit is refused; nothing is sent.
  window_->meTime1->setText(" 7:30");
  window_->btnSetQJModemParamClick();
  EXPECT_EQ(sent_.size(), 4u);
}

// Unlike the modem adapter, which is called at 21, the line adapter is called at the address typed
// in. Both the address to connect to and the new one are checked before a record is sent.
TEST_F(QjXqWindow, LineAdapterAddresses) {
  Choose(kLineAdapter);
  window_->edNetAddr->setText("300");
  window_->btnConnectClick();
  EXPECT_TRUE(sent_.empty());
  ASSERT_EQ(gBoxes.size(), 1u);
  EXPECT_EQ(gBoxes[0].text, "Сетевой адрес ЦЯ-01 должен быть в диапазоне от 0 до 255");
  window_->edNetAddr->setText("12");
  window_->btnConnectClick();
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].CommandCode, 4);
  EXPECT_EQ(sent_[0].AdapterAddress, 12);
  Connect(Block(), 4);
  EXPECT_EQ(window_->PageControl1->count(), 3);  // no "Модем" tab
  // The new address starts out as the address just connected to.
  EXPECT_EQ(window_->edNewNetAddr->text(), "12");
  EXPECT_EQ(DeviceLines().size(), 2u);
  window_->edNewNetAddr->setText("300");
  window_->btnSetGeneralClick();
  EXPECT_EQ(sent_.size(), 1u);
  window_->edNewNetAddr->setText("255");
  window_->btnSetGeneralClick();
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_EQ(sent_[1].CommandCode, 10);
  // The record still goes to the address the adapter answers at, 12; the new one travels beside it
  // in NewAdapterAddress. 255 is the upper end of the range and is accepted.
  EXPECT_EQ(sent_[1].AdapterAddress, 12);
  EXPECT_EQ(sent_[1].NewAdapterAddress, 255);
}

// Follows the five device words through adding, editing and deleting. The order of the steps
// matters, because each expectation builds on the list left by the step before.
TEST_F(QjXqWindow, DeviceListButtons) {
  Connect(Block(), 3);
  // The new address 7 goes into the first empty slot, the second one, and not behind the last
  // meter.
  window_->btnAddServerClick();
  EXPECT_EQ(window_->Devices(), (DeviceWords{5, 7, 0x89, 0xFFFF, 0}));
  // Every listed address is taken, the edited meter's own too: the dialog
  // refuses it unchanged.
  address_ = 9;
  window_->lbDevices->setCurrentRow(2);
  window_->btnEditServerClick();
  // The prompt starts from the plain address: 0x89 is offered as 9, and the taken list is stripped
  // of the 0x80 bit in the same way.
  EXPECT_EQ(asked_.back(), 9);
  EXPECT_EQ(taken_, (std::vector<uint8_t>{5, 7, 9}));
  EXPECT_EQ(window_->Devices()[2], 0x89);
  // Another meter's address is refused; a free one is taken.
  address_ = 5;
  window_->lbDevices->setCurrentRow(2);
  window_->btnEditServerClick();
  EXPECT_EQ(window_->Devices()[2], 0x89);
  // 9 is held by the third slot as 0x89, so the comparison has to ignore the 0x80 bit to find the
  // clash.
  address_ = 9;
  window_->lbDevices->setCurrentRow(1);
  window_->btnEditServerClick();
  EXPECT_EQ(window_->Devices()[1], 7);
  address_ = 11;
  // No row is selected again here: the refused edit must have left the second row current.
  window_->btnEditServerClick();
  EXPECT_EQ(window_->Devices()[1], 11);
  window_->lbDevices->setCurrentRow(0);
  // Deleting closes the gap: {5, 11, 0x89, 0xFFFF, 0} loses its first word, the rest moves up, and
  // the freed places, the old 0xFFFF included, become 0.
  window_->BitBtn9Click();
  EXPECT_EQ(window_->Devices(), (DeviceWords{11, 0x89, 0, 0, 0}));
  // With five meters listed the address is still asked, and kept nowhere.
  for (int a : {20, 21, 22}) {
    address_ = a;
    window_->btnAddServerClick();
  }
  EXPECT_EQ(window_->Devices(), (DeviceWords{11, 0x89, 20, 21, 22}));
  EXPECT_TRUE(window_->btnAddServer->isEnabled());
  // The count is remembered because the next click must still ask once, although there is no slot
  // left to hold the answer.
  const size_t asked = asked_.size();
  address_ = 30;
  window_->btnAddServerClick();
  EXPECT_EQ(asked_.size(), asked + 1);
  EXPECT_EQ(window_->Devices(), (DeviceWords{11, 0x89, 20, 21, 22}));
  EXPECT_EQ(window_->lbDevices->count(), 5);
}

// Saves the connected block, changes the window and loads the file back, then tries files that
// must be refused or fail. After each failure the window's values have to be the ones it had
// before.
TEST_F(QjXqWindow, ParameterFiles) {
  Connect(Block(), 3);
  file_ = settings_.dir() / "a.cfg";
  window_->sbSaveParamClick();
  const auto bytes = ReadFileBytes(file_);
  ASSERT_TRUE(bytes);
  ASSERT_EQ(bytes->size(), kCfgSize);
  // The file holds the raw correction, not the -5 shown in the edit.
  EXPECT_EQ((*bytes)[3035], 25);
  // 450 is 0x01C2 and its low byte comes first, so 0xC2 stands at this offset.
  EXPECT_EQ((*bytes)[2011], 0xC2);  // 450
  // Changed in the window, then loaded back.
  window_->edRTC->setValue(3);
  window_->edInitString->setText("AT&F");
  window_->lbDevices->setCurrentRow(0);
  window_->BitBtn9Click();
  window_->sbOpenParamClick();
  EXPECT_EQ(window_->edRTC->value(), -5);
  EXPECT_EQ(window_->edInitString->text(), "ATZ");
  EXPECT_EQ(window_->Devices()[0], 5);
  // A damaged file changes nothing.
  std::filesystem::resize_file(file_, kCfgSize - 1);
  // The file holds -5, so setting 3 first makes a load that should not happen visible.
  window_->edRTC->setValue(3);
  window_->sbOpenParamClick();
  EXPECT_EQ(window_->edRTC->value(), 3);
  ASSERT_EQ(gBoxes.size(), 1u);
  EXPECT_EQ(gBoxes[0].text, "Файл не содержит параметров ЯЖ/ЦЯ");
  EXPECT_EQ(gBoxes[0].caption, "Ошибка");
  // A file that cannot be opened or made says so; one that opens but cannot
  // be read, or a write that fails once it is made, gives the system's own
  // text (a folder stands under the chosen name). The window keeps its values.
  struct FileCase {
    bool save;
    std::string file;
    std::string text;
  } files[] = {{false, settings_.dir() / "none.cfg", "Невозможно открыть файл с параметами ЯЖ/ЦЯ"},
               {false, settings_.dir().path(), std::strerror(EISDIR)},
               {true, settings_.dir() / "no/such/folder/c.cfg", "Невозможно создать файл для сохранения параметров ЯЖ/ЦЯ"},
               {true, settings_.dir() / "folder.cfg", std::strerror(EISDIR)}};
  // Must exist before the loop reaches the last case: a folder under the chosen name is what makes
  // that save fail with EISDIR.
  std::filesystem::create_directories(settings_.dir() / "folder.cfg/inside");
  for (const FileCase& c : files) {
    // Each case expects exactly one box, so those of the case before have to go first.
    gBoxes.clear();
    file_ = c.file;
    if (c.save)
      window_->sbSaveParamClick();
    else
      window_->sbOpenParamClick();
    ASSERT_EQ(gBoxes.size(), 1u) << c.file;
    EXPECT_EQ(gBoxes[0].text, c.text);
    EXPECT_EQ(gBoxes[0].caption, "Ошибка");
    EXPECT_EQ(window_->edRTC->value(), 3);
  }
}

TEST_F(QjXqWindow, LineAdapterLoadsOnlyTheDeviceList) {
  TConfigValues v;
  v.devices = {3, 4, 0, 0, 0};
  // If it were loaded, the edit would show 10 - 30 = -20. The line adapter must leave it at 0 and
  // the init string empty, taking just the devices.
  v.rtc = 10;
  v.init = "ATQ";
  file_ = settings_.dir() / "b.cfg";
  // WriteFileBytes returns the text of the error, so an empty string means that the file was
  // written.
  ASSERT_EQ(WriteFileBytes(file_, WriteConfig(v)), "");
  Choose(kLineAdapter);
  window_->sbOpenParamClick();
  EXPECT_EQ(window_->Devices(), (DeviceWords{3, 4, 0, 0, 0}));
  EXPECT_EQ(window_->edRTC->value(), 0);
  EXPECT_EQ(window_->edInitString->text(), "");
}

// A damaged connection file gives an empty list, without a word; a list of
// 409 connections still takes a 410th.
TEST_F(QjXqWindow, ADamagedConnectionFileIsAnEmptyListAndTheListHasNoCap) {
  Choose(kModemAdapter);
  // Adding a connection writes Modem.con at once, which gives the test a valid file to damage.
  window_->btnAddMCClick();
  Bytes b = *ReadFileBytes(settings_.dir() / "Modem.con");
  // One bit is flipped and the length stays the same, so the damage can only be noticed from the
  // contents.
  b[20] ^= 0x40;
  ASSERT_EQ(WriteFileBytes(settings_.dir() / "Modem.con", b), "");
  gBoxes.clear();
  // Leaving the modem adapter and coming back makes the window read Modem.con again.
  Choose(kLineAdapter);
  Choose(kModemAdapter);
  EXPECT_EQ(window_->lbModemConnections->count(), 0);
  EXPECT_TRUE(gBoxes.empty());

  // An empty file takes 6 bytes and one connection makes it 166. At that rate 409 connections take
  // 65446 bytes and 410 take 65606, more than 16 bits can count.
  ASSERT_EQ(WriteFileBytes(settings_.dir() / "Modem.con",
                           WriteModemConnections(std::vector<TModemConnection>(409, {"x", "1"}))),
            "");
  Choose(kLineAdapter);
  Choose(kModemAdapter);
  ASSERT_EQ(window_->lbModemConnections->count(), 409);
  EXPECT_TRUE(window_->btnAddMC->isEnabled());
  window_->btnAddMCClick();
  EXPECT_EQ(window_->lbModemConnections->count(), 410);
  // Read back from the disk, since the count in the window alone would not show that the 410th was
  // saved.
  EXPECT_EQ(ReadModemConnections(*ReadFileBytes(settings_.dir() / "Modem.con"))->size(), 410u);
}

// The dialogs are built but not run; only their settings are checked.
TEST_F(QjXqWindow, TheConfigurationFileDialogs) {
  struct Case {
    bool save;
    const char* title;
    QFileDialog::AcceptMode mode;
  } cases[] = {{true, "Сохранить файл конфигурации ЯЖ/ЦЯ", QFileDialog::AcceptSave},
               {false, "Открыть файл конфигурации ЯЖ/ЦЯ", QFileDialog::AcceptOpen}};
  for (const Case& c : cases) {
    const auto d = ParamFileDialog(window_.get(), c.save);
    EXPECT_EQ(d->windowTitle(), c.title);
    // Qt adds this suffix to a name typed without one.
    EXPECT_EQ(d->defaultSuffix(), "cfg") << c.title;
    EXPECT_EQ(d->nameFilters(), QStringList{"Файлы конфигурации ЯЖ/ЦЯ (*.cfg)"});
    EXPECT_EQ(d->acceptMode(), c.mode);
    // With this option off, Qt itself asks before an existing file is replaced.
    EXPECT_FALSE(d->testOption(QFileDialog::DontConfirmOverwrite));
  }
}

TEST_F(QjXqWindow, ModemConnectionsAndTypes) {
  Choose(kModemAdapter);
  window_->btnAddMCClick();
  // 6 bytes that an empty list has too, and 160 for the one connection.
  EXPECT_EQ(std::filesystem::file_size(settings_.dir() / "Modem.con"), 166u);
  EXPECT_EQ(window_->lbModemConnections->count(), 1);
  window_->lbModemConnections->setCurrentRow(0);
  window_->btnDeleteMCClick();
  // Deleting the last connection keeps the file and leaves just its first 6 bytes.
  EXPECT_EQ(std::filesystem::file_size(settings_.dir() / "Modem.con"), 6u);

  window_->edInitString->setText("AT&F0");
  // Asks for the modem's name, which becomes the file name with .qji added and the current item of
  // the list.
  window_->N1Click();
  ASSERT_TRUE(std::filesystem::exists(settings_.dir() / "Zyxel.qji"));
  EXPECT_EQ(window_->cbModem->currentText(), "Zyxel");
  // The same name again: the file is written anew, without a question.
  window_->edInitString->setText("ATZ");
  const size_t boxes = gBoxes.size();
  window_->N1Click();
  EXPECT_EQ(ReadQji(*ReadFileBytes(settings_.dir() / "Zyxel.qji"))->init, "ATZ");
  EXPECT_EQ(gBoxes.size(), boxes);
  // A name with a path in it would put the file one folder above the settings. It must be refused
  // with a message and nothing written there.
  modemName_ = "../evil";
  window_->N1Click();
  EXPECT_FALSE(std::filesystem::exists(settings_.dir().path() + "/../evil.qji"));
  EXPECT_EQ(gBoxes.back().text, "Недопустимое название модема");
}

// ---- the dialogs, the menu and the keys ---------------------------------------------------

int gBeeps = 0;
void CountBeep() { ++gBeeps; }

// Types text into a widget key by key, as the keyboard does.
void Type(QWidget* w, const QString& text) {
  for (QChar c : text) {
    // No key code, just the text of the character. sendEvent delivers it before returning, so the
    // widget can be checked right after Type.
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(w, &press);
  }
}

// "Сохранить в файле..." is an item of the modem list's pop-up menu, not a
// button of the tab.
TEST_F(QjXqWindow, TheModemListsPopUpMenuSavesTheModemType) {
  for (auto* b : window_->TabSheet4->findChildren<QPushButton*>()) EXPECT_NE(b->text(), "Сохранить в файле...");
  // With this policy Qt builds the pop-up menu from the widget's own actions, so the list of
  // actions is the menu.
  EXPECT_EQ(window_->cbModem->contextMenuPolicy(), Qt::ActionsContextMenu);
  const QList<QAction*> items = window_->cbModem->actions();
  ASSERT_EQ(items.size(), 1);
  EXPECT_EQ(items[0]->text(), "Сохранить в файле...");
  Choose(kModemAdapter);
  window_->edInitString->setText("AT&F0");
  items[0]->trigger();
  EXPECT_EQ(ReadQji(*ReadFileBytes(settings_.dir() / "Zyxel.qji"))->init, "AT&F0");
}

// Modem strings longer than the edits let the operator type (28, 9, 8 and 9
// characters), as the adapter or a modem type's file holds them, are shown
// whole and sent whole with command 12; typing stops at those lengths, and a
// long text can be shortened but not lengthened by hand.
TEST_F(QjXqWindow, LongModemStringsStayWhole) {
  const std::array<std::string, 4> texts = {"AT&F0E0V1S0=1&C1&D2+IFC=2,2+MS=V34", "OK-OK-OK-OK", "ATA-ATA-A",
                                            "RING-RING-R"};
  // One way for the long strings to reach the edits; the same checks run after each.
  struct Source {
    const char* name;
    std::function<void()> show;
  };
  const Source sources[] = {
      {"the adapter",
       [&] {
         stQJXQparams p = Block();
         std::strcpy(p.InitString, texts[0].c_str());
         std::strcpy(p.OkString, texts[1].c_str());
         std::strcpy(p.AnswerString, texts[2].c_str());
         std::strcpy(p.RingString, texts[3].c_str());
         Connect(p, 7);
       }},
      {"a modem type's file",
       [&] {
         TQji q;
         q.name = "Длинный";
         q.init = texts[0], q.ok = texts[1], q.answer = texts[2], q.ring = texts[3];
         ASSERT_EQ(WriteFileBytes(settings_.dir() / "long.qji", WriteQji(q)), "");
         window_->LoadModemTab();
         const int i = window_->cbModem->findText("Длинный");
         // ASSERT_GT leaves only this lambda, not the test. It refuses index 0 as well as the -1
         // that findText returns for a missing name.
         ASSERT_GT(i, 0);
         // Qt emits activated only for a choice made by the user, not when the index is set from
         // code, so the signal is sent by hand.
         emit window_->cbModem->activated(i);
       }},
  };
  for (const Source& src : sources) {
    SCOPED_TRACE(src.name);
    // Puts the short strings of Block() back first, so the second source cannot pass on texts left
    // by the first.
    Connect(Block(), 3);
    src.show();
    QLineEdit* const edits[] = {window_->edInitString, window_->edOkString, window_->edAnswerString,
                                window_->edRingString};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(edits[i]->text().toStdString(), texts[i]) << i;
    sent_.clear();
    window_->btnSetQJModemParamClick();
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(std::string(sent_[0].Text1), texts[0]);
    EXPECT_EQ(std::string(sent_[0].Text2), texts[1]);
    EXPECT_EQ(std::string(sent_[0].Text3), texts[2]);
    EXPECT_EQ(std::string(sent_[0].Text4), texts[3]);
    // Saved into a parameter file whole, and loaded back whole.
    gBoxes.clear();
    file_ = settings_.dir() / "long.cfg";
    window_->sbSaveParamClick();
    // The text after << is evaluated only when the check fails, that is when there is a box, so
    // front() is not called on an empty list.
    EXPECT_TRUE(gBoxes.empty()) << gBoxes.front().text;
    const auto bytes = ReadFileBytes(file_);
    ASSERT_TRUE(bytes);
    ASSERT_EQ(bytes->size(), kCfgSize);
    // Each string has a field of 255 bytes: 2015, 2270, 2525, 2780. The last one ends at 3035,
    // where the clock correction stands. The strings end with a zero, which the comparison relies
    // on.
    const size_t offsets[] = {2015, 2270, 2525, 2780};
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes->data() + offsets[i])), texts[i]) << i;
    // Emptied so that the texts checked next can only come from the file.
    for (QLineEdit* e : edits) e->clear();
    window_->sbOpenParamClick();
    EXPECT_TRUE(gBoxes.empty()) << gBoxes.front().text;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(edits[i]->text().toStdString(), texts[i]) << i;
  }
  // Typing.
  const int limits[] = {28, 9, 8, 9};
  QLineEdit* const edits[] = {window_->edInitString, window_->edOkString, window_->edAnswerString,
                              window_->edRingString};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    QLineEdit* e = edits[i];
    const QString shown = e->text();
    e->setCursorPosition(static_cast<int>(shown.size()));
    // The edits still hold the long strings of the last source, each above its limit, so one more
    // character must be dropped.
    Type(e, "x");
    EXPECT_EQ(e->text(), shown) << "a long text grew";
    QKeyEvent back(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    QApplication::sendEvent(e, &back);
    EXPECT_EQ(e->text(), shown.left(shown.size() - 1));
    // After the backspace the third text is down from 9 characters to 8, exactly its limit, and
    // the others are still above theirs. In both cases there is no room for another.
    Type(e, "y");
    EXPECT_EQ(e->text(), shown.left(shown.size() - 1)) << "a shortened text grew back";
    e->selectAll();
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QApplication::sendEvent(e, &del);
    EXPECT_EQ(e->text(), "");
    // 40 characters exceed the largest limit, 28, so each edit must stop by itself.
    Type(e, QString(40, 'z'));
    EXPECT_EQ(e->text(), QString(limits[i], 'z'));
  }
}

TEST_F(QjXqWindow, AddressEditsTakeDigitsOnly) {
  gBeeps = 0;
  SetBeepHandler(CountBeep);
  Choose(kLineAdapter);
  window_->edNetAddr->clear();
  // The letter and the dash are dropped with a beep each, which makes the two beeps expected
  // below.
  Type(window_->edNetAddr, "1a2-");
  EXPECT_EQ(window_->edNetAddr->text(), "12");
  EXPECT_EQ(gBeeps, 2);
  window_->edNewNetAddr->clear();
  Type(window_->edNewNetAddr, "x7");
  EXPECT_EQ(window_->edNewNetAddr->text(), "7");
  // Enter is no digit either.
  gBeeps = 0;
  for (QLineEdit* e : {window_->edNetAddr, window_->edNewNetAddr}) {
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
    QApplication::sendEvent(e, &enter);
  }
  EXPECT_EQ(gBeeps, 2);
  // The handler is shared by the whole process, so it is taken off again and later tests are not
  // counted.
  SetBeepHandler(nullptr);
}

TEST_F(QjXqWindow, TheConnectionDialogKeepsTheTextsAsTyped) {
  TFormModemConnection d;
  TModemConnection c{"старое", "1"};
  // Execute blocks until the dialog closes. The timer fires inside the dialog's own event loop,
  // fills the edits and accepts, which lets Execute return.
  QTimer::singleShot(0, &d, [&d] {
    d.edName->setText("  Котельная ");
    d.edNumber->setText(" 555 ");
    d.accept();
  });
  ASSERT_EQ(d.Execute("Изменить модемное соединение", c), QDialog::Accepted);
  EXPECT_EQ(d.windowTitle(), "Изменить модемное соединение");
  // The record passed in is also the result: it now holds the new texts, with the spaces around
  // them kept.
  EXPECT_EQ(c.name, "  Котельная ");
  EXPECT_EQ(c.phone, " 555 ");
}

TEST_F(QjXqWindow, AddressDialogRefusesATakenAddress) {
  TFormEditNetAddr d;
  d.Prepare("Добавить прибор", 1, {5, 9});
  EXPECT_EQ(d.windowTitle(), "Добавить прибор");
  EXPECT_EQ(d.edAddr->value(), 1);
  // Sets a known result, so that Accepted can only come from a successful accept().
  d.setResult(QDialog::Rejected);
  d.edAddr->setValue(9);
  d.accept();
  EXPECT_NE(d.result(), QDialog::Accepted);  // stays open
  ASSERT_EQ(gBoxes.size(), 1u);
  EXPECT_EQ(gBoxes[0].text, "Прибор с сетевым адресом 9 уже существует");
  EXPECT_EQ(gBoxes[0].caption, "Предупреждение");
  d.edAddr->setValue(10);
  d.accept();
  EXPECT_EQ(d.result(), QDialog::Accepted);
  // Enter closes the dialog as OK, with a beep.
  gBeeps = 0;
  SetBeepHandler(CountBeep);
  d.setResult(QDialog::Rejected);
  d.edAddr->setValue(12);
  QTimer::singleShot(0, &d, [&d] {
    // Sent to the line edit inside the spin box, which is where typed keys arrive.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
    QApplication::sendEvent(d.edAddr->findChild<QLineEdit*>(), &enter);
  });
  EXPECT_EQ(d.exec(), QDialog::Accepted);
  EXPECT_EQ(gBeeps, 1);
  SetBeepHandler(nullptr);
  // The range of a meter's address.
  d.edAddr->setValue(64);
  EXPECT_EQ(d.edAddr->value(), 63);
  d.edAddr->setValue(0);
  EXPECT_EQ(d.edAddr->value(), 1);
}

TEST_F(QjXqWindow, MenuAboutAndHelp) {
  window_->SetConnected(false);
  EXPECT_FALSE(window_->mnFile_SaveParam->isEnabled());
  Connect(Block(), 3);
  EXPECT_TRUE(window_->mnFile_OpenParam->isEnabled());
  EXPECT_TRUE(window_->mnFile_SaveParam->isEnabled());
  file_ = settings_.dir() / "menu.cfg";
  // Goes through the same file prompt as the button, so the block is written to file_.
  window_->mnFile_SaveParam->trigger();
  EXPECT_TRUE(std::filesystem::exists(file_));
  window_->mnHelp_About->trigger();
  EXPECT_EQ(abouts_, 1);
  TFormAboutQJXQ about;
  EXPECT_EQ(about.windowTitle(), "О программе");
  EXPECT_TRUE(about.lbVersion->text().startsWith("Версия "));
  // The expected year is taken from the system clock, as the text must end with the current one.
  EXPECT_TRUE(about.lbFirm->text().endsWith(QString::number(QDate::currentDate().year()) + "."));
  // No help pages in the program folder: F1 does nothing.
  EXPECT_FALSE(window_->FormHelp("Conf_QJXQ"));
  QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
  QApplication::sendEvent(window_.get(), &f1);
  EXPECT_TRUE(gBoxes.empty());
}

// Without a COM port "Подключить" stays off for either method; with one it
// is on for both.
TEST_F(QjXqWindow, ConnectNeedsAPortForEitherMethod) {
  struct Case {
    bool port;
    const char* method;
    bool enabled;
  };
  const Case cases[] = {
      {false, kSerialMethod, false}, {false, kModemMethod, false}, {true, kSerialMethod, true}, {true, kModemMethod, true}};
  for (const Case& c : cases) {
    ports_.clear();
    if (c.port) ports_ << "COM1";
    // The window asks the ports prompt again here; changing ports_ alone would not reach it.
    window_->FillPortList();
    window_->SetConnected(false);
    // Both methods are put in by hand, so the port is all that can make the button differ between
    // cases.
    window_->cbMethod->clear();
    window_->cbMethod->addItems({kSerialMethod, kModemMethod});
    window_->cbMethod->setCurrentText(c.method);
    window_->cbMethodChange();
    EXPECT_EQ(window_->btnConnect->isEnabled(), c.enabled) << c.port << " " << c.method;
  }
}

intptr_t gProgressArg = 0;
int32_t gProgressCode = 0;
// A storage pointer that is not null is recorded as -1, so the check of the code also proves that
// null was passed.
void RecordProgress(intptr_t arg, int32_t code, void* storage) {
  gProgressArg = arg;
  gProgressCode = storage ? -1 : code;
}

TEST_F(QjXqWindow, ProgressMessageCallsTheModule) {
  // The function travels as an integer in the message and is called with the first argument handed
  // on unchanged.
  window_->OnTransferProgress(0x1234, reinterpret_cast<intptr_t>(&RecordProgress));
  EXPECT_EQ(gProgressArg, 0x1234);
  EXPECT_EQ(gProgressCode, 1127);
  window_->OnTransferProgress(1, 0);  // no function: nothing happens
}

}  // namespace

namespace {

TEST_F(QjXqWindow, TheTabsShowTheirGroupsAndButtonsCaptioned) {
  QStringList groups;
  for (QWidget* tab : {window_->TabSheet2, window_->TabSheet3, window_->TabSheet4})
    for (auto* g : tab->findChildren<QGroupBox*>()) groups << g->title();
  // The titles are compared exactly, including the spaces around two of them.
  for (const char* g : {"Общие настройки ЯЖ/ЦЯ", "Параметры инициализации модема", " Команды инициализации модема ",
                        " Список приборов в сети "})
    EXPECT_TRUE(groups.contains(g)) << g;
  EXPECT_EQ(window_->btnSetQJModemParam->text(), "Сохранить настройки модема в ЯЖ");
  // Before an adapter is chosen the button says what it sets in general;
  // the adapter chosen names it (the line adapter its new address).
  TFormMain::Prompts none;
  // No adapter has been chosen in this window, so the button still has its first caption. The
  // prompts can stay empty because none of them is called.
  TFormMain fresh(TConfigFolders(settings_.dir().path(), settings_.dir() / "program"), none);
  EXPECT_EQ(fresh.btnSetGeneral->text(), "Установить общие настройки ЯЖ/ЦЯ");
  Choose(kLineAdapter);
  EXPECT_EQ(window_->btnSetGeneral->text(), "Установить новый сетевой адрес");
}

// A module that cannot be shut down when the window closes: its text is
// shown as a warning and its library stays loaded.
TEST_F(QjXqWindow, AModuleThatFailsToShutDownIsReportedOnClose) {
  const std::string folder = settings_.dir() / "stuck";
  std::filesystem::create_directories(folder);
  // Copied alone under the name the window looks for, so one adapter is found and both transport
  // libraries are missing.
  std::filesystem::copy_file(std::string(DORTEX_TEST_DIR) + "/modules/qjxq_stuck_module.so", folder + "/Qj_Dev.so");
  TFormMain::Prompts p;
  p.ports = [] { return QStringList{"COM1"}; };
  auto stuck = std::make_unique<TFormMain>(TConfigFolders(settings_.dir().path(), folder), p);
  gBoxes.clear();
  stuck->FormShow();
  ASSERT_EQ(stuck->cbDevice->count(), 1);
  // No transport library beside it: a plain message for each.
  ASSERT_EQ(gBoxes.size(), 2u);
  EXPECT_EQ(gBoxes[0].text, "Не удалось загрузить библиотеку Com-порта");
  EXPECT_EQ(gBoxes[1].text, "Не удалось загрузить библиотеку Модема");
  for (const auto& b : gBoxes) {
    EXPECT_EQ(b.kind, dortex::BoxKind::Plain);
    EXPECT_EQ(b.caption, QCoreApplication::applicationName().toStdString());
  }
  EXPECT_EQ(stuck->cbDevice->currentText(), kModemAdapter);
  // A transfer the module cannot start: the system's text of the failure.
  gBoxes.clear();
  // This window has no recording sender, so the command goes to the module itself, whose failure
  // is shown with the system's text.
  stuck->SendCommand(5);
  ASSERT_EQ(gBoxes.size(), 1u);
  EXPECT_EQ(gBoxes[0].kind, dortex::BoxKind::Error);
  EXPECT_EQ(gBoxes[0].caption, "Ошибка");
  EXPECT_EQ(gBoxes[0].text, std::strerror(EAGAIN));
  gBoxes.clear();
  // Destroying the window is what tries to shut the module down, so the warning must appear during
  // this call.
  stuck.reset();
  ASSERT_EQ(gBoxes.size(), 1u);
  EXPECT_EQ(gBoxes[0].kind, dortex::BoxKind::Warning);
  EXPECT_EQ(gBoxes[0].caption, "Предупреждение");
  EXPECT_EQ(gBoxes[0].text, "Невозможно отключить библиотеку прибора ЯЖ-01");
  // RTLD_NOLOAD loads nothing and returns a handle only if the library is still in memory. That
  // handle counts as one more use, so it is closed again below.
  void* still = ::dlopen((folder + "/Qj_Dev.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(still, nullptr);
  if (still) ::dlclose(still);
}

TEST_F(QjXqWindow, HelpOpensTheConfiguratorsPageInTheHelpWindow) {
  const std::string help = settings_.dir() / "program/help";
  std::filesystem::create_directories(help);
  // The stream is a temporary: it is closed at the end of this statement, so the page is complete
  // on disk before FormHelp opens it.
  std::ofstream(help + "/Conf_QJXQ.htm") << "<html><head><title>Конфигуратор ЯЖ/ЦЯ</title></head><body>Страница</body></html>";
  EXPECT_TRUE(window_->FormHelp("Conf_QJXQ"));
  QWidget* viewer = dortex::HelpWindow();
  ASSERT_TRUE(viewer && viewer->isVisible());
  auto* text = viewer->findChild<QTextBrowser*>("HelpText");
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->source().toLocalFile().endsWith("help/Conf_QJXQ.htm"));
  EXPECT_EQ(viewer->windowTitle(), "Справка - Конфигуратор ЯЖ/ЦЯ");
  // Hidden so that the last check proves F1 opened it again.
  viewer->hide();
  // F1 in the window opens it; the menu "Помощь" holds "О программе" alone.
  TFormMain::Prompts none;
  TFormMain withHelp(TConfigFolders(settings_.dir().path(), settings_.dir() / "program"), none);
  QStringList items;
  for (QMenu* m : withHelp.MainMenu->findChildren<QMenu*>())
    if (m->title() == "Помощь")
      for (QAction* a : m->actions()) items << a->text();
  EXPECT_EQ(items, QStringList{"О программе"});
  QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
  QApplication::sendEvent(&withHelp, &f1);
  EXPECT_TRUE(viewer->isVisible());
}

}  // namespace
