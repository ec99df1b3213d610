/*
 * Drives the database chooser window, its connection dialog and its name box through their
 * widgets, then checks rows, status panels, message boxes, files and stored settings. Register
 * entries go in before Open(), because the window is built on the list that Start() reads. A click
 * returns only when its work is done, so answers are queued beforehand and the boxes shown are
 * read back afterwards. Starting Dortex is recorded instead of carried out, except in the test
 * that replaces the hook with a real start. The last tests use a second process that holds a
 * database open, and the window's own modal input box.
 */
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QElapsedTimer>
#include <QInputDialog>
#include <QProcess>
#include <QTimer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

#include "DortexDbTest.h"
#include "common/ui/SimpleProgress.h"
#include "platform/gui/WindowFit.h"
#include "tools/DortexDb/Databases.h"

using namespace dbmtest;
namespace fs = std::filesystem;

namespace {

// The arguments stay a list, so a test can tell one argument with a space in it from two
// arguments.
struct StartCall {
  QString program;
  QStringList args;
  QString folder;
};

// Adds the window and its scripted hooks to the register fixture. GoogleTest builds a new fixture
// object for each test, so these queues start empty by themselves, unlike the static ones in
// Boxes, which SetUp has to clear.
class DortexDbWindow : public DortexDbTest {
 protected:
  // The window on the register as it stands, with the operator's answers
  // taken from the queues below.
  TfrmDatabases& Open() {
    // Meant for one call per test: data is replaced before w, and an earlier window would have
    // been built on the earlier data.
    data = Start();
    w = std::make_unique<TfrmDatabases>(*data);
    w->InputBox = [this](const QString& caption, const QString&, const QString& text) -> std::optional<QString> {
      asked.push_back({caption, text});
      // An empty queue acts as Cancel. That also ends a window that keeps asking until it gets a
      // usable name, so a test with too few answers fails instead of hanging.
      if (typed.empty()) return std::nullopt;
      QString t = typed.front();
      typed.pop_front();
      return t;
    };
    w->StartProgram = [this](const QString& program, const QStringList& args, const QString& folder) {
      // Recorded before the result is returned, so a start that "fails" through startWorks = false
      // counts as a call too.
      started.push_back({program, args, folder});
      return startWorks;
    };
    w->show();
    QApplication::processEvents();
    return *w;
  }
  // Selected row, counted from 1, and the number of entries. With no row selected it reads "0/0",
  // even when entries remain.
  std::string Status1() const { return w->stbPanel1->text().toStdString(); }
  std::string Status2() const { return w->stbPanel2->text().toStdString(); }
  std::vector<std::string> Rows() const {
    std::vector<std::string> r;
    for (int i = 0; i < w->lstDb->count(); ++i) r.push_back(w->lstDb->item(i)->text().toStdString());
    return r;
  }
  // Puts a shell script in the program folder under the name the window looks for. A file written
  // through a stream gets no execute permission, hence the chmod.
  void MakeDortex(const std::string& script) {
    const std::string p = exeDir() + "/Dortex";
    WriteFile(p, script);
    ::chmod(p.c_str(), 0755);
  }

