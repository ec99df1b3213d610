// The start-up progress of the main window ("Загрузка библиотек
// приборов...") moves as the transports and plug-ins load, so the program
// does not look frozen through a long start.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "MainTestDb.h"
#include "TestEnv.h"
#include "app/main/FormDevices.h"
#include "app/main/MainSettings.h"
#include "app_test_main.h"
#include "app/main/Messages.h"

namespace fs = std::filesystem;
using namespace maintest;

namespace {

// What the start-up progress shows each time its bar moves.
class ProgressWatch : public QObject {
 public:
  struct Seen {
    int value, maximum;
    QString text;
  };
  ProgressWatch() { qApp->installEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::Show && watched->objectName() == "frmStartUp") {
      auto* w = static_cast<QWidget*>(watched);
      auto* bar = w->findChild<QProgressBar*>();
      auto* label = w->findChild<QLabel*>();
      if (bar && label && !watching_.contains(bar)) {
        watching_ << bar;
        connect(bar, &QProgressBar::valueChanged, this,
                [this, bar, label](int v) { seen.push_back({v, bar->maximum(), label->text()}); });
      }
    }
    return false;
  }
  std::vector<Seen> seen;

 private:
  QList<QProgressBar*> watching_;
};

TEST(StartUpProgress, TheBarMovesWithEachLibraryLoaded) {
  TestSettings ts;
  ts.store().WriteBool(dortex::kSettingsKey, "AskToClose", false);
  dortex::app::SetMessageHook([](const dortex::app::MsgRequest&) { return true; });
  const std::string path = MakeDatabase(ts.dir() / "main.fdb");
  // A program folder with the four transports and two plug-ins.
  const std::string folder = ts.dir() / "bin";
  fs::create_directories(folder);
  for (const char* t : {"SerialLink.so", "Modem.so", "MoxaChannel.so", "Socket.so"})
    fs::create_symlink(fs::path(DORTEX_BIN_DIR) / t, fs::path(folder) / t);
  fs::copy_file(std::string(DORTEX_TEST_DIR) + "/modules/test_plugin_a.so", folder + "/A_Dev.so");
  fs::copy_file(std::string(DORTEX_TEST_DIR) + "/modules/test_plugin_c.so", folder + "/C_Dev.so");
  const int libraries = 6;

  ProgressWatch watch;
  {
    dortex::app::TFormDevices w(Connect(path));
    w.ModuleFolder = folder;
    w.show();
    for (int i = 0; i < 200 && !w.FirstShowDone(); ++i) QApplication::processEvents();
    ASSERT_TRUE(w.FirstShowDone());
    EXPECT_EQ(w.Loader()->PluginTable().size(), 2u);
    w.close();
  }
  dortex::app::SetMessageHook(nullptr);

  // While the libraries load the bar steps forward once for each of them,
  // and is not full before the device list is read.
  std::vector<int> loading;
  for (const auto& s : watch.seen)
    if (s.text == "Загрузка библиотек приборов...") {
      loading.push_back(s.value);
      EXPECT_LT(s.value, s.maximum) << "full before the device list";
    }
  ASSERT_GE(loading.size(), static_cast<size_t>(libraries)) << "the bar stood still while the libraries loaded";
  for (size_t i = 1; i < loading.size(); ++i) EXPECT_GT(loading[i], loading[i - 1]);
  // Every library through: one step is left for the device list.
  EXPECT_EQ(loading.back(), watch.seen.back().maximum - 1);
}

}  // namespace
