// The main window's first show loads the transports and plug-ins and the
// device list in the window itself: no other window appears meanwhile.

#include <gtest/gtest.h>

#include <QApplication>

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

// The windows other than the main one that are shown.
class ShownWindows : public QObject {
 public:
  explicit ShownWindows(QWidget* main) : main_(main) { qApp->installEventFilter(this); }
  ~ShownWindows() override { qApp->removeEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::Show && watched->isWidgetType()) {
      auto* w = static_cast<QWidget*>(watched);
      if (w->isWindow() && w != main_) names.push_back(w->objectName().toStdString() + "|" + w->windowTitle().toStdString());
    }
    return false;
  }
  std::vector<std::string> names;

 private:
  QWidget* main_;
};

TEST(FirstShow, LoadsTheLibrariesWithoutAWindowOfItsOwn) {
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

  {
    dortex::app::TFormDevices w(Connect(path));
    w.ModuleFolder = folder;
    ShownWindows shown(&w);
    w.show();
    for (int i = 0; i < 2000 && !w.FirstShowDone(); ++i) QApplication::processEvents();
    ASSERT_TRUE(w.FirstShowDone());
    EXPECT_EQ(w.Loader()->PluginTable().size(), 2u);
    EXPECT_EQ(w.windowTitle(), "Дортекс - Тестовая база");
    EXPECT_EQ(shown.names, std::vector<std::string>{});
    w.close();
  }
  dortex::app::SetMessageHook(nullptr);
}

}  // namespace