  // Declared before w so that it is destroyed after it: the window is built on *data.
  std::unique_ptr<TdmData> data;
  std::unique_ptr<TfrmDatabases> w;
  // Names for the input box, taken from the front, one for each time it is shown.
  std::deque<QString> typed;
  std::vector<std::pair<QString, QString>> asked;  // caption, initial text
  std::vector<StartCall> started;
  bool startWorks = true;
};

TEST_F(DortexDbWindow, AnEmptyRegisterShowsNothingAndTheButtonsDoNothing) {
  auto& win = Open();
  EXPECT_EQ(win.windowTitle(), "Выбор базы данных");
  EXPECT_EQ(Status1(), "0/0");
  EXPECT_EQ(Status2(), "");
  // With the program present, a Start click that does nothing can only be due to the missing
  // selection, not to a missing file.
  MakeDortex("#!/bin/sh\n");
  for (auto* b : {win.btnStartDortex, win.btnRenameDB, win.btnDeleteDB, win.btnCopyDB, win.btnMoveUp,
                  win.btnMoveDown, win.btnCheckDBs})
    b->click();
  EXPECT_TRUE(Boxes::shown().empty());
  EXPECT_TRUE(asked.empty());
  EXPECT_TRUE(started.empty());
  EXPECT_TRUE(win.isVisible());
  EXPECT_FALSE(win.FormHelp("work_db"));  // no help pages shipped: help is off
}

TEST_F(DortexDbWindow, CreateAsksUntilTheNameIsUsable) {
  PutEntry("_1", "/d/first.gdb", "Первая", 1);
  auto& win = Open();
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Первая"}));
  EXPECT_EQ(Status1(), "1/1");  // the first row is selected at once
  EXPECT_EQ(Status2(), "/d/first.gdb");

  // Three tries in one click: the blanks count as no name and give the first warning, the second
  // name is taken and gives the other, and the third is accepted without its outer spaces. Hence
  // two boxes but three questions.
  typed = {"   ", "Первая", "  Вторая "};
  win.btnCreateDB->click();
  EXPECT_EQ(Boxes::Texts(), (std::vector<std::string>{"Не введено наименование базы данных.",
                                                      "База данных с таким именем уже существует."}));
  for (const auto& r : Boxes::shown()) EXPECT_EQ(r.kind, dortex::BoxKind::Warning);
  ASSERT_EQ(asked.size(), 3u);
  for (const auto& [caption, text] : asked) {
    EXPECT_EQ(caption, "Создание новой базы данных");
    EXPECT_EQ(text, "");  // every try starts from the initial text
  }
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Первая", "Вторая"}));
  // The new entry comes last and becomes the selected one.
  EXPECT_EQ(Status1(), "2/2");
  EXPECT_EQ(Status2(), dataDir() + "Вторая.gdb");
  EXPECT_EQ(InfoName(dataDir() + "Вторая.gdb"), "Вторая");

  // Cancel: nothing more.
  win.btnCreateDB->click();
  EXPECT_EQ(data->Count(), 2);
}

TEST_F(DortexDbWindow, StartHandsTheConnectionStringToDortexAsOneArgument) {
  PutEntry("_1", "/data/my db.gdb", "С пробелом", 1);
  auto& win = Open();

  win.btnStartDortex->click();  // no Dortex in the program folder
  EXPECT_EQ(Boxes::Texts(), (std::vector<std::string>{"Не найден файл Dortex.\nПереустановите программу."}));
  EXPECT_TRUE(started.empty());
  EXPECT_FALSE(win.isVisible());  // DortexDb ends all the same

  MakeDortex("#!/bin/sh\n");
  // The attempt before closed the window, so it is shown again for the next one.
  win.show();
  startWorks = false;  // any other failed start gives no message; DortexDb ends
  win.btnStartDortex->click();
  // Still the one box from the first attempt; the list has not been cleared since.
  EXPECT_EQ(Boxes::shown().size(), 1u);
  EXPECT_FALSE(win.isVisible());

  win.show();
  startWorks = true;
  // The signal is emitted directly, without mouse events; a double click must do the same as the
  // Start button.
  emit win.lstDb->itemDoubleClicked(win.lstDb->item(0));
  // The attempt without a program file never reached the hook. The refused start is started[0] and
  // this one is started[1].
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[1].program.toStdString(), exeDir() + "/Dortex");
  EXPECT_EQ(started[1].args, QStringList({"/data/my db.gdb"}));
  EXPECT_EQ(started[1].folder.toStdString(), exeDir() + "/");
  EXPECT_FALSE(win.isVisible());  // DortexDb ends
}

TEST_F(DortexDbWindow, DortexIsReallyStartedOnTheChosenDatabase) {
  const std::string out = ts.dir() / "args.txt";
  // The script writes its argument count and first argument to a ".part" file and then renames it.
  // The final name therefore appears only with the whole text in it, and the wait below cannot
  // read half a file.
  MakeDortex("#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" + out + ".part' && mv '" + out + ".part' '" + out + "'\n");
  auto d = Start();
  d->CreateDatabase("Рабочая база");
  d.reset();
  auto& win = Open();
  // Replaces the recording hook from Open() with a real detached start.
  win.StartProgram = [](const QString& p, const QStringList& a, const QString& f) {
    return QProcess::startDetached(p, a, f);
  };
  win.btnStartDortex->click();
  EXPECT_FALSE(win.isVisible());
  // Waits up to 30 seconds (600 times 50 ms), since the detached script runs on its own time.
  for (int i = 0; i < 600 && !fs::exists(out); ++i) QThread::msleep(50);
  // The leading 1 is the argument count: the path holds a space and still arrives as one argument.
  EXPECT_EQ(ReadFile(out), "1|" + dataDir() + "Рабочая база.gdb");
}

