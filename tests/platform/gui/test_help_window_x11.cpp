// The help window on a real window system: F1 in a modal dialog opens the
// page over the dialog, and the page can be scrolled and closed while the
// dialog stays open; after the dialog it is not left behind the window the
// dialog belonged to.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMainWindow>
#include <QScrollBar>
#include <QTextBrowser>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "QtTestApp.h"
#include "TestEnv.h"
#include "platform/gui/Help.h"
#include "platform/gui/WindowFit.h"

namespace fs = std::filesystem;

namespace {

// Runs the event loop until `done` holds; the bound only catches a hang.
bool WaitFor(const std::function<bool()>& done, int ms = 30000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(10);
  }
  return true;
}

// The managed windows from the bottom of the stack to its top, as the
// window manager keeps them.
std::vector<unsigned long> Stacking() {
  const std::string text = CommandOutput("xprop -root _NET_CLIENT_LIST_STACKING");
  std::vector<unsigned long> ids;
  for (size_t at = text.find("0x"); at != std::string::npos; at = text.find("0x", at + 2))
    ids.push_back(std::stoul(text.substr(at), nullptr, 16));
  return ids;
}

// The place of a window in the stack (-1: not managed).
int Level(const QWidget* w) {
  const auto ids = Stacking();
  for (size_t i = 0; i < ids.size(); ++i)
    if (ids[i] == static_cast<unsigned long>(w->winId())) return static_cast<int>(i);
  return -1;
}

// The window the window system has as `w`'s owner (0: none).
unsigned long TransientFor(const QWidget* w) {
  const std::string text = CommandOutput("xprop -id " + std::to_string(w->winId()) + " WM_TRANSIENT_FOR");
  const size_t at = text.find("0x");
  return at == std::string::npos ? 0 : std::stoul(text.substr(at), nullptr, 16);
}

// A page long enough to scroll.
void WritePage(const fs::path& file, const std::string& title) {
  std::ofstream out(file);
  out << "<html><head><meta charset=\"utf-8\"><title>" << title << "</title></head><body><h1>" << title << "</h1>";
  for (int i = 0; i < 300; ++i) out << "<p>Строка " << i << " страницы справки.</p>";
  out << "</body></html>";
}

class HelpOverDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    const fs::path help = fs::path(dir.path()) / "help";
    fs::create_directories(help);
    WritePage(help / "introduction.htm", "Содержание");
    WritePage(help / "main.htm", "Главное окно");
    WritePage(help / "dialog.htm", "Диалог");
    keyOwner = std::make_unique<QObject>();
    dortex::InstallHelpKey([this] { return dir.path() + "/"; }, keyOwner.get());
    main.setProperty("helpKeyword", QStringLiteral("main"));
    main.setWindowTitle("Главное окно");
    main.setCentralWidget(new QLineEdit(&main));
    main.setGeometry(60, 80, 900, 700);
    main.show();
    ASSERT_TRUE(WaitFor([&] { return Level(&main) >= 0 && main.isActiveWindow(); }));
  }
  void TearDown() override {
    if (QWidget* h = dortex::HelpWindow()) h->hide();
  }

  QTextBrowser* Text() const {
    QWidget* h = dortex::HelpWindow();
    return h ? h->findChild<QTextBrowser*>("HelpText") : nullptr;
  }
  // Turns the mouse wheel over the middle of the help page, through the
  // window system: true once the page has moved.
  bool ScrollsByWheel() {
    QTextBrowser* text = Text();
    if (!text) return false;
    QScrollBar* bar = text->verticalScrollBar();
    // The page laid out (it has somewhere to scroll to) before the wheel turns.
    if (!WaitFor([&] { return bar->maximum() > bar->value(); }, 3000)) return false;
    const int before = bar->value();
    // The window manager may still be placing a window that has just come
    // up, and the page's place on the screen is known only once it has: the
    // pointer goes to where the page is now before each turn of the wheel.
    for (int turn = 0; turn < 5; ++turn) {
      QApplication::processEvents(QEventLoop::AllEvents, 50);
      const QPoint at = text->viewport()->mapToGlobal(text->viewport()->rect().center());
      CommandOutput("xdotool mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y()) +
                    " click --repeat 3 5");
      if (WaitFor([&] { return bar->value() > before; }, 600)) return true;
    }
    return false;
  }

  // The application object comes before the windows of the fixture.
  struct AppFirst {
    AppFirst() { TestApp(); }
  } app;
  TempDir dir;
  std::unique_ptr<QObject> keyOwner;
  QMainWindow main;
};

