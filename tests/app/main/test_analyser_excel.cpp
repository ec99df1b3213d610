// The main window's analyser actions and its Excel export of the selected
// devices, on a seeded database with the window shown offscreen.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QFrame>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>

#include <dlfcn.h>

#include <cstdlib>
#include <fstream>

#include "MainTestDb.h"
#include "TestEnv.h"
#include "app/journal/FormEvents.h"
#include "app/main/FormDevices.h"
#include "app/main/Messages.h"
#include "app_test_main.h"
#include "common/analyser/DataAnalizer.h"
#include "common/analyser/ScriptEditor.h"
#include "common/ui/FormDatePeriod.h"
#include "common/ui/FormExport2File.h"
#include "runtime/events/OperatorPrompt.h"

using namespace dortex;
using namespace dortex::app;
using namespace maintest;

namespace {

// Runs f once a modal dialog of class T is up.
template <class T>
void WhenModalOf(std::function<void(T*)> f) {
  // Must be armed before the action that opens the dialog: a modal dialog holds its caller in a
  // nested event loop, and this timer is what still runs there. The timer has no parent and frees
  // itself after its one hit; until a T appears it keeps polling.
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, f] {
    // A modal dialog of another class fails the cast and is passed over, so watchers for two
    // different dialogs can wait at the same time.
    if (auto* d = dynamic_cast<T*>(QApplication::activeModalWidget()); d && d->isVisible()) {
      // Stopped before f runs, since f may itself spin the event loop, and a timer still ticking
      // would call f again for the same dialog.
      timer->stop();
      timer->deleteLater();
      f(d);
    }
  });
  timer->start();
}

// The test plug-in with a data window (type id 950), loaded once.
stUBP* ExcelPlugin() {
  // The static keeps one loaded library for both export tests; it is not unloaded between them, so
  // the address handed out stays valid while a window holds it.
  static stUBP ubp = [] {
    stUBP u;
    const std::string file = std::string(DORTEX_TEST_DIR) + "/modules/excel_test_plugin.so";
    // RTLD_LOCAL keeps entry points such as InitUBP out of the global symbol scope, so libraries
    // exporting the same names do not get mixed up.
    u.Module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!u.Module) return u;
    u.InitUBP = reinterpret_cast<TInitUBP>(dlsym(u.Module, "InitUBP"));
    u.DeInitUBP = reinterpret_cast<TDeInitUBP>(dlsym(u.Module, "DeInitUBP"));
    u.ExecuteFunctionUBP = reinterpret_cast<TExecuteFunctionUBP>(dlsym(u.Module, "ExecuteFunctionUBP"));
    u.SyncroFunc = reinterpret_cast<TSyncroFunc>(dlsym(u.Module, "SyncroFunc"));
    // The same number as the DLL_ID that SetUp gives the model "Тест-Excel" and as the typeId in
    // the plug-in's descriptor; the three must change together.
    u.TypeId = 950;
    return u;
  }();
  // Null tells the caller that the load failed; the tests then print dlerror().
  return ubp.Module ? &ubp : nullptr;
}

// A file that does not exist gives an empty list, just like an empty file. The check after the
// cancelled dialog relies on this, since the log has been removed by then.
std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The column is found by its header text, so the order of the columns does not matter. An unknown
// title gives an empty list, which looks the same as a grid without rows.
QStringList GridColumn(QTableView* grid, const QString& title) {
  auto* m = grid->model();
  for (int c = 0; c < m->columnCount(); ++c)
    if (m->headerData(c, Qt::Horizontal).toString() == title) return Column(grid, c);
  return {};
}

