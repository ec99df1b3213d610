// The progress window, the data windows of SyncroFunc and the end of a
// transfer while its worker waits for the operator, under an offscreen GUI.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <vector>

#include "PluginTestKit.h"
#include "plugin/store/StoreSteps.h"
#include "plugin/progress/MultiProgress.h"
#include "platform/gui/GuiEvents.h"
#include "runtime/events/OperatorPrompt.h"

using namespace dortex::plugin;

namespace {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "plugin_gui_tests";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
    dortex::InstallGuiHandlers();
  }
  void TearDown() override {
    dortex::SetBoxHandler(nullptr);
    delete app_;
  }

 private:
  QApplication* app_ = nullptr;
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

constexpr TDateTime kSecond = 1.0 / 86400;

TEST(FormProgressTest, RefreshShowsElapsedAndRemainingTime) {
  TFormProgress form;
  TraceThread t(nullptr);
  form.Bind(&t, FakeDb(), nullptr, 0);
  t.SetProgressText("Чтение суточного архива");
  t.showProgress = 1;
  t.cancelEnabled = 1;

  struct Case {
    int32_t total, done;
    double startedSecondsAgo;
    const char* label;
  };
  const Case cases[] = {
      {2, 0, 10, ""},
      {2, 1, 10, "Прошло времени: 00:00:10  Осталось: 00:00:10"},
      {4, 1, 3725, "Прошло времени: 01:02:05  Осталось: 03:06:15"},
      {5, 5, 20, "Прошло времени: 00:00:20  Осталось: 00:00:00"},
      {0, 0, 10, ""},
  };
  for (const auto& c : cases) {
    t.progressTotal = c.total;
    t.progressDone = c.done;
    t.startTime = NowDateTime() - c.startedSecondsAgo * kSecond;
    form.Refresh(t);
    EXPECT_EQ(form.Label1->text().toStdString(), c.label) << c.total << "/" << c.done;
    EXPECT_EQ(form.ProgressBar1->value(), c.done);
  }
  EXPECT_EQ(form.windowTitle().toStdString(), "Чтение суточного архива");
  EXPECT_TRUE(form.isVisible());
  EXPECT_TRUE(form.btnCancel->isEnabled());

  t.showProgress = 0;
  t.cancelEnabled = 0;
  form.Refresh(t);
  EXPECT_FALSE(form.isVisible());
  EXPECT_FALSE(form.btnCancel->isEnabled());
}

