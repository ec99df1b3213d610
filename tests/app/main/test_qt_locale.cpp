// Qt's own dialogs speak Russian on a system whose locale is C: the file
// dialog's types and dates, the month names; the program's own numbers keep
// their decimal point. The program's start-up runs here before the one
// application object of this test program is made.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/gui/AppStart.h"
#include "runtime/Extfunctions.h"

namespace {

struct CLocaleStart {
  CLocaleStart() {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("LC_ALL", "C", 1);
    setenv("LANG", "C", 1);
    for (const char* v : {"LC_TIME", "LC_MESSAGES", "LC_NUMERIC", "LANGUAGE"}) unsetenv(v);
    dortex::PrepareRussianQt();
    static int argc = 1;
    static char name[] = "qt_locale_tests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
    translated = dortex::InstallRussianTranslations();
  }
  bool translated = false;
} const start;

// The model of a non-native file dialog on `folder`, once it has read it.
QFileSystemModel* LoadedModel(QFileDialog& dialog, const QString& folder) {
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  auto* model = dialog.findChild<QFileSystemModel*>();
  if (!model) return nullptr;
  QEventLoop loop;
  QObject::connect(model, &QFileSystemModel::directoryLoaded, &loop, [&](const QString& path) {
    if (QDir(path) == QDir(folder)) loop.quit();
  });
  // Only a guard against a hang: the model reports the folder long before.
  QTimer::singleShot(30000, &loop, &QEventLoop::quit);
  dialog.setDirectory(folder);
  dialog.show();
  loop.exec();
  return model;
}

TEST(QtLocale, FileDialogShowsRussianTypesAndDates) {
  ASSERT_TRUE(start.translated) << "Qt's Russian translations are not installed";
  QTemporaryDir dir;
  ASSERT_TRUE(QDir(dir.path()).mkdir("Архив"));
  QFileDialog dialog;
  QFileSystemModel* model = LoadedModel(dialog, dir.path());
  ASSERT_NE(model, nullptr);
  const QModelIndex folder = model->index(dir.path() + "/Архив");
  ASSERT_TRUE(folder.isValid());
  EXPECT_EQ(model->data(folder.siblingAtColumn(2)).toString().toStdString(), "Папка");
  EXPECT_EQ(model->headerData(2, Qt::Horizontal).toString().toStdString(), "Тип");
  const QString date = model->data(folder.siblingAtColumn(3)).toString();
  const QDateTime modified = QFileInfo(dir.path() + "/Архив").lastModified();
  EXPECT_EQ(date.toStdString(), modified.toString("dd.MM.yyyy HH:mm").toStdString());
  EXPECT_FALSE(date.contains(QRegularExpression("[A-Za-z]"))) << date.toStdString();
}

TEST(QtLocale, MonthNamesOfQtsDialogsAreRussian) {
  const QLocale system = QLocale::system();
  EXPECT_EQ(system.toString(QDate(2026, 12, 18), "d MMMM yyyy").toStdString(), "18 декабря 2026");
  EXPECT_EQ(system.standaloneMonthName(3).toStdString(), "март");
  EXPECT_EQ(system.dayName(5).toStdString(), "пятница");
}

TEST(QtLocale, TheProgramsNumbersKeepTheirDecimalPoint) {
  EXPECT_EQ(DecimalSeparator(), U'.');
  char buf[16];
  std::snprintf(buf, sizeof buf, "%.2f", 1.25);
  EXPECT_STREQ(buf, "1.25");
  EXPECT_EQ(std::strtod("2.5", nullptr), 2.5);
  EXPECT_EQ(QLocale().toString(1.5), "1.5");
  EXPECT_EQ(QLocale::system().decimalPoint(), ".");
  // The C library keeps the system's locale in every category.
  for (int category : {LC_NUMERIC, LC_TIME, LC_MESSAGES, LC_CTYPE})
    EXPECT_STREQ(std::setlocale(category, nullptr), "C") << category;
}

TEST(QtLocale, TheProgramsOwnEnglishTextsStay) {
  EXPECT_EQ(QCoreApplication::translate("DataGrid", "Select columns"), "Select columns");
  EXPECT_EQ(QCoreApplication::translate("QAbstractFileIconProvider", "No such text"), "No such text");
}

}  // namespace