TEST_F(DortexDbWindow, DeleteAsksAndKeepsTheFile) {
  PutEntry("_1", "/d/1.gdb", "Один", 1);
  PutEntry("_2", "/d/2.gdb", "Два", 2);
  auto& win = Open();
  win.lstDb->setCurrentRow(1);
  // The window acts when the key is released, not when it is pressed. sendEvent delivers at once
  // and takes no ownership, so the same local event can be sent twice.
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Delete, Qt::NoModifier);

  QApplication::sendEvent(win.lstDb, &release);  // the default answer: Cancel
  ASSERT_EQ(Boxes::shown().size(), 1u);
  EXPECT_EQ(Boxes::shown()[0].text, "Удалить базу данных 'Два' из списка зарегистрированных?");
  EXPECT_EQ(Boxes::shown()[0].buttons, dortex::BoxButtons::OkCancel);
  EXPECT_EQ(data->Count(), 2);

  Boxes::answers() = {dortex::BoxAnswer::Ok};
  QApplication::sendEvent(win.lstDb, &release);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Один"}));
  EXPECT_EQ(Status1(), "0/0");  // no row selected afterwards
  // A new TdmData reads the settings again, which shows that the removal was stored and not just
  // taken off the list on screen.
  EXPECT_EQ(Start()->Count(), 1);
}

TEST_F(DortexDbWindow, CheckRemovesUnreachableEntriesOnRequestAndGoesOn) {
  const std::string a = MakeDatabase("a.fdb", "А");
  const std::string c = MakeDatabase("c.fdb", "В");
  PutEntry("_1", a, "А", 1);
  PutEntry("_2", ts.dir() / "gone1.fdb", "Нет1", 2);
  PutEntry("_3", ts.dir() / "gone2.fdb", "Нет2", 3);
  PutEntry("_4", c, "В", 4);
  auto& win = Open();
  // Yes removes 'Нет1' at index 1, and 'Нет2' moves up into that index. The check has to look at
  // index 1 again; stepping on to 2 would skip 'Нет2' and show one box only. No then keeps it.
  Boxes::answers() = {dortex::BoxAnswer::Yes, dortex::BoxAnswer::No};
  win.btnCheckDBs->click();
  ASSERT_EQ(Boxes::shown().size(), 2u);
  EXPECT_EQ(Boxes::shown()[0].text.rfind("Невозможно установить соединение с БД:\n", 0), 0u);
  EXPECT_NE(Boxes::shown()[0].text.find("\n\nУдалить базу данных 'Нет1' из списка зарегистрированных?"),
            std::string::npos);
  EXPECT_EQ(Boxes::shown()[0].buttons, dortex::BoxButtons::YesNo);
  EXPECT_NE(Boxes::shown()[1].text.find("'Нет2'"), std::string::npos);  // the one that moved up was checked
  EXPECT_EQ(Rows(), (std::vector<std::string>{"А", "Нет2", "В"}));
  EXPECT_FALSE(win.frmSimpleProgress->isVisible());
  EXPECT_FALSE(data->db.Connected());
}

TEST_F(DortexDbWindow, CancelStopsTheCheckBeforeTheNextDatabase) {
  PutEntry("_1", ts.dir() / "gone1.fdb", "Нет1", 1);
  PutEntry("_2", ts.dir() / "gone2.fdb", "Нет2", 2);
  auto& win = Open();
  // Runs while the first failure's box is being answered, so Cancel is pressed in the middle of
  // the check. No answer is queued, so the box gets its default, which leaves the entry in place:
  // one box, two rows.
  Boxes::onBox() = [&](const dortex::BoxRequest&) { win.frmSimpleProgress->btnCancel->click(); };
  win.btnCheckDBs->click();
  EXPECT_EQ(Boxes::shown().size(), 1u);
  EXPECT_EQ(Rows().size(), 2u);
}