TEST_F(HelpOverDialogs, F1InAModalDialogOpensTheHelpOverItAndItTakesInput) {
  // A dialog made for one question, gone altogether when it ends.
  auto* dialog = new QDialog(&main);
  dialog->setWindowTitle("Диалог");
  dialog->setProperty("helpKeyword", QStringLiteral("dialog"));
  auto* layout = new QVBoxLayout(dialog);
  layout->addWidget(new QLineEdit(dialog));
  dialog->resize(360, 200);
  bool checked = false;
  QTimer::singleShot(0, dialog, [&] {
    checked = true;
    ASSERT_TRUE(WaitFor([&] { return Level(dialog) >= 0 && dialog->isActiveWindow(); }));
    // F1 as the operator presses it.
    CommandOutput("xdotool key F1");
    ASSERT_TRUE(WaitFor([&] { return dortex::HelpWindow() && dortex::HelpWindow()->isVisible(); }));
    QWidget* help = dortex::HelpWindow();
    EXPECT_TRUE(Text()->source().toLocalFile().endsWith("help/dialog.htm"));
    // On top: above the dialog and the main window.
    EXPECT_TRUE(WaitFor([&] {
      const int h = Level(help);
      return h > Level(dialog) && h > Level(&main);
    })) << "help " << Level(help) << ", dialog " << Level(dialog) << ", main " << Level(&main);
    // It takes input while the dialog is open: the wheel scrolls the page.
    EXPECT_TRUE(ScrollsByWheel()) << "the help page did not scroll";
    // ... and the operator can close it; the dialog stays.
    EXPECT_TRUE(WaitFor([&] { return help->isActiveWindow(); })) << "the help window is not active";
    CommandOutput("xdotool key alt+F4");
    EXPECT_TRUE(WaitFor([&] { return !help->isVisible(); })) << "the help window did not close";
    EXPECT_TRUE(dialog->isVisible());
    // Opened again, it stays open when the dialog ends.
    dialog->activateWindow();
    WaitFor([&] { return dialog->isActiveWindow(); });
    CommandOutput("xdotool key F1");
    EXPECT_TRUE(WaitFor([&] { return help->isVisible() && Level(help) > Level(dialog); }));
    dialog->accept();
  });
  dialog->exec();
  EXPECT_TRUE(checked);
  delete dialog;
  QWidget* help = dortex::HelpWindow();
  ASSERT_TRUE(help);
  EXPECT_TRUE(help->isVisible());
  // The main window takes the focus back and comes up at once, before the
  // help has passed to it: the help still ends over it, belongs to it as
  // the window system sees it, and takes input.
  main.activateWindow();
  main.raise();
  WaitFor([&] { return main.isActiveWindow(); }, 2000);
  EXPECT_TRUE(WaitFor([&] { return Level(help) > Level(&main); }))
      << "help " << Level(help) << ", main " << Level(&main);
  EXPECT_TRUE(WaitFor([&] { return TransientFor(help) == static_cast<unsigned long>(main.winId()); }))
      << "the help's owner is " << TransientFor(help);
  EXPECT_TRUE(ScrollsByWheel()) << "the help page did not scroll after the dialog";
  // F1 in the main window shows its own page in the same window, on top.
  main.activateWindow();
  WaitFor([&] { return main.isActiveWindow(); });
  CommandOutput("xdotool key F1");
  EXPECT_TRUE(WaitFor([&] { return Text()->source().toLocalFile().endsWith("help/main.htm"); }));
  EXPECT_TRUE(WaitFor([&] { return help->isVisible() && Level(help) > Level(&main); }));
}

// Where the window system has a window: the upper-left corner of its
// content on the screen, once it is mapped (else nothing).
std::optional<QPoint> Place(const QWidget* w) {
  const std::string info = CommandOutput("xwininfo -id " + std::to_string(w->winId()));
  if (info.find("Map State: IsViewable") == std::string::npos) return std::nullopt;
  const auto number = [&info](const char* label) {
    const size_t at = info.find(label);
    return at == std::string::npos ? -100000 : std::atoi(info.c_str() + at + std::strlen(label));
  };
  return QPoint(number("Absolute upper-left X:"), number("Absolute upper-left Y:"));
}