class MainWindowTools : public ::testing::Test {
 protected:
  void SetUp() override {
    ts.store().WriteBool(dortex::kSettingsKey, "AskToClose", false);
    // The hook records into this fixture object, so it must be taken off before the fixture goes;
    // TearDown does that.
    SetMessageHook([this](const MsgRequest& r) {
      messages.push_back(r);
      return true;
    });
    // The box handler is a lambda without captures, so it reaches the fixture through a static
    // pointer. The pointer is assigned on its own line because a static's initialiser runs once,
    // and a second test would then write into the first test's vector.
    static std::vector<BoxRequest>* boxesOut;
    boxesOut = &boxes;
    SetBoxHandler([](const BoxRequest& r) {
      boxesOut->push_back(r);
      return r.defaultAnswer;
    });
    path = MakeDatabase(ts.dir() / "main.fdb");
    auto db = Connect(path);
    // A test family with four devices, and the archive of the НРВ-Н3 №42.
    Exec(*db,
         "insert into DEVMODELS (TYPE_ID, MODEL_NAME, NUM_MASK, DLL_ID) select TYPE_ID, 'Тест-Excel', '00000000', "
         "950 from DEVTYPES where TYPE_NAME = 'Тепловычислители'");
    // Device numbers, not DEV_ID values; tests turn them into ids with DevId() and into list rows
    // with Row().
    for (long long num : {101, 102, 103, 104})
      Exec(*db,
           "insert into DEVICES (TYPE_ID, MODEL_ID, DEV_NUM, PTR_ID, PST_ID) select TYPE_ID, MODEL_ID, :N, 0, 0 "
           "from DEVMODELS where MODEL_NAME = 'Тест-Excel'",
           {{"N", num}});
    // Exec commits each statement, so the tables exist for good before the inserts below are
    // prepared against them.
    for (const char* t : {"create table NRV3_CUR (HDR_ID SMALLINT, CURDATE TIMESTAMP, C1_T1 DOUBLE PRECISION)",
                          "create table NRV3_DAY (HDR_ID SMALLINT, CURDAY TIMESTAMP, C1_T1 DOUBLE PRECISION)",
                          "create table NRV3_HOUR (HDR_ID SMALLINT, CURDAY TIMESTAMP, C1_T1 DOUBLE PRECISION)"})
      Exec(*db, t);
    Exec(*db, "insert into NRV_HDR (DEV_ID, HDR_NET, HDR_VER) select DEV_ID, 0, 1 from DEVICES where DEV_NUM = 42");
    dev42 = Scalar(*db, "select DEV_ID from DEVICES where DEV_NUM = 42").AsInteger();
    // The insert above names no HDR_ID, so the value the database gave the row is read back here
    // to tie the archive rows to it.
    const int hdr = Scalar(*db, "select HDR_ID from NRV_HDR where DEV_ID = :D", {{"D", dev42}}).AsInteger();
    // The two values decide the analysis cases: with "> 90" the 95 of 1 March is a finding and the
    // 60 of 2 March is not; with "> 500" neither is. The CUR and HOUR tables stay empty.
    for (auto [day, t] : std::vector<std::pair<const char*, double>>{{"2024-03-01", 95}, {"2024-03-02", 60}})
      Exec(*db, "insert into NRV3_DAY (HDR_ID, CURDAY, C1_T1) values (:H, :D, :T)", {{"H", hdr}, {"D", day}, {"T", t}});
    // The journal: an exchange event of the device and one of another device.
    Exec(*db, "insert into LOG (LOG_DATE, LOG_EVENT, DEV_ID) values ('2024-03-03 10:00', 'Считан прибор', :D)",
         {{"D", dev42}});
    Exec(*db, "insert into LOG (LOG_DATE, LOG_EVENT, DEV_ID) values ('2024-03-04 10:00', 'Другой прибор', 0)");
  }
  void TearDown() override {
    // The window goes first, while the hooks are still in place, so whatever it may say on its way
    // out is recorded rather than shown.
    window.reset();
    SetMessageHook(nullptr);
    SetBoxHandler(nullptr);
  }
  // Call this before Row(), which reads the window's list. The reference stays valid until
  // TearDown or another Open().
  TFormDevices& Open() {
    window = std::make_unique<TFormDevices>(Connect(path));
    window->show();
    QApplication::processEvents();
    // The devices the tests look up by Row() (42, 101 to 104 and 1234) are all of this type.
    for (int i = 0; i < window->tsTypes->count(); ++i)
      if (window->tsTypes->tabText(i) == "Тепловычислители") window->tsTypes->setCurrentIndex(i);
    messages.clear();  // the transports missing beside the tests
    return *window;
  }
  // The row of a device number in the list.
  int Row(long long num) { return window->Devices()->Find("DEV_NUM", {DbValue(num)}); }
  int DevId(long long num) {
    auto db = Connect(path);
    return Scalar(*db, "select DEV_ID from DEVICES where DEV_NUM = :N", {{"N", num}}).AsInteger();
  }
  // The body goes into the middle of the three slots, the one the editor shows in synmDay. It is
  // committed on a connection of its own, so that the window's connection can see it.
  void SetScript(int devId, const std::string& dayBody) {
    auto db = Connect(path);
    TIBTransaction trn(*db);
    WriteTestScript(trn, devId, dortex::analyser::JoinTestScript({"", dayBody, ""}));
    trn.Commit();
  }
  std::string StoredScript(int devId) {
    auto db = Connect(path);
    TIBTransaction trn(*db);
    std::string s = ReadTestScript(trn, devId);
    trn.Commit();
    return s;
  }