// Times show whole seconds: a part of a second is not counted up.
TEST(FormProgressTest, TimesShowWholeSeconds) {
  struct Case {
    double seconds;
    const char* text;
  };
  const Case cases[] = {
      {0, "00:00:00"},          {0.4, "00:00:00"},        {1.6, "00:00:01"},      {59.9994, "00:00:59"},
      {59.9996, "00:01:00"},    {3725.7, "01:02:05"},     {36 * 3600.0, "36:00:00"}, {-5, "00:00:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatSpan(c.seconds * kSecond), c.text) << c.seconds;
}

// The window's first look: a border of 10, the label at the top, the bar of
// 256 x 25 three pixels below it, the button of 81 x 25 seven pixels below
// the bar and 88 pixels in from its left end.
TEST(FormProgressTest, FirstLayoutOfTheWindow) {
  TFormProgress form;
  form.show();
  QApplication::processEvents();
  EXPECT_EQ(form.windowTitle().toStdString(), "Обмен данными");
  EXPECT_EQ(form.btnCancel->text().toStdString(), "Прервать");
  const QRect label = form.Label1->geometry(), bar = form.ProgressBar1->geometry(), button = form.btnCancel->geometry();
  EXPECT_EQ(label.topLeft(), QPoint(10, 10));
  EXPECT_EQ(bar.size(), QSize(256, 25));
  EXPECT_EQ(bar.left(), 10);
  EXPECT_EQ(bar.top(), label.bottom() + 1 + 3);
  EXPECT_EQ(button.size(), QSize(81, 25));
  EXPECT_EQ(button.left(), bar.left() + 88);
  EXPECT_EQ(button.top(), bar.bottom() + 1 + 7);
  EXPECT_EQ(form.height(), button.bottom() + 1 + 10);
  // As wide as the bar, or as the label where the font makes it wider.
  EXPECT_EQ(form.width(), 10 + std::max(256, label.width()) + 10);
  EXPECT_TRUE(form.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(form.windowFlags() & Qt::WindowCloseButtonHint);
}

// A store counts its elapsed and remaining time from its own start, not
// from the start of the read before it: after a read of 10 minutes, the
// first of 24 pages stored shows seconds, not "00:10:00 / 03:50:00".
TEST(FormProgressTest, AStoreCountsItsTimesFromItsOwnStart) {
  TFormProgress form;
  TraceThread t(nullptr);
  form.Bind(&t, FakeDb(), nullptr, 0);
  t.startTime = NowDateTime() - 600 * kSecond;  // the read began 10 minutes ago
  const TDateTime before = NowDateTime();
  ShowStoreProgress(t);
  const TDateTime after = NowDateTime();
  EXPECT_GE(t.startTime.load(), before);
  EXPECT_LE(t.startTime.load(), after);
  StepStoreProgress(t, 1, 24);
  form.Refresh(t);
  const std::string label = form.Label1->text().toStdString();
  // Seconds since the store began (a slow machine may take a few).
  EXPECT_EQ(label.rfind("Прошло времени: 00:00:", 0), 0u) << label;
  EXPECT_EQ(label.find("00:10:00"), std::string::npos) << label;
  EXPECT_EQ(label.find("03:50:00"), std::string::npos) << label;
  EXPECT_EQ(form.windowTitle().toStdString(), "Сохранение в базе данных");
}

TEST(FormProgressTest, StepsAsideWhileTheStoreAsksTheOperator) {
  // The store's window is up when its question comes; a refresh arriving
  // meanwhile must not bring it back over the question.
  TFormProgress form;
  TraceThread t(nullptr);
  form.Bind(&t, FakeDb(), nullptr, 0);
  t.SetProgressText("Сохранение в базе данных");
  t.showProgress = 1;
  form.Refresh(t);
  ASSERT_TRUE(form.isVisible());
  std::vector<bool> shownWhileAsked;
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    answer.stop();
    shownWhileAsked.push_back(form.isVisible());
    form.Refresh(t);
    shownWhileAsked.push_back(form.isVisible());
    box->button(QMessageBox::Yes)->click();
  });
  answer.start(10);
  const dortex::BoxAnswer got = dortex::ShowTopBox(dortex::BoxKind::Question, "Подтвердите",
                                                   "Прибор не определен. Занести его в базу?",
                                                   dortex::BoxButtons::YesNo, dortex::BoxAnswer::No);
  EXPECT_EQ(got, dortex::BoxAnswer::Yes);
  EXPECT_EQ(shownWhileAsked, (std::vector<bool>{false, false}));
  // Back once the question is answered, as long as the transfer shows it.
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  EXPECT_TRUE(form.isVisible());
  t.showProgress = 0;
  form.Refresh(t);
  EXPECT_FALSE(form.isVisible());
}

TEST(FormProgressTest, ClosesOnlyAfterCancelAndCancelWithoutChannelOnlyPostsTheBreak) {
  TFormProgress form;
  TraceThread t(nullptr);  // not started: what is posted stays in its queue
  form.Bind(&t, FakeDb(), nullptr, 0);
  form.show();
  EXPECT_FALSE(form.close());
  EXPECT_TRUE(form.isVisible());
  form.btnCancel->click();
  EXPECT_TRUE(form.Cancelled());
  Message m;
  ASSERT_TRUE(t.Queue().Peek(m));
  EXPECT_EQ(m.msg, uint32_t{kMsgBreak});
  EXPECT_EQ(m.wparam, static_cast<uintptr_t>(-1));
  EXPECT_TRUE(form.close());
}

// A transfer on `ch` (none: no transport table) reporting to `window`.
TransferHandle OpenTransfer(PluginLibrary& lib, FakeLink& link, Window& window, ChannelHandle ch) {
  stTransferParams p;
  p.Database = FakeDb();
  p.ChannelKey = reinterpret_cast<uintptr_t>(ch);
  p.Window = &window.queue;
  p.KS = ch ? &link.ks : nullptr;
  return lib.InitTransfer(&p);
}

// Command 17 on the transfer, its worker waiting in the channel; the
// transfer's progress window.
TFormProgress* StartBlockedRead(PluginLibrary& lib, FakeLink& link, TransferHandle t, ChannelHandle ch) {
  TFormProgress* form = lib.FindTransfer(t)->progressForm;
  if (!form) return nullptr;
  stFunctionParams cmd;
  cmd.CommandCode = kCmdReadArchives;
  lib.ExecuteFunctionUBP(t, &cmd);
  return link.WaitForReader(ch) ? form : nullptr;
}

class GuiTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(link.Loaded());
    ASSERT_NE(lib.InitUBP(FakeDb()), nullptr);
    lib.SetStopTimeout(std::chrono::milliseconds(5000));
  }
  void TearDown() override { lib.DeInitUBP(); }
  TransferHandle Open(ChannelHandle ch) { return OpenTransfer(lib, link, window, ch); }
  FakeLink link;
  StepTrace trace;
  PluginLibrary lib{TraceDescriptor(&trace)};
  Window window;
};