// The help passes from a dialog back to the main window, and to the next
// dialog, as the operator asks for it and closes the dialog at once: each
// time its owner changes it stays where it opened, centred on the first
// dialog.
TEST_F(HelpOverDialogs, TheHelpKeepsItsPlaceWhenItsOwnerChanges) {
  // Placed as the programs place their windows.
  dortex::FitWindowsOnShow(keyOwner.get());
  QPoint dialogMiddle;
  std::optional<QPoint> first;
  std::vector<std::string> moves;
  const auto text = [](const QPoint& p) { return std::to_string(p.x()) + "," + std::to_string(p.y()); };
  for (int round = 0; round < 6; ++round) {
    auto* dialog = new QDialog(&main);
    dialog->setWindowTitle("Параметры обмена");
    dialog->setProperty("helpKeyword", QStringLiteral("dialog"));
    (new QVBoxLayout(dialog))->addWidget(new QLineEdit(dialog));
    dialog->resize(360, 200);
    QTimer::singleShot(0, dialog, [&, dialog] {
      if (!WaitFor([&] { return Level(dialog) >= 0 && dialog->isActiveWindow(); })) {
        ADD_FAILURE() << "the dialog did not come up";
        dialog->reject();
        return;
      }
      if (round == 0) dialogMiddle = dialog->frameGeometry().center();
      // F1 as the operator presses it: the help opens (the first time) or
      // passes to this dialog; then Escape on the dialog.
      CommandOutput("xdotool key F1");
      if (!WaitFor([&] { return dortex::HelpWindow() && dortex::HelpWindow()->isVisible(); })) {
        ADD_FAILURE() << "round " << round << ": the help did not open";
        dialog->reject();
        return;
      }
      // Escape goes to the dialog once it has the focus back (the help
      // took it when it opened).
      dialog->activateWindow();
      if (!WaitFor([&] { return dialog->isActiveWindow() && !dortex::HelpWindow()->isActiveWindow(); })) {
        ADD_FAILURE() << "round " << round << ": the dialog did not take the focus back";
        dialog->reject();
        return;
      }
      CommandOutput("xdotool key Escape");
      if (!WaitFor([&] { return !dialog->isVisible(); })) {
        ADD_FAILURE() << "round " << round << ": Escape did not close the dialog";
        dialog->reject();
      }
    });
    dialog->exec();
    delete dialog;
    QWidget* help = dortex::HelpWindow();
    ASSERT_TRUE(help);
    // The help stays on the screen over the main window.
    ASSERT_TRUE(WaitFor([&] { return help->isVisible() && Place(help).has_value() && Level(help) > Level(&main); }))
        << "round " << round << ": the help is not on the screen over the main window";
    // The window manager may still be placing it (first centred on the
    // dialog) or moving it while it passes to its new owner: its place is
    // read once it stands where it should (or, if it never gets there,
    // where it ends up).
    if (first) {
      WaitFor([&] { return Place(help) == first; });
    } else {
      WaitFor([&] {
        const auto p = Place(help);
        return p && (QRect(*p, help->size()).center() - dialogMiddle).manhattanLength() <= 40;
      });
    }
    const QPoint at = *Place(help);
    if (!first) {
      first = at;
      const QPoint middle = QRect(at, help->size()).center();
      EXPECT_LE((middle - dialogMiddle).manhattanLength(), 40)
          << "the help at " << text(at) << " is not centred on the dialog (its middle " << text(dialogMiddle) << ")";
    } else if (at != *first) {
      moves.push_back("round " + std::to_string(round) + ": " + text(at));
    }
    // Back to the main window; the window manager may pass over a request
    // that comes while the help is still taking the focus: asked again
    // until the main window has it.
    ASSERT_TRUE(WaitFor([&] {
      if (!main.isActiveWindow()) main.activateWindow();
      return main.isActiveWindow();
    })) << "round " << round << ": the main window is not active";
  }
  std::string list;
  for (const auto& m : moves) list += "\n  " + m;
  EXPECT_TRUE(moves.empty()) << "first at " << text(*first) << "; moved:" << list;
}

}  // namespace
