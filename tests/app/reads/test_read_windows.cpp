// The read windows driven from the main window, offscreen, with the real
// loader, transports and VKT-7 plug-in in a program folder of their own: a
// VKT-7 simulator behind a pseudo-terminal, a TCP peer, a fake NPort server
// and a fake AT modem; test libraries stand in for the families and modules
// not built yet.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QThread>
#include <QHeaderView>
#include <QTreeWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "TestEnv.h"
#include "SptSimulator.h"
#include "Vkt7Simulator.h"
#include "app/db/MainSchema.h"
#include "app/main/Dialogs.h"
#include "app/main/FormDevices.h"
#include "app/main/Messages.h"
#include "app/main/MainTestDb.h"
#include "app/main/app_test_main.h"
#include "app/reads/FormAdvanced.h"
#include "app/reads/FormConnect.h"
#include "app/reads/FormSetCW.h"
#include "app/reads/Zln2Archives.h"
#include "app/sched/ConnectionTable.h"
#include "app/sched/FormConnectParams.h"
#include "app/sched/FormConnections.h"
#include "runtime/Extfunctions.h"
#include "platform/tapi/Tapi.h"
#include "runtime/DateTime.h"
#include "runtime/events/OperatorPrompt.h"
#include "sim/FakeModem.h"
#include "sim/FakeNPort.h"
#include "sim/FakeRelayServer.h"
#include "sim/StreamPeer.h"
#include "sim/nrv1/Nrv1Simulator.h"
#include "sim/nrv1/Nrv3Memory.h"
#include "sim/qj02/Qj02Adapter.h"
#include "sim/qjxq/QjXqAdapter.h"
#include "app/loader/ModuleLoader.h"
#ifdef DORTEX_ZLN_METERS
#include "sim/zln/ZlnMeters.h"
#endif

namespace fs = std::filesystem;
using namespace dortex;
using namespace dortex::app;
using maintest::Connect;
using maintest::Scalar;

namespace {

std::vector<BoxRequest> g_boxes;
std::map<std::string, BoxAnswer> g_answers;  // by text; Yes otherwise
std::function<void(const BoxRequest&)> g_onBox;  // sees each box as it shows

BoxAnswer RecordBox(const BoxRequest& r) {
  g_boxes.push_back(r);
  if (g_onBox) g_onBox(r);
  auto it = g_answers.find(r.text);
  return it != g_answers.end() ? it->second : (r.buttons == BoxButtons::Ok ? BoxAnswer::Ok : BoxAnswer::Yes);
}

std::vector<std::string> BoxTexts(BoxKind kind) {
  std::vector<std::string> out;
  for (const auto& b : g_boxes)
    if (b.kind == kind) out.push_back(b.text);
  return out;
}

void Choose(QComboBox* c, const QString& text) {
  const int i = c->findText(text);
  ASSERT_GE(i, 0) << text.toStdString();
  c->setCurrentIndex(i);
}

// Every modal dialog that opens is handed to `drive` (the read dialogs) or,
// for the others, recorded and closed.
struct ModalDriver {
  explicit ModalDriver(std::function<bool(QDialog*)> drive) : drive_(std::move(drive)) {
    QObject::connect(&timer, &QTimer::timeout, [this] {
      auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (!d || d == last_) return;
      if (drive_ && drive_(d)) {
        last_ = d;
        return;
      }
      others.push_back(d->objectName().toStdString());
      if (auto* r = qobject_cast<TFormResultMessage*>(d)) {
        results.push_back(r->Memo1->toPlainText().toStdString());
        resultTitles.push_back(r->windowTitle().toStdString());
      }
      d->reject();
    });
    timer.start(5);
  }
  QTimer timer;
  std::vector<std::string> others;
  std::vector<std::string> results;
  std::vector<std::string> resultTitles;

 private:
  std::function<bool(QDialog*)> drive_;
  QDialog* last_ = nullptr;
};

void ComPage(TFormConnect& d, const char* family, const char* adapter = "Прямое подключение",
             const char* baud = "9600");

class ReadWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    g_boxes.clear();
    g_answers.clear();
    SetBoxHandler(RecordBox);
    SetMessageHook([](const MsgRequest& r) {
      BoxRequest b;
      b.text = r.text.toStdString();
      b.kind = r.kind == MsgKind::Error ? BoxKind::Error : BoxKind::Information;
      g_boxes.push_back(b);
      return true;
    });
    ts.store().WriteBool(kSettingsKey, "AskToClose", false);
    ts.store().WriteString(kPortsKey, "COM9", pty.SlavePath());
    ::setenv("DORTEX_NPORT_SETTLE_MS", "0", 1);
    ::setenv("DORTEX_READ_TEST_LOG", (ts.dir() / "modules.log").c_str(), 1);
    fs::create_directories(folder());
    // The plug-ins find their shared libraries beside them ($ORIGIN).
    for (const auto& e : fs::directory_iterator(DORTEX_BIN_DIR)) {
      const std::string name = e.path().filename().string();
      if (name.rfind("lib", 0) == 0 && name.find(".so") != std::string::npos)
        fs::create_symlink(e.path(), fs::path(folder()) / name);
    }
    path = ts.dir() / "main.fdb";
    TIBDatabase::CreateDatabase(path);
    CheckDatabaseSchema(*Connect(path));
    pty.SetAnswer(vkt7sim::AnswerFunction(simulator));
  }
  void TearDown() override {
    g_onBox = nullptr;
    window.reset();
    SetBoxHandler(nullptr);
    SetMessageHook(nullptr);
    ::unsetenv("DORTEX_READ_TEST_LOG");
    ::unsetenv("DORTEX_READ_TEST_METERS");
  }
  std::string folder() const { return ts.dir() / "bin"; }
  void Link(const std::string& from, const std::string& as) { fs::create_symlink(from, folder() + "/" + as); }
  void Transports() {
    for (const char* t : {"SerialLink.so", "Modem.so", "MoxaChannel.so", "Socket.so"})
      Link(std::string(DORTEX_BIN_DIR) + "/" + t, t);
  }
  void Vkt7() { Lib("Doz7_Dev.so"); }
  void Lib(const std::string& so) { Link(std::string(DORTEX_BIN_DIR) + "/" + so, so); }
  void TestModule(const char* tag, const char* as) {
    Link(std::string(DORTEX_TEST_DIR) + "/modules/read_test_" + tag + ".so", as);
  }
  TFormDevices& Open() {
    window = std::make_unique<TFormDevices>(Connect(path));
    window->ModuleFolder = folder();
    window->show();
    QElapsedTimer t;
    t.start();
    while (!window->FirstShowDone() && t.elapsed() < 10000) QApplication::processEvents(QEventLoop::AllEvents, 10);
    window->FormConnect = new TFormConnect(*window, window.get());
    window->FormConnect->Archives = window->FrmZln2Archives;
    window->FormConnect->Advanced = window->FormAdvanced;
    window->FormConnect->ListPorts = [] { return std::string("COM9\r\n"); };
    window->FormSetCW->ListPorts = window->FormConnect->ListPorts;
    window->FormAdvanced->ListPorts = window->FormConnect->ListPorts;
    return *window;
  }
  // Waits until `done` or a minute passed, handling events.
  static void WaitFor(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 60000) {
      QApplication::processEvents(QEventLoop::AllEvents, 10);
      QThread::msleep(2);
    }
  }
  // Opens the read dialog, lets `fill` set it up and presses "Считать".
  void Read(const std::function<void(TFormConnect&)>& fill, ModalDriver** driverOut = nullptr) {
    TFormConnect& d = *window->FormConnect;
    driver = std::make_unique<ModalDriver>([&](QDialog* dlg) {
      if (dlg != &d) return false;
      fill(d);
      d.btnRead->click();
      if (d.isVisible()) d.reject();  // refused: the test goes on
      return true;
    });
    window->Action("actReadDevArchive")->trigger();
    WaitFor([&] { return d.RunningReads() == 0; });
  }
  // Reads a ЮЩ-Н2 at COM9: the read dialog set and pressed, then `choose`
  // picks in "Архивы ЮЩ-Н2" and presses OK.
  void ReadCollector(const std::function<void(TfrmZln2Archives&)>& choose) {
    g_answers["Очистить память считывающего устройства?"] = BoxAnswer::No;
    TFormConnect& d = *window->FormConnect;
    TfrmZln2Archives& chooser = *window->FrmZln2Archives;
    driver = std::make_unique<ModalDriver>([&](QDialog* dlg) {
      if (dlg == &d) {
        ComPage(d, "ЮЩ-Н2", "Прямое подключение", "115200");
        d.btnRead->click();
        return true;
      }
      if (dlg != &chooser) return false;
      choose(chooser);
      chooser.btnOk->click();
      return true;
    });
    window->Action("actReadDevArchive")->trigger();
    WaitFor([&] { return d.RunningReads() == 0; });
  }
  std::string ModuleLog() {
    std::ifstream in(ts.dir() / "modules.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  int Rows(const std::string& sql) { return Scalar(*Connect(path), sql).AsInteger(); }

  TestSettings ts;
  std::string path;
  vkt7sim::Simulator simulator;
  sim::PtyPeer pty;
  std::unique_ptr<ModalDriver> driver;
  std::unique_ptr<TFormDevices> window;
};

void ComPage(TFormConnect& d, const char* family, const char* adapter, const char* baud) {
  Choose(d.cbMethod, "COM-порт (RS-232)");
  Choose(d.cbAdapter, adapter);
  Choose(d.cbDevice, family);
  Choose(d.cbPortLocal, "COM9");
  if (*baud) Choose(d.cbBaudRateLocal, baud);
}

TEST_F(ReadWindows, AVkt7ReadOverTheComPortStoresItsArchive) {
  Transports();
  Vkt7();
  auto& w = Open();
  ASSERT_TRUE(w.Action("actReadDevArchive")->isEnabled());
  bool lockedWhileReading = false;
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout, [&] {
    if (w.FormConnect->RunningReads() > 0 && !w.Action("actDeleteDev")->isEnabled()) lockedWhileReading = true;
  });
  probe.start(5);
  Read([](TFormConnect& d) { ComPage(d, "ВКТ-7"); });
  EXPECT_TRUE(BoxTexts(BoxKind::Error).empty()) << BoxTexts(BoxKind::Error).front();
  EXPECT_GT(Rows("select count(*) from DOZ7_DAY"), 0);
  EXPECT_EQ(Rows("select count(*) from DEVICES d join DEVMODELS m on m.MODEL_ID = d.MODEL_ID where m.DLL_ID = 15"), 1);
  // The new device went to the device editor; the actions came back.
  EXPECT_NE(std::find(driver->others.begin(), driver->others.end(), "FormEditDev"), driver->others.end());
  EXPECT_TRUE(lockedWhileReading);
  EXPECT_TRUE(w.Action("actDeleteDev")->isEnabled());
  EXPECT_TRUE(w.Action("actReadDevArchive")->isEnabled());
  EXPECT_EQ(w.RunningReads(), 0);
  // The channel was closed: the port opens again.
  EXPECT_FALSE(w.FormConnect->isVisible());
}

