// DortexDb's name box on a real X server with a window manager, on the
// screen the test runs with: the box the window manager frames shows its
// whole title.

#include <QApplication>
#include <QElapsedTimer>
#include <QInputDialog>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QTimer>

#include <functional>

#include "DortexDbTest.h"
#include "platform/gui/WindowFit.h"
#include "tools/DortexDb/Databases.h"

using namespace dbmtest;

namespace {

class DortexDbOnScreen : public DortexDbTest {};

TEST_F(DortexDbOnScreen, TheNameBoxShowsItsWholeTitle) {
  auto data = Start();
  data->GetInfobaseName(MakeDatabase("a.fdb", "А"));
  TfrmDatabases win(*data);
  win.show();
  ASSERT_TRUE(WaitUntil([&] { return win.isVisible() && win.frameGeometry() != win.geometry(); }));
  for (auto* button : {win.btnCreateDB, win.btnRenameDB}) {
    QString title;
    int text = 0, room = 0;
    bool framed = false;
    QTimer::singleShot(0, &win, [&] {
      QInputDialog* box = nullptr;
      framed = WaitUntil([&] {
        box = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        return box && box->isVisible() && box->frameGeometry() != box->geometry();
      });
      if (!box) return;
      // The box is widened for its title once it shows, and the window
      // manager frames it again where it now stands.
      WaitUntil(
          [&] {
            return dortex::TitleTextWidth(box->windowTitle()) <= dortex::TitleRoom(box) &&
                   box->screen()->availableGeometry().contains(box->frameGeometry());
          },
          10000);
      title = box->windowTitle();
      text = dortex::TitleTextWidth(title);
      room = dortex::TitleRoom(box);
      EXPECT_TRUE(box->screen()->availableGeometry().contains(box->frameGeometry())) << title.toStdString();
      box->reject();
    });
    button->click();
    ASSERT_TRUE(framed);
    EXPECT_FALSE(title.isEmpty());
    EXPECT_LE(text, room) << title.toStdString() << " on "
                          << QApplication::primaryScreen()->size().width() << "x"
                          << QApplication::primaryScreen()->size().height();
  }
}

}  // namespace