TEST_F(GuiTransferTest, CancelOfTheProgressWindowBreaksABlockedRead) {
  ChannelHandle ch = link.Open(120000);
  TransferHandle t = Open(ch);
  ExchangeThread* th = lib.FindTransfer(t);
  ASSERT_NE(StartBlockedRead(lib, link, t, ch), nullptr);
  // The worker's 1127 makes the window show itself.
  Message m;
  ASSERT_TRUE(window.WaitFor(kMsgProgress, m));
  lib.SyncroFunc(static_cast<intptr_t>(m.wparam), kSyncProgress, nullptr);
  EXPECT_TRUE(th->progressForm->isVisible());
  EXPECT_EQ(th->progressForm->windowTitle().toStdString(), "Чтение архива");

  auto start = std::chrono::steady_clock::now();
  th->progressForm->btnCancel->click();
  ASSERT_TRUE(window.WaitFor(kMsgFinished, m));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(m.wparam, uintptr_t{kCmdBreak});
  EXPECT_EQ(reinterpret_cast<stTransferResult*>(m.lparam)->ErrorCode, jq::kNoAnswer);
  EXPECT_EQ(link.CancelOns(ch), 1);
  EXPECT_FALSE(window.WaitFor(kMsgFinished, m, 300));
  EXPECT_GE(link.CancelOffs(ch), 1);
}

// "Пропустить" of the multi-device window: a module with a skip hook marks
// the skip and cancels the channel's wait there in one step of its own; the
// window raises no cancel after the hook, which its worker could no longer
// take back once it had taken the mark. Without a hook the window cancels.
TEST_F(GuiTransferTest, TheSkipOfAModuleWithAHookLeavesTheCancelToTheHook) {
  ChannelHandle ch = link.Open(120000);
  TransferHandle t = Open(ch);
  ExchangeThread* th = lib.FindTransfer(t);
  ASSERT_NE(StartBlockedRead(lib, link, t, ch), nullptr);
  struct Case {
    const char* name;
    bool hook;
    int cancels;  // raised by the window
  };
  int before = 0;
  for (const Case& c : {Case{"with a hook", true, 0}, Case{"without one", false, 1}}) {
    TFormMultiProgress form;
    form.Setup(th, &link.ks, reinterpret_cast<uintptr_t>(ch));
    int hooked = 0;
    if (c.hook) form.SetSkipHook([&] { ++hooked; });
    before = link.CancelOns(ch);
    form.btnSkipClick();
    EXPECT_EQ(hooked, c.hook ? 1 : 0) << c.name;
    EXPECT_EQ(link.CancelOns(ch) - before, c.cancels) << c.name;
  }
  // The read still waiting ends with the window's Cancel.
  th->progressForm->btnCancel->click();
  Message m;
  ASSERT_TRUE(window.WaitFor(kMsgFinished, m));
}

