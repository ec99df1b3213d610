// Qt's own file dialog on a real X server with a window manager, as the
// programs show it (Russian dates and types): the detail list's size, type
// and date columns hold their whole texts once the folder is read.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <iterator>

#include <QAbstractItemModel>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QTemporaryDir>
#include <QThread>
#include <QTreeView>

#include "QtTestApp.h"
#include "platform/gui/AppStart.h"
#include "platform/gui/ViewFit.h"

namespace {

// The programs' Russian Qt, a folder of files to list, and no settings:
// Qt keeps the dialog's column widths among them, each test starts from
// none.
class FileDialogColumns : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(settings.isValid());
    ASSERT_TRUE(dir.isValid());
    ::setenv("XDG_CONFIG_HOME", settings.path().toLocal8Bit().constData(), 1);
    dortex::PrepareRussianQt();
    TestApp();
    dortex::InstallRussianTranslations();
  }
  QTemporaryDir settings, dir;
};

TEST_F(FileDialogColumns, DatesAndTypesAreWholeInTheDetailList) {
  // A device file, a database, a file of no known type, a text, an empty
  // file and a folder; the binary files' type ("Неизвестно") is the
  // longest.
  QByteArray binary;
  for (int i = 0; i < 256; ++i) binary.append(static_cast<char>(i));
  const struct {
    const char* name;
    QByteArray bytes;
  } files[] = {{"приборы.jq4", binary}, {"read.fdb", binary}, {"данные", binary}, {"журнал.txt", "x"}, {"пусто", ""}};
  for (const auto& file : files) {
    QFile f(dir.filePath(file.name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(file.bytes);
  }
  ASSERT_TRUE(QDir(dir.path()).mkdir("Архив"));
  QFileDialog dialog(nullptr, "Импорт", dir.path(), "Все файлы (*)");
  dialog.setViewMode(QFileDialog::Detail);
  dialog.show();
  auto* view = dialog.findChild<QTreeView*>("treeView");
  ASSERT_NE(view, nullptr);
  // The folder is read in the background; the columns are fitted once its
  // rows are in.
  // The types come in after the names (read from the files' contents): the
  // list is checked as soon as they are all in, with the events already
  // posted handled.
  const auto typesIn = [&] {
    const QAbstractItemModel* m = view->model();
    const int n = m->rowCount(view->rootIndex());
    int unknown = 0;
    for (int r = 0; r < n; ++r) unknown += m->index(r, 2, view->rootIndex()).data().toString() == "Неизвестно";
    return n >= 6 && unknown == 3;
  };
  ASSERT_TRUE(WaitUntil(typesIn)) << "the types were not read";
  QApplication::processEvents();
  const int rows = view->model()->rowCount(view->rootIndex());
  ASSERT_EQ(rows, 6);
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

// Types that come in after the folder was read and its columns fitted (a
// slow disk, a large folder): the type column grows to them.
class LateTypes : public QIdentityProxyModel {
 public:
  using QIdentityProxyModel::QIdentityProxyModel;
  QVariant data(const QModelIndex& index, int role) const override {
    if (!in_ && role == Qt::DisplayRole && index.column() == 2) return QStringLiteral("?");
    return QIdentityProxyModel::data(index, role);
  }
  void LetIn(const QModelIndex& parent) {
    in_ = true;
    emit dataChanged(index(0, 2, parent), index(rowCount(parent) - 1, 2, parent));
  }

 private:
  bool in_ = false;
};

TEST_F(FileDialogColumns, TypesThatComeInLateAreWhole) {
  for (const char* name : {"приборы.jq4", "данные", "журнал.txt"}) {
    QFile f(dir.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(300, '\x01'));
  }
  QFileDialog dialog(nullptr, "Импорт", dir.path(), "Все файлы (*)");
  dialog.setViewMode(QFileDialog::Detail);
  auto* late = new LateTypes(&dialog);
  dialog.setProxyModel(late);
  bool loaded = false;
  if (auto* files = dialog.findChild<QFileSystemModel*>())
    QObject::connect(files, &QFileSystemModel::directoryLoaded, &dialog, [&] { loaded = true; });
  dialog.show();
  auto* view = dialog.findChild<QTreeView*>("treeView");
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return loaded && view->model()->rowCount(view->rootIndex()) == 3; }));
  QApplication::processEvents();  // the fit after the loading
  const auto typesWhole = [&] {
    for (int r = 0; r < 3; ++r) {
      const QModelIndex cell = view->model()->index(r, 2, view->rootIndex());
      if (cell.data().toString() == "?" || view->sizeHintForIndex(cell).width() > view->columnWidth(2)) return false;
    }
    return true;
  };
  const int before = view->columnWidth(2);
  late->LetIn(view->rootIndex());
  EXPECT_TRUE(WaitUntil(typesWhole)) << "the type column stayed " << view->columnWidth(2) << " px wide (" << before
                                           << " before the types)";
  dialog.reject();
}

// Sizes in the list read in Russian units, as the rest of the dialog.
TEST_F(FileDialogColumns, SizesAreInRussianUnits) {
  const struct {
    const char* name;
    qint64 size;
    const char* shown;
  } cases[] = {
      {"пустой.jq4", 0, "0 байт"},
      {"приборы.jq4", 500, "500 байт"},
      {"отчёт.xlsx", 18976, "18,53 КБ"},
      {"main.fdb", 3 * 1024 * 1024 / 2, "1,50 МБ"},
  };
  for (const auto& c : cases) {
    QFile f(dir.filePath(c.name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(c.size, 'x'));
  }
  QFileDialog dialog(nullptr, "Импорт", dir.path(), "Все файлы (*)");
  dialog.setViewMode(QFileDialog::Detail);
  dialog.show();
  auto* view = dialog.findChild<QTreeView*>("treeView");
  ASSERT_NE(view, nullptr);
  const int want = int(std::size(cases));
  WaitUntil([&] {
    const QAbstractItemModel* m = view->model();
    if (m->rowCount(view->rootIndex()) < want) return false;
    // A size is shown once the file's details are read.
    for (int r = 0; r < want; ++r)
      if (m->index(r, 1, view->rootIndex()).data().toString().isEmpty()) return false;
    return true;
  });
  ASSERT_EQ(view->model()->rowCount(view->rootIndex()), want);
  for (const auto& c : cases) {
    bool found = false;
    for (int r = 0; r < want; ++r) {
      const QAbstractItemModel* m = view->model();
      if (m->index(r, 0, view->rootIndex()).data().toString() != QString::fromUtf8(c.name)) continue;
      found = true;
      EXPECT_EQ(m->index(r, 1, view->rootIndex()).data().toString().toStdString(), c.shown) << c.name;
    }
    EXPECT_TRUE(found) << c.name;
  }
  EXPECT_EQ(dortex::FileSizeText(5LL * 1024 * 1024 * 1024).toStdString(), "5,00 ГБ");
  dialog.reject();
}

}  // namespace