TEST_F(DortexDbWindow, ADropRegistersDatabaseFilesUntilTheFirstOtherFile) {
  const std::string first = MakeDatabase("first.gdb", "Первая");
  const std::string third = MakeDatabase("third.gdb", "Третья");
  const std::string text = ts.dir() / "notes.txt";
  WriteFile(text, "text");
  auto& win = Open();
  // The text file stands between two good databases. The first is registered, the text file is
  // refused, and the third is not reached although it is valid.
  win.WMDropFiles({QString::fromStdString(first), QString::fromStdString(text), QString::fromStdString(third)});
  EXPECT_EQ(Boxes::Texts(), (std::vector<std::string>{"Файл не является базой данных:\n" + text}));
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Первая"}));
  EXPECT_EQ(data->GetPath(0), first);
  EXPECT_EQ(Status1(), "1/1");
}

TEST_F(DortexDbWindow, ADroppedFileIsADatabaseByTheGdbExtensionOnly) {
  const std::string fdb = MakeDatabase("other.fdb", "Другая");
  const std::string upper = MakeDatabase("UPPER.GDB", "Прописная");
  auto& win = Open();
  // The upper-case extension is accepted. The .fdb file is a real database and is refused for its
  // extension alone; it goes last because a refusal ends the drop.
  win.WMDropFiles({QString::fromStdString(upper), QString::fromStdString(fdb)});
  EXPECT_EQ(Boxes::Texts(), (std::vector<std::string>{"Файл не является базой данных:\n" + fdb}));
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Прописная"}));
}

TEST_F(DortexDbWindow, TheConnectionDialogBuildsTheConnectionStringAndTestsIt) {
  const std::string path = MakeDatabase("shop.fdb", "Магазин");
  auto& win = Open();
  TfrmDbConnect dlg(*data, &win);
  EXPECT_TRUE(dlg.rbLocal->isChecked());
  EXPECT_FALSE(dlg.edtRemoteHost->isEnabled());
  dlg.rbRemote->click();
  EXPECT_TRUE(dlg.edtRemoteHost->isEnabled());
  EXPECT_FALSE(dlg.edtLocalPath->isEnabled());
  // Outer spaces are dropped before the parts are joined: " srv " and the path give "srv:"
  // followed by the path.
  dlg.edtRemoteHost->setText(" srv ");
  dlg.edtRemotePath->setText("d:\\db\\a.gdb");
  EXPECT_EQ(dlg.GetDatabasePath(), "srv:d:\\db\\a.gdb");
  dlg.rbLocal->click();
  dlg.edtLocalPath->setText("  " + QString::fromStdString(path) + " ");
  EXPECT_EQ(dlg.GetDatabasePath(), path);

  dlg.btnTestConnection->click();
  dlg.edtLocalPath->setText(QString::fromStdString(ts.dir() / "none.fdb"));
  dlg.btnTestConnection->click();
  ASSERT_EQ(Boxes::shown().size(), 2u);
  EXPECT_EQ(Boxes::shown()[0].text, "Соединение с БД успешно установлено.");
  EXPECT_EQ(Boxes::shown()[0].kind, dortex::BoxKind::Information);
  EXPECT_EQ(Boxes::shown()[1].text.rfind("Невозможно установить соединение с БД:\n", 0), 0u);
  // The dialog must be usable again after a failed test as well as after a successful one.
  EXPECT_TRUE(dlg.isEnabled());

  // "Подключить" registers what the dialog names.
  win.RunConnectDialog = [&](TfrmDbConnect& d) {
    d.edtLocalPath->setText(QString::fromStdString(path));
    return true;
  };
  win.btnConnectDB->click();
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Магазин"}));
  EXPECT_EQ(Status2(), path);
}

TEST_F(DortexDbWindow, RenameCopyAndMovesKeepTheRowsInStep) {
  auto d = Start();
  d->CreateDatabase("Первая");
  d->CreateDatabase("Вторая");
  d.reset();
  auto& win = Open();
  win.lstDb->setCurrentRow(0);

  typed = {"Главная"};
  // The box must open with the entry's present name, unlike the create box, which opens empty.
  win.btnRenameDB->click();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], std::make_pair(QString("Переименование базы данных"), QString("Первая")));
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Главная", "Вторая"}));
  EXPECT_EQ(Status2(), dataDir() + "Главная.gdb");

  win.btnMoveDown->click();
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Вторая", "Главная"}));
  EXPECT_EQ(Status1(), "2/2");  // the moved entry stays selected
  win.btnMoveDown->click();     // already last
  EXPECT_EQ(Status1(), "2/2");
  win.btnMoveUp->click();
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Главная", "Вторая"}));
  EXPECT_EQ(Status1(), "1/2");

  QString suggested;
  const std::string copy = ts.dir() / "copy.gdb";
  win.AskCopyFile = [&](const QString& s) {
    suggested = s;
    return QString::fromStdString(copy);
  };
  win.btnCopyDB->click();
  // Only the file name is offered, not the folder the database lies in.
  EXPECT_EQ(suggested, "Главная.gdb");
  EXPECT_EQ(Boxes::Texts(), (std::vector<std::string>{"База данных скопирована."}));
  EXPECT_EQ(InfoName(copy), "Главная");
  win.btnCopyDB->click();  // the copy is there now: replaced, as the dialog asked
  EXPECT_EQ(Boxes::Texts(), (std::vector<std::string>{"База данных скопирована.", "База данных скопирована."}));
  EXPECT_EQ(data->Count(), 2);
}