// A module that reads over its own link: Cancel breaks the transfer and
// leaves the caller's channel alone, whatever key the transfer record names.
TEST(ModuleProgressTest, CancelOnlyBreaksTheTransfer) {
  FakeLink link;
  ASSERT_TRUE(link.Loaded());
  StepTrace trace;
  PluginDescriptor d = TraceDescriptor(&trace);
  d.progressBreaksOnly = true;
  PluginLibrary lib(d);
  Window window;
  ASSERT_NE(lib.InitUBP(FakeDb()), nullptr);
  lib.SetStopTimeout(std::chrono::milliseconds(5000));
  ChannelHandle ch = link.Open(120000);
  TFormProgress* form = StartBlockedRead(lib, link, OpenTransfer(lib, link, window, ch), ch);
  ASSERT_NE(form, nullptr);
  form->btnCancel->click();
  EXPECT_EQ(link.CancelOns(ch), 0);
  // The worker still waits in the channel here; the break ends the command
  // once the wait is over.
  link.ks.CancelOn(ch);
  Message m;
  ASSERT_TRUE(window.WaitFor(kMsgFinished, m));
  EXPECT_EQ(m.wparam, uintptr_t{kCmdBreak});
  lib.DeInitUBP();
}

TEST_F(GuiTransferTest, DeInitTransferKeepsTheGuiAliveForAQuestionOfTheWorker) {
  TransferHandle t = Open(nullptr);
  auto* th = static_cast<TraceThread*>(lib.FindTransfer(t));
  stFunctionParams cmd;
  cmd.CommandCode = kCmdStoreArchive;
  cmd.Values[2] = 1;  // the store step asks the operator
  lib.ExecuteFunctionUBP(t, &cmd);
  for (int i = 0; i < 1000 && !th->asking; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(th->asking);
  // The operator answers "No" when the box comes up.
  QString asked;
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      asked = box->text();
      box->button(QMessageBox::No)->click();
    }
  });
  answer.start(20);
  EXPECT_EQ(lib.DeInitTransfer(t), 0);
  EXPECT_EQ(asked.toStdString(), "Прибор не определен. Занести его в базу?");
  EXPECT_EQ(lib.StrayCount(), 0u);
}

class TestDataWindow : public DataWindow {
 public:
  static inline int exports = 0;
  static inline stExportOptions lastOptions{};
  static inline bool failReopen = false;
  int32_t DeviceId() const override { return devId_; }
  void Reopen() override {
    if (failReopen) throw std::runtime_error("the database is gone");
  }
  void OpenDevice(TIBDatabase*, int32_t devId) override {
    devId_ = devId;
    setWindowTitle(QString::fromStdString(DataWindowCaption(std::to_string(devId), 8, "ВКТ-7-01", "База")));
  }
  void ExportToExcel(const stExportOptions& options) override {
    ++exports;
    lastOptions = options;
    if (options.flags & kExportOneFile) throw JQException(jq::kCommandFailed, "Книга не записана");
  }

 private:
  int32_t devId_ = 0;
};