TEST_F(ReadWindows, ASilentMeterEndsTheReadAndFreesThePort) {
  Transports();
  Vkt7();
  pty.SetAnswer(sim::SilentAnswer());
  auto& w = Open();
  Read([](TFormConnect& d) { ComPage(d, "ВКТ-7"); });
  EXPECT_EQ(BoxTexts(BoxKind::Error), std::vector<std::string>{"Прибор не отвечает"});
  EXPECT_EQ(w.RunningReads(), 0);
  EXPECT_TRUE(w.Action("actDeleteDev")->isEnabled());
  // The port is free again: the next read gets it.
  pty.SetAnswer(vkt7sim::AnswerFunction(simulator));
  g_boxes.clear();
  Read([](TFormConnect& d) { ComPage(d, "ВКТ-7"); });
  EXPECT_TRUE(BoxTexts(BoxKind::Error).empty());
  EXPECT_GT(Rows("select count(*) from DOZ7_DAY"), 0);
}

TEST_F(ReadWindows, RefusalsKeepTheDialogOpen) {
  Transports();
  Vkt7();
  auto& w = Open();
  TFormConnect& d = *w.FormConnect;
  std::vector<bool> visible;
  driver = std::make_unique<ModalDriver>([&](QDialog* dlg) {
    if (dlg != &d) return false;
    ComPage(d, "ВКТ-7");
    {
      QSignalBlocker keep(d.cbMethod);  // the other lists stay as they are
      d.cbMethod->clear();              // a method no library offers
    }
    d.btnRead->click();
    visible.push_back(d.isVisible());
    d.reject();
    return true;
  });
  w.Action("actReadDevArchive")->trigger();
  EXPECT_EQ(visible, (std::vector<bool>{true}));
  EXPECT_TRUE(BoxTexts(BoxKind::Error).empty());
  EXPECT_EQ(BoxTexts(BoxKind::Warning), std::vector<std::string>{"Неизвестный способ соединения.\nОбновите дортекс."});
  EXPECT_EQ(d.RunningReads(), 0u);
  EXPECT_TRUE(w.Action("actDeleteDev")->isEnabled());
}

TEST_F(ReadWindows, NoLibrariesNoLists) {
  Transports();
  auto& w = Open();
  TFormConnect& d = *w.FormConnect;
  driver = std::make_unique<ModalDriver>([&](QDialog* dlg) {
    if (dlg != &d) return false;
    EXPECT_EQ(d.cbMethod->count(), 0);
    EXPECT_EQ(d.cbDevice->count(), 0);
    d.btnRead->click();
    EXPECT_TRUE(d.isVisible());
    d.reject();
    return true;
  });
  w.Action("actReadDevArchive")->trigger();
  EXPECT_EQ(BoxTexts(BoxKind::Information), std::vector<std::string>{"Библиотека для выбранного прибора не загружена."});
  ASSERT_FALSE(g_boxes.empty());
  EXPECT_EQ(g_boxes.back().caption, " ");  // an information box has no caption
}

TEST_F(ReadWindows, Vkt7OverTcpNPortAndModem) {
  Transports();
  Vkt7();
  sim::TcpPeer tcp;
  tcp.SetAnswer(vkt7sim::AnswerFunction(simulator));
  sim::FakeNPort nport(2);
  nport.Data().SetAnswer(vkt7sim::AnswerFunction(simulator));
  sim::FakeModem modem;
  modem.SetDevice(vkt7sim::AnswerFunction(simulator));
  const std::string key = std::string(tapi::kModemsKey) + "\\1";
  ts.store().WriteString(key, "Name", "Модем 1");
  ts.store().WriteString(key, "Port", "COM21");
  ts.store().WriteString(key, "Init", "ATE1V1&D2");
  ts.store().WriteInteger(key, "NoAnswerTimeout", 3000);
  ts.store().WriteString(kPortsKey, "COM21", modem.SlavePath());
  auto& w = Open();
  auto ethernet = [](TFormConnect& d, int item) {
    Choose(d.cbMethod, "Ethernet адаптер");
    Choose(d.cbAdapter, "Прямое подключение");
    Choose(d.cbDevice, "ВКТ-7");
    d.cbAdapterEthernet->setCurrentIndex(item);
    d.edIPEthernet->setText("127.0.0.1");
  };
  Read([&](TFormConnect& d) {
    ethernet(d, 1);
    d.edPortIxEthernet->setText(QString::number(tcp.Port()));
  });
  EXPECT_TRUE(BoxTexts(BoxKind::Error).empty()) << BoxTexts(BoxKind::Error).front();
  EXPECT_EQ(tcp.Accepted(), 1);
  Read([&](TFormConnect& d) {
    ethernet(d, 0);
    Choose(d.cbBaudRateEthernet, "9600");
    d.edPortIxEthernet->setText(QString::number(nport.PortIndex()));
    d.edtDataPortEthernet->setText(QString::number(nport.DataPortBase()));
    d.edtIoctlPortEthernet->setText(QString::number(nport.CommandPortBase()));
  });
  EXPECT_TRUE(BoxTexts(BoxKind::Error).empty()) << BoxTexts(BoxKind::Error).front();
  EXPECT_FALSE(nport.Commands().empty());
  Read([&](TFormConnect& d) {
    Choose(d.cbMethod, "Модем (TAPI)");
    Choose(d.cbAdapter, "Прямое подключение");
    Choose(d.cbDevice, "ВКТ-7");
    Choose(d.cbModem, "Модем 1");
    d.chkPhoneNumber->setChecked(true);
    d.edtPhoneNumber->setText("5551234");
  });
  EXPECT_TRUE(BoxTexts(BoxKind::Error).empty()) << BoxTexts(BoxKind::Error).front();
  EXPECT_EQ(modem.DialCount(), 1);
  EXPECT_GT(Rows("select count(*) from DOZ7_DAY"), 0);
  EXPECT_EQ(w.RunningReads(), 0);
}