TEST_F(DortexDbWindow, ACopyOfADatabaseOnAnotherComputerFailsAfterTheSaveDialog) {
  // The save dialog comes first, offering the file's name; the copy then
  // fails as the file is not on this computer.
  const std::pair<const char*, const char*> remotes[] = {{"srv:/data/a.gdb", "a.gdb"},
                                                         {"srv:d:\\db\\b.gdb", "b.gdb"}};
  for (int i = 0; i < 2; ++i) PutEntry("_r" + std::to_string(i), remotes[i].first, "Удалённая", i + 1);
  auto& win = Open();
  const std::string copy = ts.dir() / "copy.gdb";
  for (int row = 0; row < 2; ++row) {
    SCOPED_TRACE(remotes[row].first);
    win.lstDb->setCurrentRow(row);
    std::vector<QString> offers;
    // Empty means the save dialog was cancelled. The hook reads it by reference, so setting it
    // later changes what the same hook returns.
    QString answer;
    win.AskCopyFile = [&](const QString& s) {
      offers.push_back(s);
      return answer;
    };
    Boxes::shown().clear();
    win.btnCopyDB->click();  // cancelled
    // The name is cut after the last separator of either kind: "srv:d:\db\b.gdb" offers "b.gdb"
    // although its path uses backslashes.
    EXPECT_EQ(offers, std::vector<QString>{QString(remotes[row].second)});
    EXPECT_TRUE(Boxes::shown().empty());
    answer = QString::fromStdString(copy);
    win.btnCopyDB->click();
    EXPECT_EQ(offers.size(), 2u);
    ASSERT_EQ(Boxes::shown().size(), 1u);
    EXPECT_EQ(Boxes::shown()[0].text, "Невозможно скопировать базу данных:\n" + std::string(std::strerror(ENOENT)));
    EXPECT_EQ(Boxes::shown()[0].kind, dortex::BoxKind::Error);
    EXPECT_FALSE(fs::exists(copy));
  }
}

TEST_F(DortexDbWindow, TheWindowOpensInTheMiddleOfTheDesktop) {
  auto& win = Open();
  EXPECT_EQ(win.size(), QSize(432, 296));
  const QRect area = win.screen()->availableGeometry();
  // pos() includes the window frame but size() does not, so the frame margins are added to get the
  // whole outer rectangle.
  const QRect frame(win.pos(), win.size().grownBy(dortex::FrameMargins(&win)));
  // Allows one pixel on each axis, as centres are rounded to whole pixels.
  EXPECT_LE((frame.center() - area.center()).manhattanLength(), 2) << frame.x() << "," << frame.y();
}

TEST_F(DortexDbWindow, HelpOpensTheKeywordsPageWhenThereIsOne) {
  auto& win = Open();
  (void)win;
  EXPECT_EQ(HelpPage(exeDir() + "/", "work_db"), "");
  fs::create_directories(exeDir() + "/help");
  WriteFile(exeDir() + "/help/work_db.htm", "<html></html>");
  EXPECT_EQ(HelpPage(exeDir() + "/", "work_db").toStdString(), exeDir() + "/help/work_db.htm");
  EXPECT_EQ(HelpPage(exeDir() + "/", "").toStdString(), "");  // "introduction" is not there
}

}  // namespace