TEST(SyncroFuncTest, DataWindowsPerDeviceAndExport) {
  StepTrace trace;
  auto d = TraceDescriptor(&trace);
  d.dataWindow = {"Test_", [] { return new TestDataWindow; }};
  PluginLibrary lib(d);
  lib.InitUBP(FakeDb());
  lib.SyncroFunc(5, kSyncOpenDataWindow, nullptr);
  lib.SyncroFunc(5, kSyncOpenDataWindow, nullptr);
  ASSERT_EQ(lib.DataWindows().size(), 1u);
  lib.SyncroFunc(6, kSyncOpenDataWindow, nullptr);
  ASSERT_EQ(lib.DataWindows().size(), 2u);
  for (const auto& w : lib.DataWindows()) {
    EXPECT_EQ(w->objectName().toStdString(), "Test_" + std::to_string(reinterpret_cast<uintptr_t>(w)));
    EXPECT_TRUE(w->isVisible());
  }
  EXPECT_EQ(lib.DataWindows()[0]->windowTitle().toStdString(), "№00000005 [ВКТ-7-01] - База");
  // An open window that cannot be refreshed says so.
  TestDataWindow::failReopen = true;
  try {
    lib.SyncroFunc(5, kSyncOpenDataWindow, nullptr);
    ADD_FAILURE() << "a failed refresh was taken for done";
  } catch (const JQException& e) {
    EXPECT_EQ(e.code, jq::kDataWindow);
    EXPECT_EQ(e.text, "Невозможно открыть окно данных");
  }
  TestDataWindow::failReopen = false;

  // Export options kept by command 31, then an export of a device without
  // a window: made, exported, closed.
  stExportOptions options;
  options.flags = kExportHours;
  stFunctionParams cmd;
  cmd.CommandCode = kCmdExportOptions;
  cmd.Data = &options;
  lib.ExecuteFunctionUBP(nullptr, &cmd);
  lib.SyncroFunc(7, kSyncExportExcel, nullptr);
  EXPECT_EQ(TestDataWindow::exports, 1);
  EXPECT_EQ(TestDataWindow::lastOptions.flags, kExportHours);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(lib.DataWindows().size(), 2u);  // the windows of 5 and 6; 7 was closed

  // The window's own failure reaches the caller as it is.
  options.flags = kExportOneFile;
  lib.ExecuteFunctionUBP(nullptr, &cmd);
  try {
    lib.SyncroFunc(8, kSyncExportExcel, nullptr);
    ADD_FAILURE() << "a failed export was taken for done";
  } catch (const JQException& e) {
    EXPECT_EQ(e.code, jq::kCommandFailed);
    EXPECT_EQ(e.text, "Книга не записана");
  }

  lib.DeInitUBP();
  EXPECT_TRUE(lib.DataWindows().empty());
}

TEST(SyncroFuncTest, AnOpenWindowAskedForAgainComesBackInItsNormalState) {
  StepTrace trace;
  auto d = TraceDescriptor(&trace);
  d.dataWindow = {"Test_", [] { return new TestDataWindow; }};
  PluginLibrary lib(d);
  lib.InitUBP(FakeDb());
  lib.SyncroFunc(5, kSyncOpenDataWindow, nullptr);
  ASSERT_EQ(lib.DataWindows().size(), 1u);
  QWidget* w = lib.DataWindows()[0];
  const Qt::WindowStates left[] = {Qt::WindowMinimized, Qt::WindowMaximized, Qt::WindowFullScreen,
                                   Qt::WindowMinimized | Qt::WindowMaximized, Qt::WindowNoState};
  for (Qt::WindowStates state : left) {
    w->setWindowState(state);
    lib.SyncroFunc(5, kSyncOpenDataWindow, nullptr);
    EXPECT_EQ(w->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen),
              Qt::WindowNoState)
        << "left as " << static_cast<int>(state);
    EXPECT_TRUE(w->isVisible());
  }
  lib.DeInitUBP();
}

TEST(SyncroFuncTest, ALibraryWithoutDataWindowSaysSo) {
  StepTrace trace;
  PluginLibrary lib(TraceDescriptor(&trace));
  lib.InitUBP(FakeDb());
  for (int32_t code : {int32_t{kSyncOpenDataWindow}, int32_t{kSyncExportExcel}}) {
    try {
      lib.SyncroFunc(5, code, nullptr);
      ADD_FAILURE() << code << " did nothing and said nothing";
    } catch (const JQException& e) {
      EXPECT_EQ(e.code, jq::kDataWindow);
      EXPECT_EQ(e.text, "Невозможно открыть окно данных");
    }
  }
  lib.DeInitUBP();
}

}  // namespace