  // Declared first and so destroyed last: the database file and the logs lie in its folder.
  TestSettings ts;
  std::string path;
  // The DEV_ID of the device numbered 42, not the number itself.
  int dev42 = 0;
  std::unique_ptr<TFormDevices> window;
  // Messages and boxes come through two separate hooks; a test that expects silence has to look at
  // the right list.
  std::vector<MsgRequest> messages;
  std::vector<BoxRequest> boxes;
};

// What the journal window showed while it was up.
struct JournalSeen {
  // Tells a journal that was not opened from one that opened without rows.
  bool shown = false;
  QStringList events;
  QStringList red;  // events drawn in red
  bool clearVisible = false;
};

// Returns at once and fills `seen` later, when the journal opens, so `seen` must live until the
// triggering action has returned.
void WatchJournal(JournalSeen& seen, bool clear = false) {
  WhenModalOf<TFormEvents>([&seen, clear](TFormEvents* j) {
    seen.shown = true;
    seen.events = GridColumn(j->dbGrid, "Событие");
    auto* m = j->dbGrid->model();
    for (int r = 0; r < m->rowCount(); ++r)
      if (m->data(m->index(r, 0), Qt::ForegroundRole).value<QColor>() == QColor(Qt::red)) seen.red << seen.events[r];
    seen.clearVisible = j->btnClear->isVisible();
    if (clear) {
      // The events are read again after the clearing and replace the first reading, while `red`
      // keeps what was seen before it.
      j->btnClear->click();
      seen.events = GridColumn(j->dbGrid, "Событие");
    }
    // Ends the dialog's own event loop, which lets the trigger() that opened the journal return to
    // the test.
    j->btnOk->click();
  });
}

TEST_F(MainWindowTools, AnalysisOverAPeriodShowsTheDeviceJournalOrSaysNothingWasFound) {
  struct Case {
    const char* name;
    const char* dayBody;
    bool whole;               // "Весь период", else 01.03.2024 - 02.03.2024
    QStringList journal;      // empty: the journal is not shown
    bool nothingFound;
  } cases[] = {
      // The run deleted the device's earlier entries: its findings alone.
      {"finding over the whole archive", "if (val(\"C1_T1\") > 90) log(\"Перегрев\");\n", true, {"Перегрев"},
       false},
      {"finding within the period", "if (val(\"C1_T1\") > 90) log(\"Перегрев\");\n", false, {"Перегрев"}, false},
      {"nothing found", "if (val(\"C1_T1\") > 500) log(\"Перегрев\");\n", false, {}, true},
  };
  auto& w = Open();
  // The cases share one window and one database. A finding left from the first case would show up
  // twice in the second, so the single expected entry also checks that each run clears the
  // device's older ones.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetScript(dev42, c.dayBody);
    boxes.clear();
    w.SelectRows({Row(42)});
    WhenModalOf<TFormDatePeriod>([&c](TFormDatePeriod* d) {
      if (c.whole) {
        // This button closes the dialog by itself, so there is no OK to click afterwards.
        d->btnWhole->click();
        return;
      }
      d->PageControl1->setCurrentIndex(0);
      // The finding lies on 1 March, the first day of the period, so this case also checks that
      // the boundary day is included.
      d->dtpFirstDay->setDate(QDate(2024, 3, 1));
      d->dtpLastDay->setDate(QDate(2024, 3, 2));
      d->btnOk->click();
    });
    JournalSeen seen;
    // Not armed when no journal is expected: the timer would go on polling with a reference to
    // `seen` after this pass of the loop has ended.
    if (!c.nothingFound) WatchJournal(seen);
    // Returns after the period dialog and the journal have both closed, so `seen` and `boxes` are
    // complete below.
    w.Action("actAnalizeData")->trigger();
    if (c.nothingFound) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, "Некор. параметров не обнаружено");
      continue;
    }
    EXPECT_TRUE(boxes.empty());
    ASSERT_TRUE(seen.shown);
    EXPECT_EQ(seen.events, c.journal);
    EXPECT_EQ(seen.red, QStringList({"Перегрев"}));
    EXPECT_TRUE(seen.clearVisible);
  }
  EXPECT_TRUE(messages.empty()) << (messages.empty() ? std::string() : messages[0].text.toStdString());
}