TEST_F(ReadWindows, AModuleHandsItsMetersToTheVkt7PlugIn) {
  Transports();
  Vkt7();
  TestModule("qj02", "Qj02_Dev.so");
  auto& w = Open();
  Read([](TFormConnect& d) {
    ComPage(d, kQj02Family, "Адаптер модема (ЯЖ-02)", "");
  });
  EXPECT_TRUE(BoxTexts(BoxKind::Error).empty()) << BoxTexts(BoxKind::Error).front();
  EXPECT_EQ(Rows("select count(*) from DOZ7_DAY where C1_T1 in (40, 41)"), 2);
  ASSERT_EQ(driver->results.size(), 1u);
  EXPECT_EQ(driver->results[0],
            "Считан прибор:  №000000700 ВКТ-7\nСчитан прибор:  №000000701 ВКТ-7\n");
  EXPECT_NE(ModuleLog().find("17 link=1 relay=0"), std::string::npos);
  EXPECT_EQ(w.RunningReads(), 0);
}

TEST_F(ReadWindows, CollectorResults) {
  Transports();
  TestModule("zln", "Zln_Dev.so");
  auto& w = Open();
  Read([](TFormConnect& d) { ComPage(d, "ЮЩ-Н1", "Прямое подключение", "57600"); });
  EXPECT_EQ(BoxTexts(BoxKind::Information), std::vector<std::string>{"ЮЩ-Н не содержит архивов."});
  ASSERT_FALSE(g_boxes.empty());
  EXPECT_EQ(g_boxes.back().caption, " ");  // an information box has no caption
  EXPECT_TRUE(driver->results.empty());

  // Two meters whose plug-in is not loaded: both skipped, one line each;
  // the first one's code follows its line break.
  g_boxes.clear();
  ::setenv("DORTEX_READ_TEST_METERS", "2", 1);
  g_answers["Очистить память считывающего устройства?"] = BoxAnswer::No;
  Read([](TFormConnect& d) { ComPage(d, "ЮЩ-Н1", "Прямое подключение", "57600"); });
  ASSERT_EQ(driver->results.size(), 1u);
  EXPECT_EQ(driver->results[0], "Прибор пропущен (ЮЩ-Н)\n119Прибор пропущен (ЮЩ-Н)\n");
  EXPECT_EQ(BoxTexts(BoxKind::Question), std::vector<std::string>{"Очистить память считывающего устройства?"});
  EXPECT_EQ(w.RunningReads(), 0);

  // The clearing dialog sends command 22 on the chosen port; its title bar
  // has no buttons, and the done box shows while the port is still held.
  TFormAdvanced& a = *w.FormAdvanced;
  Qt::WindowFlags flags;
  driver = std::make_unique<ModalDriver>([&](QDialog* dlg) {
    if (dlg != &a) return false;
    flags = a.windowFlags();
    EXPECT_TRUE(a.btnOK->isEnabled());
    a.btnOK->click();
    return true;
  });
  std::vector<size_t> heldAtDone;
  g_onBox = [&](const BoxRequest& r) {
    if (r.text == "Память ЮЩ-Н очищена") heldAtDone.push_back(a.RunningClearings());
  };
  w.Action("actClearFlash")->trigger();
  WaitFor([&] { return a.RunningClearings() == 0; });
  EXPECT_NE(ModuleLog().find("22"), std::string::npos);
  EXPECT_EQ(BoxTexts(BoxKind::Information).back(), "Память ЮЩ-Н очищена");
  EXPECT_EQ(heldAtDone, std::vector<size_t>{1});
  EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
  EXPECT_EQ(a.layout()->contentsMargins(), QMargins(5, 5, 5, 5));  // sized to its contents with a 5-pixel border
  for (Qt::WindowType button : {Qt::WindowCloseButtonHint, Qt::WindowSystemMenuHint, Qt::WindowMinimizeButtonHint,
                                Qt::WindowMaximizeButtonHint, Qt::WindowContextHelpButtonHint})
    EXPECT_FALSE(flags.testFlag(button)) << button;
}

TEST_F(ReadWindows, TheSecondCollectorReadsTheChosenArchives) {
  Transports();
  TestModule("zln2", "Zln2_Dev.so");
  auto& w = Open();
  int chooserRows = 0;
  ReadCollector([&](TfrmZln2Archives& chooser) {
    chooserRows = chooser.lvDevices->topLevelItemCount();
    chooser.lvDevices->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
    chooser.chkHiSpeed->setChecked(true);
  });
  EXPECT_EQ(chooserRows, 2);
  EXPECT_NE(ModuleLog().find("17 directory\n17 chosen 10 fast 1"), std::string::npos) << ModuleLog();
  ASSERT_EQ(driver->results.size(), 1u);
  EXPECT_EQ(driver->results[0], "Прибор пропущен (ЮЩ-Н)\n1");
  EXPECT_EQ(w.RunningReads(), 0);
}

#ifdef DORTEX_ZLN_METERS
// The real collector modules and meter plug-ins: a ЮЩ-Н2 of firmware 3
// lists its archives in "Архивы ЮЩ-Н2", two are chosen and read at the
// high speed, the unit's speed restored after; a ЮЩ-Н1 archive of a page
// count no meter has is passed over.
TEST_F(ReadWindows, RealCollectorsThroughTheArchiveChooser) {
  Transports();
  for (const char* m : {"Zln2_Dev.so", "Zln_Dev.so", "Nrv1_Dev.so", "Nrv2_Dev.so", "Jz1_Dev.so"})
    Link(std::string(DORTEX_BIN_DIR) + "/" + m, m);
  zlnsim::Unit2 unit(3, {zlnsim::MeterOf(zlnsim::kNrv2).archive, zlnsim::MeterOf(zlnsim::kVaZ).archive,
                         zlnsim::MeterOf(zlnsim::kNrv100).archive, zlnsim::MeterOf(zlnsim::kWz02).archive});
  pty.SetAnswer(unit.AnswerFunction());
  auto& w = Open();
  std::vector<std::string> listed;
  ReadCollector([&](TfrmZln2Archives& chooser) {
    listed.push_back(chooser.windowTitle().toStdString());
    for (int i = 0; i < chooser.lvDevices->topLevelItemCount(); ++i)
      listed.push_back(chooser.lvDevices->topLevelItem(i)->text(1).toStdString());
    chooser.lvDevices->topLevelItem(2)->setCheckState(0, Qt::Unchecked);
    chooser.lvDevices->topLevelItem(3)->setCheckState(0, Qt::Unchecked);
    chooser.chkHiSpeed->setChecked(true);
  });
  EXPECT_EQ(listed, (std::vector<std::string>{"Архивы ЮЩ-Н2", "НРВ-Н2", "VA-Z", "НРВ-Н100", "ЩЮ-02"}));
  EXPECT_TRUE(BoxTexts(BoxKind::Error).empty()) << BoxTexts(BoxKind::Error).front();
  EXPECT_GT(Rows("select count(*) from NRV2_DAY"), 0);
  EXPECT_GT(Rows("select count(*) from JZ1_DAY"), 0);
  EXPECT_EQ(Rows("select count(*) from DEVICES"), 2);
  // Up to 460800 before the chosen archives' pages, back to 115200 after the last.
  EXPECT_EQ(unit.SpeedWrites(), (std::vector<uint16_t>{9, 7}));
  const auto reqs = unit.Requests();
  std::vector<std::string> order;
  const int last = unit.FirstPage(2) - 1;
  for (const auto& r : reqs) {
    if (r[1] == 0x06 && r[3] == 7) order.push_back(r[5] == 9 ? "fast" : "slow");
    if (r[1] == 0x43 && (r[2] | r[3] << 8) == last) order.push_back("last page");
  }
  EXPECT_EQ(order, (std::vector<std::string>{"fast", "last page", "slow"}));
  ASSERT_EQ(driver->results.size(), 1u);
  auto count = [](const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(driver->results[0], "Считан прибор"), 2) << driver->results[0];
  EXPECT_EQ(count(driver->results[0], "Прибор пропущен (ЮЩ-Н)\n"), 2) << driver->results[0];

  // A ЮЩ-Н1 of version 5: its Nrv1 archive stored, the one of an unknown
  // page count passed over.
  zlnsim::Meter nrv1 = zlnsim::Zln1Meter(0);
  zlnsim::Unit1 unit1(5, {zlnsim::Zln1Stored(nrv1.zln1, 5, nrv1.zln1Header), zlnsim::Bytes(100 * 264, 0x11)});
  pty.SetAnswer(unit1.AnswerFunction());
  Read([](TFormConnect& d) { ComPage(d, "ЮЩ-Н1", "Прямое подключение", "57600"); });
  EXPECT_GT(Rows("select count(*) from NRV1_DAY"), 0);
  ASSERT_EQ(driver->results.size(), 1u);
  EXPECT_NE(driver->results[0].find("Прибор пропущен (ЮЩ-Н)"), std::string::npos) << driver->results[0];
  EXPECT_EQ(w.RunningReads(), 0);
}
#endif

