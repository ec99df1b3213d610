// The main window's actions: each is enabled exactly when its condition
// holds, idle and while a read runs; help opens in the program's own window
// from "Справка" and from F1 over any window.

#include <QTextBrowser>

#include "JourneyFixture.h"
#include "platform/gui/Help.h"
#include "sim/StreamPeer.h"
#include "sim/vkt7/Vkt7Simulator.h"

using namespace journey;

namespace {

class ActionJourney : public JourneyFixture {};

// The actions locked while a read of a meter runs (the edits of the
// register, the database choice and the device files); every other action
// stays on.
const std::set<std::string> kLockedWhileReading = {"actEditDev",   "actDeleteDev",    "actSelectDb",
                                                   "actImportDev", "actExportAllDev", "actExportDev"};
const char* const kAllActions[] = {
    "actReadDevArchive", "actOpenArchive",   "actScheduler",    "actEditDev",       "actClearArchive",
    "actDeleteDev",      "actClearFlash",    "actSetTcw",       "actPtrPst",        "actEventsLog",
    "actConnectLog",     "actPrintDevTable", "actQjXqConf",     "actZlnInfo",       "actSelectDb",
    "actAppSettings",    "actExit",          "actHelp",         "actAbout",         "actAddToReport",
    "actShowReport",     "actExportToExcel", "actSelectAll",    "actExportAllDev",  "actExportDev",
    "actImportDev",      "actAnalizeData",   "actAnalizerJournal", "actEditTestScript"};

std::map<std::string, bool> Enabled(dortex::app::TFormDevices& w) {
  std::map<std::string, bool> out;
  for (const char* n : kAllActions) out[n] = w.Action(n) && w.Action(n)->isEnabled();
  return out;
}

struct StateCase {
  const char* state;
  bool reading;
  bool help;
};
void PrintTo(const StateCase& c, std::ostream* os) { *os << c.state; }

class ActionStates : public ActionJourney, public ::testing::WithParamInterface<StateCase> {};

TEST_P(ActionStates, EachActionIsOnExactlyWhenItsConditionHolds) {
  const StateCase c = GetParam();
  Plugins({"Doz7_Dev.so"});
  if (c.help) InstallHelp();
  // A meter that answers slowly, so that its read lasts.
  vkt7sim::Simulator meter;
  sim::PtyPeer pty;
  pty.SetAnswer(vkt7sim::AnswerFunction(meter, 0, c.reading ? 60 : 0));
  MapPort("COM9", pty.SlavePath());
  auto& w = Start();
  std::map<std::string, bool> seen;
  if (!c.reading) {
    seen = Enabled(w);
  } else {
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
      if (seen.empty() && w.RunningReads() > 0) seen = Enabled(w);
    });
    probe.start(5);
    OnDialog("FormConnect", [](QDialog* d) {
      Choose(Child<QComboBox>(d, "cbMethod"), "COM-порт (RS-232)");
      Choose(Child<QComboBox>(d, "cbDevice"), "ВКТ-7");
      Choose(Child<QComboBox>(d, "cbPortLocal"), "COM9");
      Click(d, "Считать");
    });
    w.Action("actReadDevArchive")->trigger();
    ASSERT_TRUE(WaitFor([&] { return !seen.empty(); }, 20000));
    WaitFor([&] { return w.RunningReads() == 0; });
  }
  for (const char* n : kAllActions) {
    bool expected = true;
    if (c.reading && kLockedWhileReading.count(n)) expected = false;
    EXPECT_EQ(seen[n], expected) << n;
  }
  // Once the read is over every action is back.
  if (c.reading) {
    for (const std::string& n : kLockedWhileReading) EXPECT_TRUE(w.Action(n)->isEnabled()) << n;
  }
}

INSTANTIATE_TEST_SUITE_P(MainWindow, ActionStates,
                         ::testing::Values(StateCase{"Idle", false, true}, StateCase{"IdleWithoutHelp", false, false},
                                           StateCase{"Reading", true, true}),
                         [](const ::testing::TestParamInfo<StateCase>& i) { return std::string(i.param.state); });

TEST_F(ActionJourney, HelpAndF1OpenThePagesInTheProgramsOwnWindow) {
  InstallHelp();
  auto& w = Start();
  w.Action("actHelp")->trigger();
  QWidget* viewer = dortex::HelpWindow();
  ASSERT_TRUE(viewer && viewer->isVisible());
  auto* text = viewer->findChild<QTextBrowser*>("HelpText");
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->source().toLocalFile().endsWith("help/introduction.htm"));
  EXPECT_TRUE(text->toPlainText().contains("Как начать"));
  // Every link of the introduction leads to a page that is there.
  const QString html = text->toHtml();
  for (const char* page : {"simple_read_data.htm", "scheduler_read_data.htm", "datawin.htm", "reports.htm",
                           "errors.htm", "work_db.htm", "devices.htm", "Conf_QJXQ.htm"}) {
    EXPECT_TRUE(html.contains(page)) << page;
    EXPECT_TRUE(fs::exists(fs::path(Folder()) / "help" / page)) << page;
  }
  viewer->hide();
  // F1 over the read dialog opens its own page.
  OnDialog("FormConnect", [&](QDialog* d) {
    QTest::keyClick(d, Qt::Key_F1);
    EXPECT_TRUE(text->source().toLocalFile().endsWith("help/simple_read_data.htm"));
    Click(d, "Отмена");
  });
  Key(&w, QKeySequence("Ctrl+R"));
  WaitFor([&] { return !Window("FormConnect"); }, 10000);
  EXPECT_TRUE(viewer->isVisible());
  // ... and over the scheduler, the scheduler's.
  Key(&w, QKeySequence("Ctrl+P"));
  QWidget* sched = Window("FormConnections");
  ASSERT_TRUE(sched);
  sched->activateWindow();
  QTest::keyClick(sched, Qt::Key_F1);
  EXPECT_TRUE(text->source().toLocalFile().endsWith("help/scheduler_read_data.htm"));
}

// "Установить Тхв" opens over the main window, wide enough for its combo
// boxes, check boxes, buttons and title.
TEST_F(ActionJourney, TheColdWaterDialogFitsItsContentOverItsOwner) {
  Plugins({"Doz7_Dev.so", "Nrv1_Dev.so"});
  MapPort("COM9", "/dev/null");
  auto& w = Start();
  // Off the middle of the screen, wholly on it (a dialog keeps to the screen
  // before its owner's middle).
  w.setGeometry(40, 60, 700, 620);
  QStringList cut;
  QPoint offset;
  OnDialog("FormSetCW", [&](QDialog* d) {
    // Laid out once its own show handling has filled it.
    WaitFor([] { return false; }, 50);
    for (auto* b : d->findChildren<QAbstractButton*>())
      if (b->isVisibleTo(d) && b->fontMetrics().horizontalAdvance(b->text().remove('&')) > b->width())
        cut << "button: " + b->text();
    for (auto* c : d->findChildren<QComboBox*>())
      if (c->isVisibleTo(d) && c->width() < c->minimumSizeHint().width()) cut << "combo: " + c->objectName();
    if (d->width() < d->minimumSizeHint().width()) cut << "dialog narrower than its content";
    offset = d->frameGeometry().center() - w.frameGeometry().center();
    Click(d, "Отмена");
  });
  w.Action("actSetTcw")->trigger();
  EXPECT_EQ(cut.join("; ").toStdString(), "");
  EXPECT_LT(offset.manhattanLength(), 40);
}

}  // namespace
