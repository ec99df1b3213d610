// Qt's own file dialog on a real X server with a window manager, as the
// programs show it (Russian dates and types): the detail list's size, type
// and date columns hold their whole texts once the folder is read.

#include <gtest/gtest.h>

#include <cstdlib>

#include <QAbstractItemModel>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QTemporaryDir>
#include <QTreeView>

#include "QtTestApp.h"
#include "platform/gui/AppStart.h"

namespace {

TEST(FileDialogColumns, DatesAndTypesAreWholeInTheDetailList) {
  // Qt keeps the dialog's column widths among its settings: the test starts
  // from none.
  QTemporaryDir settings;
  ASSERT_TRUE(settings.isValid());
  ::setenv("XDG_CONFIG_HOME", settings.path().toLocal8Bit().constData(), 1);
  dortex::PrepareRussianQt();
  TestApp();
  dortex::InstallRussianTranslations();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // A device file, a database, a file of no known type and a folder.
  for (const char* name : {"приборы.jq4", "read.fdb", "данные"}) {
    QFile f(dir.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
  }
  ASSERT_TRUE(QDir(dir.path()).mkdir("Архив"));
  QFileDialog dialog(nullptr, "Импорт", dir.path(), "Все файлы (*)");
  dialog.setViewMode(QFileDialog::Detail);
  dialog.show();
  auto* view = dialog.findChild<QTreeView*>("treeView");
  ASSERT_NE(view, nullptr);
  // The folder is read in the background.
  for (int i = 0; i < 400 && view->model()->rowCount(view->rootIndex()) < 4; ++i) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  for (int i = 0; i < 20; ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
  const int rows = view->model()->rowCount(view->rootIndex());
  ASSERT_EQ(rows, 4);
  for (int r = 0; r < rows; ++r)
    for (int c = 1; c <= 3; ++c) {
      const QModelIndex cell = view->model()->index(r, c, view->rootIndex());
      const QString text = cell.data().toString();
      // The width the list's delegate needs to draw the text without
      // cutting it.
      EXPECT_LE(view->sizeHintForIndex(cell).width(), view->columnWidth(c))
          << "column " << c << ": " << text.toStdString();
    }
  dialog.reject();
}

}  // namespace