TEST_F(ReadWindows, AMeterOfAnotherPlugInIsHandedOnButNeverBack) {
  Transports();
  TestModule("foreign_a", "ForeignA_Dev.so");
  TestModule("foreign_b", "ForeignB_Dev.so");
  auto& w = Open();
  Read([](TFormConnect& d) { ComPage(d, "Тест-семья"); });
  EXPECT_TRUE(BoxTexts(BoxKind::Error).empty()) << BoxTexts(BoxKind::Error).front();
  // B carries on with A's own command, without the serial-line and BIF flags.
  EXPECT_EQ(ModuleLog(), "17 A line=1 bif=0 days=1\n17 B line=0 bif=0 days=1\n");
  EXPECT_EQ(w.RunningReads(), 0);

  // Two plug-ins that name each other: the second hand-over is refused.
  ::setenv("DORTEX_READ_TEST_BOUNCE", "1", 1);
  std::filesystem::remove(ts.dir() / "modules.log");
  Read([](TFormConnect& d) { ComPage(d, "Тест-семья"); });
  ::unsetenv("DORTEX_READ_TEST_BOUNCE");
  EXPECT_EQ(ModuleLog(), "17 A line=1 bif=0 days=1\n17 B line=0 bif=0 days=1\n");
  EXPECT_EQ(BoxTexts(BoxKind::Error), std::vector<std::string>{"Подключен прибор другой модели"});
  EXPECT_EQ(w.RunningReads(), 0);
  EXPECT_TRUE(w.Action("actDeleteDev")->isEnabled());

  // B names a third plug-in of the family: the device goes on to it.
  g_boxes.clear();
  TestModule("foreign_c", "ForeignC_Dev.so");
  ::setenv("DORTEX_READ_TEST_CHAIN", "1", 1);
  std::filesystem::remove(ts.dir() / "modules.log");
  window.reset();
  Open();
  Read([](TFormConnect& d) { ComPage(d, "Тест-семья"); });
  ::unsetenv("DORTEX_READ_TEST_CHAIN");
  EXPECT_TRUE(BoxTexts(BoxKind::Error).empty()) << BoxTexts(BoxKind::Error).front();
  EXPECT_EQ(ModuleLog(), "17 A line=1 bif=0 days=1\n17 B line=0 bif=0 days=1\n17 C line=0 bif=0 days=1\n");
}

TEST_F(ReadWindows, ABrokenByteProtocolReadIsTakenUpAgainOnYes) {
  Transports();
  TestModule("nrv", "Nrv1_Dev.so");
  auto& w = Open();
  ::setenv("DORTEX_READ_TEST_BREAK", "1", 1);
  // Yes: the same transfer goes on with the hour archive; no error box.
  Read([](TFormConnect& d) { ComPage(d, "НРВ-Н, ZA-R1, VA-Z, ZA-01"); });
  EXPECT_EQ(ModuleLog(), "17 resume=0 keep=0\n17 resume=0 keep=1\n");
  EXPECT_EQ(BoxTexts(BoxKind::Question), std::vector<std::string>{"Связь с прибором прервана, попробовать дочитать архив?"});
  EXPECT_TRUE(BoxTexts(BoxKind::Error).empty()) << BoxTexts(BoxKind::Error).front();
  EXPECT_EQ(w.RunningReads(), 0);

  // No: the plug-in's own error ends the read.
  g_boxes.clear();
  g_answers["Связь с прибором прервана, попробовать дочитать архив?"] = BoxAnswer::No;
  std::filesystem::remove(ts.dir() / "modules.log");
  Read([](TFormConnect& d) { ComPage(d, "НРВ-Н, ZA-R1, VA-Z, ZA-01"); });
  ::unsetenv("DORTEX_READ_TEST_BREAK");
  EXPECT_EQ(ModuleLog(), "17 resume=0 keep=0\n");
  EXPECT_EQ(BoxTexts(BoxKind::Error), std::vector<std::string>{"Прибор не отвечает"});
  EXPECT_EQ(w.RunningReads(), 0);
  EXPECT_TRUE(w.Action("actDeleteDev")->isEnabled());

  // A failure without a text: its box shows the plug-in's text as it is.
  g_boxes.clear();
  ::setenv("DORTEX_READ_TEST_NO_TEXT", "1", 1);
  Read([](TFormConnect& d) { ComPage(d, "НРВ-Н, ZA-R1, VA-Z, ZA-01"); });
  ::unsetenv("DORTEX_READ_TEST_NO_TEXT");
  EXPECT_EQ(BoxTexts(BoxKind::Error), std::vector<std::string>{""});
  EXPECT_EQ(w.RunningReads(), 0);
}

// The temperature typed (through the real-number key filter, "," and "."
// both giving the locale's separator) or pasted, as the write reads it;
// the done box shows while the write still holds the main window's actions.
TEST_F(ReadWindows, ColdWaterReachesThePlugIn) {
  Transports();
  TestModule("nrv", "Nrv1_Dev.so");
  auto& w = Open();
  TFormSetCW& d = *w.FormSetCW;
  const QChar sep(static_cast<char16_t>(DecimalSeparator()));
  const char* otherPoint = sep == '.' ? "2,5" : "2.5";  // not the locale's separator
  struct Case {
    const char* text;
    bool typed;  // else pasted
    const char* shown;  // the edit's text, with "," for the locale's separator
    bool stays;         // refused: the dialog stays open
    const char* logged;
  } const cases[] = {
      {"0,1", true, "0,1", false, "18 41 40"},
      {"25.5", true, "25,5", false, "18 4F 4F"},
      {"3,0", true, "3,0", false, "18 4E 41 adapter=0 meter=0 bif=0 rs=0 line=1"},
      {"1a2-", true, "12", false, "18 48 47"},
      {"1,2,", true, "1,2", false, "18 4C 40"},
      {"0", true, "0", true, nullptr},
      {"25,6", true, "25,6", true, nullptr},
      {"-3", false, "-3", true, nullptr},
      {"2 5", false, "2 5", true, nullptr},
      {otherPoint, false, otherPoint, true, nullptr},
  };
  std::vector<bool> actionsAtDone;
  g_onBox = [&](const BoxRequest& r) {
    if (r.text == "Температура холодной воды установлена") actionsAtDone.push_back(w.Action("actDeleteDev")->isEnabled());
  };
  int written = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    bool open = false;
    QString shown;
    driver = std::make_unique<ModalDriver>([&](QDialog* dlg) {
      if (dlg != &d) return false;
      Choose(d.cbMethod, "Локальный");
      Choose(d.cbAdapter, "Прямое подключение");
      d.edT_CW->clear();
      if (c.typed)
        QTest::keyClicks(d.edT_CW, c.text);
      else
        d.edT_CW->setText(c.text);
      shown = d.edT_CW->text();
      d.btnRead->click();
      open = d.isVisible();
      if (open) d.reject();
      return true;
    });
    w.Action("actSetTcw")->trigger();
    WaitFor([&] { return d.RunningWrites() == 0; });
    EXPECT_EQ(open, c.stays);
    EXPECT_EQ(shown, c.typed ? QString(c.shown).replace(',', sep) : QString(c.shown));
    if (c.logged) {
      ++written;
      EXPECT_NE(ModuleLog().find(c.logged), std::string::npos) << ModuleLog();
    }
  }
  EXPECT_EQ(BoxTexts(BoxKind::Warning), std::vector<std::string>(5, kColdWaterRange));
  EXPECT_EQ(BoxTexts(BoxKind::Information),
            std::vector<std::string>(written, "Температура холодной воды установлена"));
  EXPECT_EQ(actionsAtDone, std::vector<bool>(written, false));
  // The address fields take whole numbers only.
  for (auto [edit, typed, kept] : {std::tuple{d.edPortIx, "1a6", "16"}, std::tuple{d.edNetAddrXQ, "-25,4", "254"},
                                   std::tuple{d.edNrvAddr, "6.3", "63"}}) {
    edit->clear();
    QTest::keyClicks(edit, typed);
    EXPECT_EQ(edit->text().toStdString(), kept) << typed;
  }
  // "Добавить", "Изменить" and "Модемы" are the scheduler's commands.
  for (QPushButton* b : {d.BitBtn2, d.btnEdit, d.BitBtn1}) EXPECT_TRUE(b->isEnabled());
  EXPECT_TRUE(w.Action("actDeleteDev")->isEnabled());
  // No COM port on the machine: "Установить" is disabled for every method.
  d.ListPorts = [] { return std::string(); };
  std::vector<std::pair<std::string, bool>> enabled;
  std::vector<std::pair<bool, bool>> sizes;  // the width's rule kept, fixed
  driver = std::make_unique<ModalDriver>([&](QDialog* dlg) {
    if (dlg != &d) return false;
    for (const char* m : kColdWaterMethods) {
      Choose(d.cbMethod, m);
      enabled.emplace_back(m, d.btnRead->isEnabled());
      const bool modem = std::string(m) == "Модем";
      sizes.emplace_back(modem ? d.width() == std::max(690, d.layout()->minimumSize().width())
                               : d.width() == std::max(298, d.layout()->minimumSize().width()) && d.width() < 690,
                         d.minimumSize() == d.maximumSize());
    }
    d.reject();
    return true;
  });
  w.Action("actSetTcw")->trigger();
  EXPECT_EQ(enabled, (std::vector<std::pair<std::string, bool>>{{"Локальный", false}, {"Модем", false},
                                                                 {"Ethernet", false}}));
  // A single border: the window keeps its size, 690 wide with the modem
  // list, 298 without (or what the fields shown need, when more).
  EXPECT_EQ(sizes, (std::vector<std::pair<bool, bool>>(3, {true, true})));
}