TEST_F(MainWindowTools, DeviceJournalClearsItsRowsAndTheProgramJournalShowsAllAgain) {
  auto& w = Open();
  EXPECT_EQ(w.Action("actAnalizerJournal")->shortcut(), QKeySequence("Ctrl+J"));
  w.SelectRows({Row(42)});
  JournalSeen device;
  WatchJournal(device, true);
  w.Action("actAnalizerJournal")->trigger();
  ASSERT_TRUE(device.shown);
  EXPECT_TRUE(device.clearVisible);
  EXPECT_TRUE(device.events.isEmpty());  // after "Очистить"

  JournalSeen all;
  WatchJournal(all);
  w.Action("actEventsLog")->trigger();
  ASSERT_TRUE(all.shown);
  EXPECT_FALSE(all.clearVisible);
  // Of the two seeded entries, the clearing took the one of device 42; the one with DEV_ID 0 must
  // survive it.
  EXPECT_EQ(all.events, QStringList({"Другой прибор"}));
  EXPECT_TRUE(messages.empty()) << (messages.empty() ? std::string() : messages[0].text.toStdString());
}

TEST_F(MainWindowTools, ScriptEditorStoresTheThreeBodiesOfTheCurrentDevice) {
  auto& w = Open();
  const int dev = DevId(101);
  w.SelectRows({Row(101)});
  bool wasEmpty = false, analysisOff = false;
  WhenModalOf<TfrmScriptEditor>([&](TfrmScriptEditor* e) {
    wasEmpty = e->synmCurrent->toPlainText().isEmpty() && e->synmDay->toPlainText().isEmpty() &&
               e->synmHour->toPlainText().isEmpty();
    // Read while the editor is still up, before its OK stores a script; the same action must be
    // enabled once trigger() has returned.
    analysisOff = !w.Action("actAnalizeData")->isEnabled();
    e->synmDay->setPlainText("log(\"день\");\n");
    e->btnOk->click();
  });
  w.Action("actEditTestScript")->trigger();
  EXPECT_TRUE(wasEmpty);
  EXPECT_TRUE(analysisOff);
  EXPECT_TRUE(w.Action("actAnalizeData")->isEnabled());
  // Built with the same joining function, so the check pins which slot the body lands in, not the
  // stored format.
  const std::string stored = dortex::analyser::JoinTestScript({"", "log(\"день\");\n", ""});
  EXPECT_EQ(StoredScript(dev), stored);

  // The pop-up's "Cкрипты анализатора..." opens the same editor; a cancel
  // keeps the script.
  auto* popupItem = w.findChild<QAction*>("actEditTestScriptPopup");
  ASSERT_NE(popupItem, nullptr);
  EXPECT_EQ(popupItem->text(), "Cкрипты анализатора...");
  QString shownDay;
  WhenModalOf<TfrmScriptEditor>([&](TfrmScriptEditor* e) {
    shownDay = e->synmDay->toPlainText();
    e->synmDay->setPlainText("другое");
    e->btnCancel->click();
  });
  popupItem->trigger();
  // Trimmed because the body ends in a line break, which is of no interest here.
  EXPECT_EQ(shownDay.trimmed(), "log(\"день\");");
  EXPECT_EQ(StoredScript(dev), stored);
  EXPECT_EQ(StoredScript(dev42), "");  // only the current device
  EXPECT_TRUE(messages.empty()) << (messages.empty() ? std::string() : messages[0].text.toStdString());
}