namespace {

// Another program with the database open, as a running Dortex has it.
class HeldDatabase {
 public:
  // Returns once the other process has said "open" or has ended, so the database is really held
  // before the test goes on. If the program cannot start or open the file, the loop ends as well
  // and opened() stays false.
  explicit HeldDatabase(const std::string& path) {
    holder_.start(HOLD_DATABASE, {QString::fromStdString(path)});
    holder_.waitForStarted();
    while (!holder_.canReadLine() && holder_.state() == QProcess::Running) holder_.waitForReadyRead(100);
    opened_ = holder_.readLine() == "open\n";
  }
  ~HeldDatabase() {
    // End of input is the holder's signal to close the database and exit. Killing it is the last
    // resort after 30 seconds.
    holder_.closeWriteChannel();
    if (!holder_.waitForFinished(30000)) holder_.kill();
  }
  bool opened() const { return opened_; }

 private:
  QProcess holder_;
  bool opened_ = false;
};

}  // namespace

TEST_F(DortexDbWindow, ADatabaseAnotherProgramHasOpenIsInUseAndNotOfferedForRemoval) {
  const std::string inUse = "Невозможно установить соединение с БД:\nфайл БД уже используется другой программой.";
  const std::string a = MakeDatabase("a.fdb", "А");
  PutEntry("_1", a, "А", 1);
  PutEntry("_2", ts.dir() / "gone.fdb", "Нет", 2);
  // A local, so the holder is gone before the fixture removes the temporary folder.
  HeldDatabase held(a);
  ASSERT_TRUE(held.opened());
  auto& win = Open();

  // The check of all databases says so and goes on with the next one.
  Boxes::answers() = {dortex::BoxAnswer::Yes, dortex::BoxAnswer::No};
  win.btnCheckDBs->click();
  // The first box offers only OK, yet it takes the queued Yes. Even that answer must not remove
  // 'А'. The No goes to the missing file, so both entries stay.
  ASSERT_EQ(Boxes::shown().size(), 2u);
  EXPECT_EQ(Boxes::shown()[0].text, inUse);
  EXPECT_EQ(Boxes::shown()[0].kind, dortex::BoxKind::Error);
  EXPECT_EQ(Boxes::shown()[0].buttons, dortex::BoxButtons::Ok);
  EXPECT_NE(Boxes::shown()[1].text.find("'Нет'"), std::string::npos);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"А", "Нет"}));
  EXPECT_EQ(Start()->Count(), 2);

  // So does the connection dialog's test.
  Boxes::shown().clear();
  TfrmDbConnect dlg(*data, &win);
  dlg.edtLocalPath->setText(QString::fromStdString(a));
  dlg.btnTestConnection->click();
  ASSERT_EQ(Boxes::shown().size(), 1u);
  EXPECT_EQ(Boxes::shown()[0].text, inUse);
  EXPECT_FALSE(data->db.Connected());
}

TEST_F(DortexDbWindow, TheNameBoxShowsItsWholeTitle) {
  data = Start();
  // Built directly and not through Open(), which would replace the input box with the scripted
  // one.
  TfrmDatabases win(*data);  // with its own input box
  win.show();
  struct Seen {
    QString title;
    int text = 0, room = 0;
  } seen;
  // Looks at the box once it shows, then cancels it.
  std::function<void()> look = [&] {
    // Runs from a timer inside the modal loop that click() is blocked in. Until the box is up it
    // tries again every 10 ms.
    auto* box = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) {
      QTimer::singleShot(10, &win, look);
      return;
    }
    // The box is widened for its title once it shows (the bound only
    // catches a box that never is).
    QElapsedTimer waited;
    waited.start();
    while (dortex::TitleTextWidth(box->windowTitle()) > dortex::TitleRoom(box) && waited.elapsed() < 10000)
      QApplication::processEvents(QEventLoop::AllEvents, 10);
    seen = {box->windowTitle(), dortex::TitleTextWidth(box->windowTitle()), dortex::TitleRoom(box)};
    // Closes the box as a cancel, which lets the blocked click() return.
    box->reject();
  };
  for (auto* button : {win.btnCreateDB, win.btnRenameDB}) {
    if (button == win.btnRenameDB) {
      // Renaming needs an entry. This one is registered past the window, so the list has to be
      // refreshed by hand.
      data->GetInfobaseName(MakeDatabase("a.fdb", "А"));
      win.RefreshList();
    }
    // Queued before the click, because click() does not return while the box is open.
    QTimer::singleShot(0, &win, look);
    button->click();
    EXPECT_FALSE(seen.title.isEmpty());
    EXPECT_LE(seen.text, seen.room) << seen.title.toStdString();
  }
}