// "Изменить" edits the connection the cold-water dialog stands on, whatever
// the connection window has in focus or selected; after "Добавить" and
// "Изменить" the dialog's list shows the table as it is now.
TEST_F(ReadWindows, TheColdWaterDialogEditsItsOwnConnection) {
  Transports();
  TestModule("nrv", "Nrv1_Dev.so");
  auto& w = Open();
  TFormSetCW& d = *w.FormSetCW;
  auto add = [&](const char* number) {
    stTableConnectParams p;
    p.METHOD = "Модем (TAPI)";
    p.ADAPTER = "Адаптер модема (ЯЖ-01)";
    p.DEVICE = kNrvFamily;
    p.NUMBER = number;
    p.ATTEMPTSOFREAD = 3;
    p.ALLTIMES = 1;
    return AddConnection(*Connect(path), p);
  };
  const int32_t first = add("111");
  add("222");
  w.FormConnections->ReopenConnectionQueries();
  // The connection window: 111 in focus and selected.
  QTableWidget* table = w.FormConnections->dbgConnections;
  table->setCurrentCell(w.FormConnections->RowOfId(first), 0);
  QStringList edited;
  w.FormConnectParams->RunModal = [&] {
    edited << w.FormConnectParams->edNumberModem->text();
    return static_cast<int>(QDialog::Rejected);
  };
  int rowsAfterAdd = -1, rowsAfterEdit = -1;
  QStringList widths;
  driver = std::make_unique<ModalDriver>([&](QDialog* dlg) {
    if (dlg != &d) return false;
    Choose(d.cbMethod, "Модем");
    auto* model = d.dbgConnections->model();
    // "Потребитель" 30 characters wide, "Номер телефона" 15.
    const int ch = d.dbgConnections->fontMetrics().averageCharWidth();
    widths = {model->headerData(0, Qt::Horizontal).toString(), QString::number(d.dbgConnections->columnWidth(0) / ch),
              model->headerData(1, Qt::Horizontal).toString(), QString::number(d.dbgConnections->columnWidth(1) / ch)};
    const int rows = model->rowCount();
    int row222 = -1;
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < model->columnCount(); ++c)
        if (model->index(r, c).data().toString() == "222") row222 = r;
    if (row222 < 0) {
      ADD_FAILURE() << "no row 222";
      d.reject();
      return true;
    }
    d.dbgConnections->selectRow(row222);
    // A connection added elsewhere meanwhile shows after each command.
    add("333");
    d.BitBtn2->click();
    rowsAfterAdd = model->rowCount();
    add("444");
    d.btnEdit->click();
    rowsAfterEdit = model->rowCount();
    d.reject();
    return true;
  });
  w.Action("actSetTcw")->trigger();
  // The new connection's editor, then the edit of 222.
  EXPECT_EQ(edited, (QStringList{"", "222"}));
  EXPECT_EQ(widths, (QStringList{"Потребитель", "30", "Номер телефона", "15"}));
  EXPECT_EQ(rowsAfterAdd, 3);
  EXPECT_EQ(rowsAfterEdit, 4);
}