TEST_F(MainWindowTools, ExcelExportGoesOnPastFailuresAndReportsThemAndABreak) {
  stUBP* plugin = ExcelPlugin();
  ASSERT_NE(plugin, nullptr) << dlerror();
  const std::string log = ts.dir() / "excel.log";
  // The plug-in runs in this process and reads its variables at each export, so changing them
  // between cases takes effect without loading it again.
  setenv("DORTEX_TEST_EXCEL_LOG", log.c_str(), 1);
  auto& w = Open();
  ASSERT_NE(plugin->InitUBP(w.Database()), nullptr);
  w.ExtraPlugins.push_back(plugin);
  // The plug-in logs and compares DEV_ID values, so the device numbers are translated first.
  const std::string d101 = std::to_string(DevId(101)), d102 = std::to_string(DevId(102)),
                    d103 = std::to_string(DevId(103)), d104 = std::to_string(DevId(104));
  const QString folder = QString::fromStdString(w.ProgramFolder + "export/");

  // An empty `text` means that the exact wording is not compared; `fail` and `brk` are the lists
  // handed to the plug-in.
  struct Case {
    const char* name;
    std::string fail, brk;
    std::vector<std::string> exported;  // device ids handed to the plug-in
    MsgKind kind;
    QString caption;
    QString text;
  } cases[] = {
      {"all exported", "", "", {d101, d102, d103, d104}, MsgKind::Information, "Информация",
       "Данные экспортированы в файл(ы) расположенные в каталоге " + folder},
      {"one failure", d102, "", {d101, d102, d103, d104}, MsgKind::Warning, "Экспорт завершен с ошибками",
       "Данные экспортированы в файл(ы) расположенные в каталоге " + folder +
           "\nНе удалось экспортировать данные 1 из 4:\n№00000102: Каталог export недоступен для записи"},
      {"every device fails", d101 + "," + d102 + "," + d103 + "," + d104, "", {d101, d102, d103, d104},
       MsgKind::Warning, "Экспорт завершен с ошибками", ""},
      // A break ends with the same final message.
      {"break after the second", "", d102, {d101, d102}, MsgKind::Information, "Информация",
       "Данные экспортированы в файл(ы) расположенные в каталоге " + folder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The plug-in appends to its log, so lines of the previous case would otherwise be counted
    // again.
    std::remove(log.c_str());
    messages.clear();
    setenv("DORTEX_TEST_EXCEL_FAIL", c.fail.c_str(), 1);
    setenv("DORTEX_TEST_EXCEL_BREAK", c.brk.c_str(), 1);
    // An empty value lists no device, so the window is not closed in this test.
    setenv("DORTEX_TEST_EXCEL_CLOSE", "", 1);
    // Four test devices and a ВКТ-7, whose plug-in is not loaded here.
    w.SelectRows({Row(101), Row(102), Row(103), Row(1234), Row(104)});
    // Kept to check that the export, which moves the cursor through the rows, leaves the selection
    // as it was.
    const auto selected = w.dbgDevices->selectionModel()->selectedRows().size();
    bool secondStarted = false;
    WhenModalOf<TFormExport2File>([&](TFormExport2File* d) {
      // A second export while this one runs does nothing.
      w.actExportToExcelExecute();
      secondStarted = QApplication::activeModalWidget() != d;
      d->chbHdr->setChecked(true);
      d->chbTotal->setChecked(false);
      d->chbCur->setChecked(false);
      d->chbDay->setChecked(true);
      d->chbHour->setChecked(true);
      d->chbOneFile->setChecked(false);
      d->btnOk->click();
    });
    w.Action("actExportToExcel")->trigger();
    EXPECT_FALSE(secondStarted);
    std::vector<std::string> expected;
    // The flags add up to 1 + 8 + 16 + 128 = 153, so a device with id 7 would be logged as "7 153
    // 0", the last 0 meaning that no period was given.
    for (const auto& id : c.exported) expected.push_back(id + " " + std::to_string(1 | 8 | 16 | 128) + " 0");
    EXPECT_EQ(Lines(log), expected);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].kind, c.kind);
    EXPECT_EQ(messages[0].caption, c.caption);
    if (!c.text.isEmpty()) {
      EXPECT_EQ(messages[0].text, c.text);
    }
    // A comma stands in `fail` just in the case where all four devices fail; there the text must
    // not claim that anything was exported.
    if (c.fail.find(',') != std::string::npos) {
      EXPECT_TRUE(messages[0].text.startsWith("Данные не экспортированы.")) << messages[0].text.toStdString();
      EXPECT_FALSE(messages[0].text.contains("Данные экспортированы"));
    }
    // Every row is counted on the bar, the one without a plug-in too, and
    // the cursor stands on the last row gone through.
    EXPECT_EQ(w.pb->value(), c.brk.empty() ? 5 : 2);
    const int last = std::max({Row(101), Row(102), Row(103), Row(1234), Row(104)});  // rows go in list order
    EXPECT_EQ(w.Devices()->RecNo(), c.brk.empty() ? last : Row(102));
    EXPECT_EQ(w.dbgDevices->selectionModel()->selectedRows().size(), selected);
    EXPECT_FALSE(w.pnlExportImport->isVisible());
    EXPECT_TRUE(w.dbgDevices->isEnabled());
    EXPECT_FALSE(w.ExcelExportRunning());
  }

  // A cancelled options dialog exports nothing and says nothing.
  std::remove(log.c_str());
  messages.clear();
  WhenModalOf<TFormExport2File>([](TFormExport2File* d) { d->btnCancel->click(); });
  w.Action("actExportToExcel")->trigger();
  EXPECT_TRUE(Lines(log).empty());
  EXPECT_TRUE(messages.empty()) << (messages.empty() ? std::string() : messages[0].text.toStdString());
  EXPECT_TRUE(w.dbgDevices->isEnabled());
  // The library stays loaded, so the next test can call InitUBP on the same entry points with its
  // own window's database.
  plugin->DeInitUBP();
}

