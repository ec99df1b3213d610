#pragma once

// The operator's journeys: the real main window `Dortex` shows, offscreen,
// on a fresh database made by the program itself, with the real transports
// and plug-ins in a program folder of their own and the meter simulators of
// tests/sim behind pseudo-terminals and loopback sockets. A journey acts
// only as an operator does: menus, actions, keys, the fields and buttons of
// the dialogs that open; message boxes are answered by their buttons.
//
// Use:
//   class MyJourney : public journey::JourneyFixture {};
//   TEST_F(MyJourney, ...) {
//     Plugins({"Doz7_Dev.so"});
//     auto& w = Start();
//     OnDialog("FormConnect", [&](QDialog* d) { ...; Click(d, "Считать"); });
//     Key(w, QKeySequence("Ctrl+R"));
//     WaitFor([&] { return Rows("select count(*) from DOZ7_DAY") > 0; });
//   }

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "QtTestApp.h"
#include "TestEnv.h"
#include "WindowCheck.h"
#include "app/main/FormDevices.h"
#include "app/main/StartUp.h"
#include "platform/db/Database.h"
#include "platform/gui/GuiEvents.h"
#include "runtime/settings/SettingsStore.h"

namespace journey {

namespace fs = std::filesystem;

// One offscreen application for the test program.
inline QApplication& App() {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  return TestApp();
}

// The widget of a window (or the window itself) with this object name.
template <class T = QWidget>
T* Child(QWidget* root, const QString& name) {
  if (!root) return nullptr;
  if (root->objectName() == name)
    if (auto* t = qobject_cast<T*>(root)) return t;
  return root->findChild<T*>(name);
}

// The top-level window with this object name, when it is visible.
inline QWidget* Window(const QString& name) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == name && w->isVisible()) return w;
  return nullptr;
}

// The button of a window whose caption (without "&") is `caption`.
inline QAbstractButton* Button(QWidget* root, const QString& caption) {
  for (auto* b : root->findChildren<QAbstractButton*>())
    if (b->text().remove('&') == caption) return b;
  return nullptr;
}

// Presses the visible, enabled button of that caption; false when there is none.
inline bool Click(QWidget* root, const QString& caption) {
  QAbstractButton* b = Button(root, caption);
  if (!b || !b->isVisibleTo(root->window()) || !b->isEnabled()) return false;
  QTest::mouseClick(b, Qt::LeftButton);
  return true;
}

// Chooses the item of a combo box by its text; false when it has none.
inline bool Choose(QComboBox* box, const QString& text) {
  if (!box) return false;
  const int i = box->findText(text);
  if (i < 0) return false;
  box->setCurrentIndex(i);
  return true;
}

// Types a text into an edit as the keyboard does (the old text selected).
inline void Type(QLineEdit* edit, const QString& text) {
  if (!edit) return;
  edit->setFocus();
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Backspace);
  QTest::keyClicks(edit, text);
}

// The tab captions of a page control.
inline QStringList TabTexts(QTabWidget* tabs) {
  QStringList out;
  for (int i = 0; tabs && i < tabs->count(); ++i) out << tabs->tabText(i);
  return out;
}

// Waits, handling events, until `done` or `ms` passed; returns done().
inline bool WaitFor(const std::function<bool()>& done, int ms = 60000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
  return done();
}

// A message box as it was answered.
struct Box {
  QString title, text;
  QMessageBox::Icon icon;
};

// Looks after every modal window, each time it is shown: a message box is
// answered by the answer set for a part of its text (Yes, else OK, by
// default) and recorded; a dialog goes to the first waiting handler for its
// object name (each handler serves one showing), or is recorded and
// cancelled. Handlers run from the dialog's own event loop.
class ModalDriver : public QObject {
 public:
  ModalDriver() { qApp->installEventFilter(this); }
  ~ModalDriver() override { qApp->removeEventFilter(this); }

  void OnDialog(const QString& name, std::function<void(QDialog*)> handler) {
    handlers_.push_back({name, std::move(handler)});
  }
  void Answer(const QString& textPart, QMessageBox::StandardButton button) { answers_[textPart] = button; }

  std::vector<Box> boxes;          // every message box, in order
  std::vector<QString> cancelled;  // dialogs nobody waited for
  QStringList BoxTexts(QMessageBox::Icon icon) const {
    QStringList out;
    for (const Box& b : boxes)
      if (b.icon == icon) out << b.text;
    return out;
  }
  bool Pending() const { return !handlers_.empty(); }
  // What happened, for a failure's message.
  std::string Story() const {
    std::string out;
    for (const Box& b : boxes) out += "box: " + b.text.toStdString() + "\n";
    for (const QString& c : cancelled) out += "cancelled: " + c.toStdString() + "\n";
    return out;
  }

  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::Show)
      if (auto* d = qobject_cast<QDialog*>(watched); d && d->isModal()) {
        QPointer<QDialog> keep(d);
        // Once the dialog's loop runs.
        QTimer::singleShot(0, this, [this, keep] {
          if (keep && keep->isVisible()) Handle(keep);
        });
      }
    return false;
  }

 private:
  void Handle(QDialog* d) {
    if (auto* box = qobject_cast<QMessageBox*>(d)) {
      boxes.push_back({box->windowTitle(), box->text(), box->icon()});
      QMessageBox::StandardButton answer = QMessageBox::NoButton;
      for (const auto& [part, button] : answers_)
        if (box->text().contains(part)) answer = button;
      if (answer == QMessageBox::NoButton || !box->button(answer))
        answer = box->button(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
      if (QAbstractButton* b = box->button(answer)) b->click();
      return;
    }
    for (auto it = handlers_.begin(); it != handlers_.end(); ++it) {
      if (it->first != d->objectName()) continue;
      auto handler = std::move(it->second);
      handlers_.erase(it);
      handler(d);
      return;
    }
    cancelled.push_back(d->objectName().isEmpty() ? d->windowTitle() : d->objectName());
    d->reject();
  }

  std::deque<std::pair<QString, std::function<void(QDialog*)>>> handlers_;
  std::map<QString, QMessageBox::StandardButton> answers_;
};

class JourneyFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    dortex::InstallGuiHandlers();
    driver = std::make_unique<ModalDriver>();
    windowCheck = std::make_unique<WindowCheck>();
    auto& st = settings.store();
    st.WriteBool(dortex::kSettingsKey, "AskToClose", false);
    // The exchange log of the journey, in its documents folder.
    fs::create_directories(settings.docs() + "/Dortex");
    st.WriteBool(dortex::kSettingsKey, "Logging", true);
    st.WriteBool(dortex::kSettingsKey, "LogClear", false);
    ::setenv("DORTEX_NPORT_SETTLE_MS", "0", 1);
    // The program folder: the shared libraries, the transports and the
    // plug-ins a journey names (Plugins).
    fs::create_directories(Folder());
    for (const auto& e : fs::directory_iterator(DORTEX_BIN_DIR)) {
      const std::string name = e.path().filename().string();
      if (name.rfind("lib", 0) == 0 && name.find(".so") != std::string::npos)
        fs::create_symlink(e.path(), fs::path(Folder()) / name);
    }
    for (const char* t : {"SerialLink.so", "Modem.so", "MoxaChannel.so", "Socket.so"}) Link(t);
    dbPath = settings.dir() / "journey.fdb";
    TIBDatabase::CreateDatabase(dbPath);
    // The schema as the program's own start brings it up to date.
    dortex::app::OpenMainDatabase(dbPath).reset();
    ResetLoggingState();  // the log settings above count from here
  }
  void TearDown() override {
    Stop();
    // Every window the journey opened, as it showed.
    EXPECT_EQ(windowCheck->faults, "");
    windowCheck.reset();
    driver.reset();
    ::unsetenv("DORTEX_NPORT_SETTLE_MS");
  }

  std::string Folder() const { return settings.dir() / "bin"; }
  // Puts a library of the build's program folder into the journey's.
  void Link(const std::string& file) {
    const fs::path to = fs::path(Folder()) / file;
    if (!fs::exists(to)) fs::create_symlink(std::string(DORTEX_BIN_DIR) + "/" + file, to);
  }
  void Plugins(std::initializer_list<const char*> files) {
    for (const char* f : files) Link(f);
  }
  // The help pages installed beside the program, as the build installs them.
  void InstallHelp() {
    const fs::path to = fs::path(Folder()) / "help";
    if (!fs::exists(to)) fs::create_directory_symlink(std::string(DORTEX_BIN_DIR) + "/help", to);
  }
  // A serial port name ("COM9") the program reaches at `path` (a pty).
  void MapPort(const std::string& com, const std::string& path) {
    settings.store().WriteString(dortex::kPortsKey, com, path);
    ports += com + "\r\n";
  }

  // The main window on the journey's database and settings, shown, its
  // libraries loaded and its device list open.
  dortex::app::TFormDevices& Start() {
    window = std::make_unique<dortex::app::TFormDevices>(dortex::app::OpenMainDatabase(dbPath));
    window->ModuleFolder = Folder();
    // The ports the read windows offer: the journey's pseudo-terminals.
    const std::string list = ports;
    window->ListPorts = [list] { return list; };
    window->show();
    window->activateWindow();
    WaitFor([&] { return window->FirstShowDone(); }, 20000);
    EXPECT_TRUE(window->FirstShowDone());
    QApplication::processEvents();
    return *window;
  }
  // Ends the program as the operator does ("Выход").
  void Stop() {
    if (!window) return;
    if (QAction* exit = window->Action("actExit"); exit && window->isVisible()) exit->trigger();
    WaitFor([&] { return !window->isVisible(); }, 20000);
    window.reset();
    QApplication::processEvents();
  }
  // The program ended and started again on the same database and settings.
  dortex::app::TFormDevices& Restart() {
    Stop();
    return Start();
  }

  // A key (or key sequence) pressed over the active window.
  void Key(QWidget* to, const QKeySequence& keys) {
    to->activateWindow();
    QApplication::processEvents();
    QTest::keySequence(to, keys);
    QApplication::processEvents();
  }
  void OnDialog(const QString& name, std::function<void(QDialog*)> handler) {
    driver->OnDialog(name, std::move(handler));
  }

  // One value of the database, through a connection of the test's own.
  DbValue Scalar(const std::string& sql) {
    TIBDatabase db(dbPath);
    db.Open();
    TIBTransaction trn(db, {"read", "read_committed", "rec_version"});
    TIBSQL q(trn);
    q.SetSQL(sql);
    q.ExecQuery();
    DbValue v = q.Eof() ? DbValue() : q.Field(0);
    trn.Commit();
    return v;
  }
  int Rows(const std::string& sql) { return static_cast<int>(Scalar(sql).AsInteger()); }

  TestSettings settings;
  std::string dbPath;
  std::string ports;
  std::unique_ptr<ModalDriver> driver;
  std::unique_ptr<WindowCheck> windowCheck;
  std::unique_ptr<dortex::app::TFormDevices> window;
};

}  // namespace journey