// Where the start fails past its checks: the failure's own box, the dialog
// closed, and a link that could not be opened says why in its transport's
// words.
TEST_F(ReadWindows, AStartThatFailsPastItsChecksEndsWithItsBox) {
  Transports();
  Vkt7();
  TestModule("nrv", "Nrv1_Dev.so");
  auto& w = Open();
  TFormConnect& rd = *w.FormConnect;
  TFormSetCW& cw = *w.FormSetCW;
  struct Case {
    const char* what;
    QDialog* dialog;
    std::function<void()> fill;
    std::vector<std::string> firstBoxes;  // the error boxes, "*" for any text
  } const cases[] = {
      {"read: address no number", &rd,
       [&] {
         ComPage(rd, "ВКТ-7");
         rd.edNetAddrLocal->setText("");
       },
       {"'' не является целым числом."}},
      {"read: no NPort there", &rd,
       [&] {
         Choose(rd.cbMethod, "Ethernet адаптер");
         Choose(rd.cbAdapter, "Прямое подключение");
         Choose(rd.cbDevice, "ВКТ-7");
         rd.cbAdapterEthernet->setCurrentIndex(0);
         rd.edIPEthernet->setText("127.0.0.1");
         rd.edPortIxEthernet->setText("1");
         rd.edtDataPortEthernet->setText("1");
         rd.edtIoctlPortEthernet->setText("1");
       },
       {"*"}},
      {"cold water: no NPort there", &cw,
       [&] {
         Choose(cw.cbMethod, "Ethernet");
         Choose(cw.cbAdapter, "Прямое подключение");
         cw.edIP->setText("127.0.0.1");
         cw.edT_CW->setText("1");
       },
       {"*"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    g_boxes.clear();
    bool open = true;
    driver = std::make_unique<ModalDriver>([&](QDialog* dlg) {
      if (dlg != c.dialog) return false;
      c.fill();
      static_cast<QPushButton*>(dlg == &rd ? rd.btnRead : cw.btnRead)->click();
      open = dlg->isVisible();
      if (open) dlg->reject();
      return true;
    });
    if (c.dialog == &rd)
      w.Action("actReadDevArchive")->trigger();
    else
      w.Action("actSetTcw")->trigger();
    WaitFor([&] { return rd.RunningReads() == 0 && cw.RunningWrites() == 0; });
    EXPECT_FALSE(open);
    const std::vector<std::string> errors = BoxTexts(BoxKind::Error);
    ASSERT_EQ(errors.size(), c.firstBoxes.size());
    for (size_t i = 0; i < errors.size(); ++i) {
      if (c.firstBoxes[i] != std::string("*")) {
        EXPECT_EQ(errors[i], c.firstBoxes[i]);
      }
      EXPECT_FALSE(errors[i].empty());
      EXPECT_EQ(errors[i].find("Не удалось подключиться"), std::string::npos) << errors[i];
    }
    EXPECT_TRUE(w.Action("actDeleteDev")->isEnabled());
  }
}

// The read dialog's fields as the operator types into them and finds them
// again: whole 32-bit numbers without a sign, the Internet interface back at
// RS-232 at every showing, "Звонок по номеру" cleared on entering the list.
TEST_F(ReadWindows, TheReadDialogsFieldsAsTheOperatorTypes) {
  Transports();
  Vkt7();
  TestModule("qj02", "Qj02_Dev.so");
  auto& w = Open();
  TFormConnect& d = *w.FormConnect;
  struct Typed {
    QLineEdit* edit;
    const char* keys;
    const char* kept;
  } const typed[] = {
      {d.edNetAddrLocal, "-5", "5"},
      {d.edNetAddrLocal, "99999999999", "999999999"},
      {d.edNetAddrLocal, "2147483647", "2147483647"},
      {d.edNetAddrLocal, "2147483648", "214748364"},
      {d.edNetAddrXQ01Local, "1x2", "12"},
      {d.edNetAddrModem, "+7", "7"},
      {d.edPortIxEthernet, "1 6", "16"},
      {d.edtDataPortEthernet, "40.01", "4001"},
      {d.edtIoctlPortEthernet, "966-", "966"},
      {d.edNetAddrEthernet, "e3", "3"},
      {d.edNetAddrXQ01Ethernet, "25a4", "254"},
      {d.edServerPortInternet, "51,00", "5100"},
      {d.edNetAddrInternet, "-0", "0"},
  };
  std::vector<std::string> kept, overTyped;
  std::vector<bool> rs232, phone, fixedSize;
  int showing = 0;
  auto drive = [&](QDialog* dlg) {
    if (dlg != &d) return false;
    ++showing;
    rs232.push_back(d.rbRS232QJ02Internet->isChecked());
    // A dialog border: a size the operator does not change, at least 364 x 470.
    fixedSize.push_back(d.minimumSize() == d.maximumSize() && d.width() >= 364 && d.height() >= 470);
    if (showing == 1) {
      for (const auto& t : typed) {
        t.edit->clear();
        QTest::keyClicks(t.edit, t.keys);
        kept.push_back(t.edit->text().toStdString());
      }
      // The key is tried at the end of the whole text, whatever is selected
      // and wherever the caret stands; Ctrl+V types a control character.
      QLineEdit* e = d.edNetAddrLocal;
      e->setText("2147483647");
      e->selectAll();
      QTest::keyClicks(e, "5");
      overTyped.push_back(e->text().toStdString());
      e->setText("12");
      e->setCursorPosition(0);
      QTest::keyClicks(e, "3");
      overTyped.push_back(e->text().toStdString());
      QApplication::clipboard()->setText("7");
      e->setText("1");
      QTest::keyClick(e, Qt::Key_V, Qt::ControlModifier);
      overTyped.push_back(e->text().toStdString());
      e->setText("1");
      d.rbABQJ02Internet->setChecked(true);
      // The list entered by the keyboard.
      d.chkPhoneNumber->setChecked(true);
      QFocusEvent tab(QEvent::FocusIn, Qt::TabFocusReason);
      QApplication::sendEvent(d.dbgConnections, &tab);
      phone.push_back(d.chkPhoneNumber->isChecked());
    }
    d.reject();
    return true;
  };
  for (int i = 0; i < 2; ++i) {
    driver = std::make_unique<ModalDriver>(drive);
    w.Action("actReadDevArchive")->trigger();
  }
  std::vector<std::string> want;
  for (const auto& t : typed) want.push_back(t.kept);
  EXPECT_EQ(kept, want);
  EXPECT_EQ(overTyped, (std::vector<std::string>{"2147483647", "312", "1"}));
  EXPECT_EQ(rs232, (std::vector<bool>{true, true}));
  EXPECT_EQ(fixedSize, (std::vector<bool>{true, true}));
  EXPECT_EQ(phone, std::vector<bool>{false});
}

TEST_F(ReadWindows, AdapterIdsComeFromTheRelayServer) {
  Transports();
  TestModule("qj02", "Qj02_Dev.so");
  sim::FakeRelayServer server;
  // More adapters than the first buffer holds: the module asks for more.
  for (int i = 0; i < 200; ++i) server.AddAdapter("ID" + std::to_string(1000 + (i * 7919) % 9000));
  auto& w = Open();
  TFormConnect& d = *w.FormConnect;
  d.edIPInternet->setText("127.0.0.1");
  d.edServerPortInternet->setText(QString::number(server.Port()));
  d.cbIDQJ02Internet->setEditText("typed");
  d.cbIDQJ02InternetDropDown();
  ASSERT_EQ(d.cbIDQJ02Internet->count(), 200);
  QStringList items;
  for (int i = 0; i < d.cbIDQJ02Internet->count(); ++i) items << d.cbIDQJ02Internet->itemText(i);
  QStringList sorted = items;
  sorted.sort();
  EXPECT_EQ(items, sorted);
  EXPECT_EQ(d.cbIDQJ02Internet->currentText(), "typed");
  const std::string log = ModuleLog();
  EXPECT_NE(log.find("30 size=4096"), std::string::npos) << log;
  EXPECT_NE(log.find("30 size=" + std::to_string(4 + 200 * 27)), std::string::npos) << log;
  // An empty address empties the list without a word.
  d.edIPInternet->setText(" ");
  d.cbIDQJ02InternetDropDown();
  EXPECT_EQ(d.cbIDQJ02Internet->count(), 0);
  EXPECT_TRUE(g_boxes.empty());
}

// ---- the adapter modules and the byte-protocol plug-ins, for real ------------------

constexpr const char* kBroken = "Связь с прибором прервана, попробовать дочитать архив?";

// The line between the computer and a ЯЖ-01 breaks while the meter at
// `meter` is read: after its activation and `skip` more meter scripts,
// `count` scripts are garbled on the way (the adapter never hears them, and
// their answers fail the check at once).
sim::AnswerFn BrokenLine(sim::AnswerFn line, uint8_t meter, int skip, int count) {
  constexpr uint8_t kActivate = 5, kScript = 7;
  auto seen = std::make_shared<int>(-1);
  return [=](sim::Bytes& pending) -> std::optional<sim::Reply> {
    if (pending.size() < 5 || pending.size() < 7u + pending[4]) return std::nullopt;
    if (pending[3] == kActivate && pending[4] > 0 && (pending[5] & 0x7F) == meter && *seen < 0) *seen = 0;
    if (pending[3] == kScript && *seen >= 0) {
      const int n = (*seen)++;
      if (n >= skip && n < skip + count) {
        sim::Reply r;
        r.bytes.assign(pending.begin(), pending.begin() + 4);
        r.bytes.insert(r.bytes.end(), {0, 0, 0});  // no data, a wrong sum
        pending.erase(pending.begin(), pending.begin() + 7 + pending[4]);
        return r;
      }
    }
    return line(pending);
  };
}

int Count(const std::vector<std::string>& texts, const std::string& text) {
  return static_cast<int>(std::count(texts.begin(), texts.end(), text));
}

TEST_F(ReadWindows, TheLineAdaptersOfASearchAreReadInTurn) {
  Transports();
  Lib("Xq_Dev.so");
  Lib("Nrv1_Dev.so");
  nrv1sim::Memory memory = nrv1sim::SampleMemory(3, 5);
  nrv1sim::Simulator meter7(memory);
  memory.current = nrv1sim::CurrentBlock(23456, 0);
  nrv1sim::Simulator meter254(memory);
  qjxqsim::Adapter a7{true, 7}, a254{true, 254};
  for (qjxqsim::Adapter* a : {&a7, &a254}) a->SetValue(8, {5, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  a7.AttachMeter(5, qjxqsim::MeterOf(meter7));
  a254.AttachMeter(5, qjxqsim::MeterOf(meter254));
  pty.SetAnswer(qjxqsim::LineAnswer({&a7, &a254}));
  auto& w = Open();
  TFormConnect& d = *w.FormConnect;
  driver = std::make_unique<ModalDriver>(nullptr);
  // The search's end as the module reports it, on a channel of its own:
  // two adapters found on the line.
  stKS* ks = w.Loader()->GetTransport(0);
  ASSERT_TRUE(ks);
  stSerialOpenParams serial;
  serial.Port = "COM9";
  serial.BaudRate = 9600;
  serial.ReadTotalTimeoutConstant = 5000;
  serial.RtsControl = 1;
  ChannelHandle channel = ks->OpenChannel(&serial);
  ASSERT_TRUE(channel);
  stQJXQparams found;
  found.FoundCount = 2;
  found.FoundAddrs[0] = 7;
  found.FoundAddrs[1] = 254;
  stFunctionParams search{};
  search.CommandCode = 8;
  search.ReadAllDevices = -1;
  search.ReadDays = search.ReadHours = 1;
  stTransferResult r{};
  r.ChannelKey = reinterpret_cast<uintptr_t>(channel);
  r.KS = ks;
  r.UBP = w.Loader()->FindModuleByDllId(7);
  ASSERT_TRUE(r.UBP);
  r.Device = &found;
  r.Command = &search;
  d.Dispatch(Message{kMsgFinished, 8, reinterpret_cast<intptr_t>(&r)});
  WaitFor([&] { return d.RunningReads() == 0; });
  EXPECT_TRUE(BoxTexts(BoxKind::Error).empty()) << BoxTexts(BoxKind::Error).front();
  // Each adapter's meter stored in turn; the lines of both in one window.
  ASSERT_EQ(driver->results.size(), 1u);
  EXPECT_EQ(driver->results[0], "Считан прибор:  №12345 НРВ-Н1 (ЦЯ-01)\nСчитан прибор:  №23456 НРВ-Н1 (ЦЯ-01)\n");
  EXPECT_EQ(Rows("select count(*) from DEVICES d join DEVMODELS m on m.MODEL_ID = d.MODEL_ID where m.DLL_ID = 1"), 2);
  EXPECT_EQ(Rows("select count(*) from NRV_HDR h join NRV1_DAY y on y.HDR_ID = h.HDR_ID"), 2 * 2);
  EXPECT_GT(meter254.requests(12), 0);
  EXPECT_EQ(w.RunningReads(), 0);
  EXPECT_TRUE(w.Action("actDeleteDev")->isEnabled());
}

// A line-adapter module (DLL_ID 7) whose transfers hold their result
// records, as the libraries' transfers do: once a transfer has ended its
// record belongs to it no longer. Here it is taken over as freed memory
// taken again would be: another module, transport, transfer and channel.
struct HeldTransfer {
  stTransferResult result;
};
struct LineModule {
  stUBP ubp, decoy;
  stKS ks, decoyKs;
  bool refuseSecond = false;  // the second adapter's transfer is not made
  std::vector<std::unique_ptr<HeldTransfer>> transfers;
  std::vector<std::string> calls;

  int Index(TransferHandle t) const {
    for (size_t i = 0; i < transfers.size(); ++i)
      if (transfers[i].get() == t) return static_cast<int>(i);
    return -1;
  }
};
LineModule* g_line = nullptr;

TransferHandle LineInit(stTransferParams* p) {
  LineModule& m = *g_line;
  const std::string who = p->UBP == &m.ubp ? "module" : "another module";
  const std::string over = p->KS == &m.ks ? "transport" : "another transport";
  if (m.refuseSecond && m.transfers.size() == 1) {
    m.calls.push_back("refused " + who + " " + over);
    return nullptr;
  }
  m.calls.push_back("init " + std::to_string(m.transfers.size()) + " " + who + " " + over);
  auto t = std::make_unique<HeldTransfer>();
  t->result.ChannelKey = p->ChannelKey;
  t->result.KS = p->KS;
  t->result.UBP = p->UBP;
  t->result.Database = p->Database;
  t->result.Transfer = t.get();
  m.transfers.push_back(std::move(t));
  return m.transfers.back().get();
}
intptr_t LineExecute(TransferHandle t, stFunctionParams* cmd) {
  g_line->calls.push_back("exec " + std::to_string(g_line->Index(t)) + " " + std::to_string(cmd->CommandCode) +
                          " adapter=" + std::to_string(cmd->AdapterAddress));
  return 1;
}
intptr_t LineDeInit(TransferHandle t) {
  LineModule& m = *g_line;
  const int i = m.Index(t);
  m.calls.push_back("end " + std::to_string(i));
  if (i < 0) return reinterpret_cast<intptr_t>(t);
  stTransferResult& r = m.transfers[static_cast<size_t>(i)]->result;
  r.UBP = &m.decoy;
  r.KS = &m.decoyKs;
  r.Transfer = &m.decoyKs;
  r.ChannelKey += 1;
  return 0;
}
TransferHandle DecoyInit(stTransferParams*) {
  g_line->calls.push_back("init another module");
  return nullptr;
}

// The search's end names two line adapters: each is read in turn on the
// search's channel, transport and module, the finished transfer ended first
// and once; its result record is not read after that.
TEST_F(ReadWindows, TheNextLineAdapterIsReadOnTheChannelOfTheFinishedTransfer) {
  struct Case {
    const char* name;
    bool refuseSecond;
    std::vector<std::string> calls;
    std::vector<std::string> errors;
  };
  const Case cases[] = {
      {"both read",
       false,
       {"init 0 module transport", "exec 0 17 adapter=7", "end 0", "init 1 module transport", "exec 1 17 adapter=254",
        "end 1"},
       {}},
      {"the second not started",
       true,
       {"init 0 module transport", "exec 0 17 adapter=7", "end 0", "refused module transport"},
       {"Невозможно выполнить команду ReadFromXQ()"}},
  };
  auto& w = Open();
  TFormConnect& d = *w.FormConnect;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_boxes.clear();
    LineModule m;
    g_line = &m;
    m.refuseSecond = c.refuseSecond;
    m.ubp.TypeId = 7;
    m.ubp.InitTransfer = LineInit;
    m.ubp.ExecuteFunctionUBP = LineExecute;
    m.ubp.DeInitTransfer = LineDeInit;
    m.decoy.TypeId = 7;
    m.decoy.InitTransfer = DecoyInit;
    m.decoy.ExecuteFunctionUBP = LineExecute;
    m.decoy.DeInitTransfer = LineDeInit;
    stQJXQparams found;
    found.FoundCount = 2;
    found.FoundAddrs[0] = 7;
    found.FoundAddrs[1] = 254;
    stFunctionParams search{};
    search.CommandCode = 8;
    search.ReadDays = search.ReadHours = 1;
    stTransferResult r{};
    r.ChannelKey = 0x5A50;
    r.KS = &m.ks;
    r.UBP = &m.ubp;
    r.Device = &found;
    r.Command = &search;
    d.Dispatch(Message{kMsgFinished, 8, reinterpret_cast<intptr_t>(&r)});
    ASSERT_EQ(m.transfers.size(), 1u);
    d.Dispatch(Message{kMsgFinished, kCmdFinish, reinterpret_cast<intptr_t>(&m.transfers[0]->result)});
    if (m.transfers.size() == 2)
      d.Dispatch(Message{kMsgFinished, kCmdFinish, reinterpret_cast<intptr_t>(&m.transfers[1]->result)});
    EXPECT_EQ(m.calls, c.calls);
    EXPECT_EQ(BoxTexts(BoxKind::Error), c.errors);
    EXPECT_EQ(d.RunningReads(), 0);
    g_line = nullptr;
  }
}

TEST_F(ReadWindows, AReadThroughTheAdapterBrokenOffIsTakenUpWhereItStopped) {
  Transports();
  Lib("Qj_Dev.so");
  Lib("Nrv1_Dev.so");
  nrv1sim::Memory memory = nrv1sim::SampleMemory();
  nrv1sim::Simulator meter5(memory);
  memory.current = nrv1sim::CurrentBlock(23456, 0);
  nrv1sim::Simulator meter6(memory);
  qjxqsim::Adapter adapter{false, 21};
  adapter.model = 2;
  adapter.SetValue(10, {5, 0, 6, 0, 0, 0, 0, 0, 0, 0});
  adapter.AttachMeter(5, qjxqsim::MeterOf(meter5));
  adapter.AttachMeter(6, qjxqsim::MeterOf(meter6));
  // The first meter is read whole; the line breaks after the second one's
  // current values and first day request, for all five attempts of the next.
  pty.SetAnswer(BrokenLine(qjxqsim::LineAnswer({&adapter}), 6, 2, 5));
  auto& w = Open();
  Read([](TFormConnect& d) {
    ComPage(d, kNrvFamily, "Адаптер модема (ЯЖ-01)", "");
    d.chkGetAddrListLocal->setChecked(true);
    d.rbReadFullData->setChecked(true);
  });
  EXPECT_EQ(Count(BoxTexts(BoxKind::Question), kBroken), 1);
  EXPECT_TRUE(BoxTexts(BoxKind::Error).empty()) << BoxTexts(BoxKind::Error).front();
  // The failed scripts may have moved the second meter's record pointer:
  // its day archive was walked again from the newest day (the days held
  // dropped), never taken up blindly with 4; the first meter was not read
  // again.
  EXPECT_EQ(meter6.requests(12), 2);
  EXPECT_EQ(meter6.requests(4), 0);
  EXPECT_EQ(meter5.requests(6), 1);
  // Both stored as by unbroken reads.
  EXPECT_EQ(Rows("select count(*) from NRV_HDR"), 2);
  EXPECT_EQ(Rows("select count(*) from NRV1_DAY"), 2 * 4);
  EXPECT_EQ(Rows("select count(*) from NRV1_HOUR"), 2 * 24);
  ASSERT_EQ(driver->results.size(), 1u);
  EXPECT_EQ(driver->results[0], "Считан прибор:  №12345 НРВ-Н1 (ЯЖ-02)\nСчитан прибор:  №23456 НРВ-Н1 (ЯЖ-02)\n");
  EXPECT_EQ(w.RunningReads(), 0);
}

TEST_F(ReadWindows, ABrokenByteProtocolReadGoesOnFromTheFailedPage) {
  Transports();
  Lib("Nrv3_Dev.so");
  ts.store().WriteBool(kSettingsKey, "UseComSettings", true);
  ts.store().WriteInteger(kSettingsKey, "ComCharTimeout", 400);  // the time-out of a silent page
  ts.store().WriteInteger(kSettingsKey, "ComReadTimeout", 100);
  nrv1sim::Simulator meter(nrv1sim::Nrv3Memory(9, 5, 38));
  // The line falls silent at the fifth day page, for all five attempts.
  meter.AddFault({nrv1sim::Fault::Silent, 10, 1, 5});
  pty.SetAnswer(nrv1sim::AnswerFunction(meter));
  auto& w = Open();
  Read([](TFormConnect& d) {
    ComPage(d, kNrvFamily, "Прямое подключение", "");
    d.rbReadFullData->setChecked(true);
  });
  EXPECT_EQ(Count(BoxTexts(BoxKind::Question), kBroken), 1);
  EXPECT_TRUE(BoxTexts(BoxKind::Error).empty()) << BoxTexts(BoxKind::Error).front();
  EXPECT_EQ(meter.requests(12), 1);  // the day archive was not started again
  EXPECT_EQ(Rows("select count(*) from NRV_HDR"), 1);
  EXPECT_EQ(Rows("select count(*) from NRV3_DAY"), 6);
  EXPECT_EQ(Rows("select count(*) from NRV3_HOUR"), 38);
  EXPECT_EQ(Rows("select count(*) from DEVICES where DEV_BUSY = 1"), 0);
  EXPECT_EQ(w.RunningReads(), 0);
}

// The real VKT-7 module of the ЯЖ-02 adapter started from the read dialog
// over COM9, the VKT-7 behind the simulated adapter: the meter's record
// relayed to Doz7_Dev is stored, "Считанные приборы" names the meter and
// no DEVICES row is left busy.
TEST_F(ReadWindows, TheVkt7ModuleReadsTheMeterBehindTheAdapter) {
  Transports();
  Vkt7();
  Lib("Qj02vkt_Dev.so");
  vkt7sim::Memory memory = vkt7sim::SampleMemory();
  vkt7sim::AddMonthDirectory(memory);
  vkt7sim::Simulator meter(memory);
  qj02sim::Qj02Adapter adapter;
  adapter.SetMeter([&meter](const sim::Bytes& r) { return meter.Answer(r); });
  pty.SetAnswer(qj02sim::FramedAnswer(adapter));
  // The line goes quiet before the adapter and meter go.
  struct Quiet {
    sim::PtyPeer& pty;
    ~Quiet() { pty.SetAnswer(sim::SilentAnswer()); }
  } quiet{pty};
  auto& w = Open();
  Read([](TFormConnect& d) { ComPage(d, "ВКТ-7", "Адаптер модема (ЯЖ-02)", ""); });
  EXPECT_TRUE(BoxTexts(BoxKind::Error).empty()) << BoxTexts(BoxKind::Error).front();
  EXPECT_GT(adapter.Count(0x11), 20);  // the meter's requests as UART packets
  EXPECT_EQ(Rows("select count(*) from DOZ7_DAY"), 6);
  EXPECT_EQ(Rows("select count(*) from DOZ7_MONTH"), 3);
  EXPECT_EQ(Rows("select count(*) from DEVICES d join DEVMODELS m on m.MODEL_ID = d.MODEL_ID where m.DLL_ID = 15 "
                 "and d.DEV_NUM = '12345'"),
            1);
  EXPECT_EQ(Rows("select count(*) from DEVICES where DEV_BUSY <> 0"), 0);
  ASSERT_EQ(driver->results.size(), 1u);
  EXPECT_EQ(driver->resultTitles[0], "Считанные приборы");
  EXPECT_EQ(driver->results[0], "Считан прибор:  №000012345 ВКТ-7\n");
  EXPECT_EQ(w.RunningReads(), 0);
  EXPECT_TRUE(w.Action("actDeleteDev")->isEnabled());
}

TEST(ArchiveChooser, RowsChecksAndSelection) {
  TestApp();
  TfrmZln2Archives d;
  EXPECT_EQ(d.windowTitle().toStdString(), "Архивы ЮЩ-Н2");
  // The columns, their first widths, and their least widths: a column made
  // narrower stops at its least width.
  const char* titles[] = {"№", "Прибор", "Зав. номер", "Время"};
  const int widths[] = {60, 100, 100, 120};
  for (int c = 0; c < 4; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(d.lvDevices->headerItem()->text(c).toStdString(), titles[c]);
    EXPECT_EQ(d.lvDevices->columnWidth(c), widths[c]);
    d.lvDevices->header()->resizeSection(c, 30);
    EXPECT_EQ(d.lvDevices->columnWidth(c), widths[c]);
    d.lvDevices->header()->resizeSection(c, widths[c] + 15);
    EXPECT_EQ(d.lvDevices->columnWidth(c), widths[c] + 15);
  }
  auto block = std::make_unique<stZlnArchives>();
  block->Directory[1] = 3;
  const int8_t codes[] = {3, 3, 4};
  const int32_t serials[] = {0x8005, 0x7FFF, 42};
  for (int i = 0; i < 3; ++i) {
    block->FamilyCode[i] = static_cast<uint8_t>(codes[i]);
    block->Serial[i] = serials[i];
    block->Time[i] = EncodeDateTime(2024, 3, 15, i == 2 ? 0 : 10, 0, 0);
  }
  d.FillArchiveList(*block);
  ASSERT_EQ(d.lvDevices->topLevelItemCount(), 3);
  auto cell = [&](int r, int c) { return d.lvDevices->topLevelItem(r)->text(c).toStdString(); };
  EXPECT_EQ(cell(0, 0), "1");
  EXPECT_EQ(cell(0, 1), "VA-Z");
  EXPECT_EQ(cell(0, 2), "5");
  EXPECT_EQ(cell(1, 1), "ZA-R1");
  EXPECT_EQ(cell(1, 2), "32767");
  EXPECT_EQ(cell(2, 1), "");
  EXPECT_EQ(cell(2, 2), "42");
  EXPECT_FALSE(cell(2, 3).empty());
  EXPECT_GT(cell(0, 3).size(), cell(2, 3).size());  // midnight leaves the time out

  uint8_t area[8];
  std::memset(area, 7, sizeof area);
  ASSERT_EQ(d.GetSelection(area, sizeof area), 3u);
  EXPECT_EQ((std::vector<uint8_t>(area, area + 4)), (std::vector<uint8_t>{1, 1, 1, 7}));
  d.lvDevicesColumnClick(1);  // other titles do nothing
  d.lvDevicesColumnClick(0);  // the first click unchecks all
  d.GetSelection(area, sizeof area);
  EXPECT_EQ((std::vector<uint8_t>(area, area + 3)), (std::vector<uint8_t>{0, 0, 0}));
  d.lvDevicesColumnClick(0);
  d.lvDevices->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
  d.GetSelection(area, sizeof area);
  EXPECT_EQ((std::vector<uint8_t>(area, area + 3)), (std::vector<uint8_t>{1, 0, 1}));
  // Never more than the area holds.
  EXPECT_EQ(d.GetSelection(area, 2), 2u);

  block->Directory[1] = 0;
  d.FillArchiveList(*block);
  EXPECT_EQ(d.lvDevices->topLevelItemCount(), 0);
  EXPECT_EQ(d.GetSelection(area, sizeof area), 0u);
}

// An SPT-943 at network address 3, read from the read dialog over the COM
// port and over a TCP adapter with the address typed in the dialog: the
// plug-in asks the meter at the address the dialog wrote for the read.
TEST_F(ReadWindows, AnSptIsAskedAtTheNetworkAddressTypedInTheDialog) {
  // The wake-up bytes need a little of their pause: the next request
  // clears the port's output, and without any pause it may clear them
  // before the meter's side has read one.
  ::setenv("DORTEX_SPT_PAUSE_PERCENT", "5", 1);
  Transports();
  Lib("Spt_Dev.so");
  sptsim::Memory memory = sptsim::SampleMemory(11092, 1, 1);
  memory.address = 3;
  sptsim::Simulator spt(memory);
  pty.SetAnswer(sptsim::AnswerFunction(spt));
  sim::TcpPeer tcp;
  tcp.SetAnswer(sptsim::AnswerFunction(spt));
  auto& w = Open();
  Read([](TFormConnect& d) {
    ComPage(d, "СПТ-941, СПТ-943", "Прямое подключение", "19200");
    d.edNetAddrLocal->setText("3");
  });
  EXPECT_TRUE(BoxTexts(BoxKind::Error).empty()) << BoxTexts(BoxKind::Error).front();
  EXPECT_EQ(Rows("select count(*) from SPT_DAY"), 1);
  EXPECT_EQ(Rows("select count(*) from SPT_CUR"), 1);
  Read([&](TFormConnect& d) {
    Choose(d.cbMethod, "Ethernet адаптер");
    Choose(d.cbAdapter, "Прямое подключение");
    Choose(d.cbDevice, "СПТ-941, СПТ-943");
    d.cbAdapterEthernet->setCurrentIndex(1);
    d.edIPEthernet->setText("127.0.0.1");
    d.edPortIxEthernet->setText(QString::number(tcp.Port()));
    d.edNetAddrEthernet->setText("3");
  });
  EXPECT_TRUE(BoxTexts(BoxKind::Error).empty()) << BoxTexts(BoxKind::Error).front();
  EXPECT_EQ(tcp.Accepted(), 1);
  EXPECT_EQ(Rows("select count(*) from SPT_CUR"), 2);
  EXPECT_EQ(w.RunningReads(), 0);
}

}  // namespace