TEST_F(MainWindowTools, ClosingTheWindowDuringAnExcelExportStopsItFirst) {
  stUBP* plugin = ExcelPlugin();
  ASSERT_NE(plugin, nullptr) << dlerror();
  const std::string log = ts.dir() / "excel.log";
  setenv("DORTEX_TEST_EXCEL_LOG", log.c_str(), 1);
  // Environment variables outlive a test within the process, so the lists are emptied here instead
  // of relying on the order of the tests.
  setenv("DORTEX_TEST_EXCEL_FAIL", "", 1);
  setenv("DORTEX_TEST_EXCEL_BREAK", "", 1);
  // The plug-in writes its log line before it closes the window, so device 101 is logged and the
  // two devices after it are not.
  setenv("DORTEX_TEST_EXCEL_CLOSE", std::to_string(DevId(101)).c_str(), 1);
  auto& w = Open();
  ASSERT_NE(plugin->InitUBP(w.Database()), nullptr);
  w.ExtraPlugins.push_back(plugin);
  w.SelectRows({Row(101), Row(102), Row(103)});
  WhenModalOf<TFormExport2File>([](TFormExport2File* d) { d->btnOk->click(); });
  w.Action("actExportToExcel")->trigger();
  // The window stayed open until the loop had stopped, then closed.
  EXPECT_EQ(Lines(log).size(), 1u);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, QString::fromStdString("Данные экспортированы в файл(ы) расположенные в каталоге " +
                                                     w.ProgramFolder + "export/"));
  // Lets a close still waiting in the event queue take place before the visibility is checked.
  QApplication::processEvents();
  EXPECT_FALSE(w.isVisible());
  // Emptied again so that a later export in this process does not close its window.
  setenv("DORTEX_TEST_EXCEL_CLOSE", "", 1);
  plugin->DeInitUBP();
}

}  // namespace
