// The main window's first show loads the libraries of its program folder:
// the modem transport lists its modems, and the registered modems no longer
// present are marked and reported.

#include <gtest/gtest.h>

#include <QApplication>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "MainTestDb.h"
#include "TestEnv.h"
#include "app/main/FormDevices.h"
#include "app/main/Messages.h"
#include "app_test_main.h"
#include "runtime/events/OperatorPrompt.h"
#include "runtime/settings/SettingsStore.h"

namespace fs = std::filesystem;
using namespace maintest;

namespace {

std::vector<dortex::BoxRequest> g_boxes;
std::vector<dortex::app::MsgRequest> g_messages;

struct Case {
  const char* name;
  bool lockTheModem;  // another workstation holds the modem's row: the check fails
  // What the operator sees: boxes without owner (topmost) and the window's own.
  std::vector<std::string> boxes, messages;
  size_t plugins;   // plug-ins loaded
  int installed;    // INSTALLED of the vanished modem afterwards
};

TEST(ModuleLoading, AVanishedModemIsMarkedAndAnErrorOfTheCheckEndsTheLoading) {
  const Case cases[] = {
      // The warning is a top-most box without owner; the plug-ins load.
      {"vanished modem", false, {"Предупреждение|Некоторые модемы были удалены из системы, проверьте настройки"}, {},
       1, 0},
      // The database error passes to the loading: it is shown and no plug-in
      // is loaded after it.
      {"check fails", true, {}, {"Ошибка|lock conflict"}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestSettings ts;
    ts.store().WriteBool(dortex::kSettingsKey, "AskToClose", false);
    g_boxes.clear();
    g_messages.clear();
    dortex::SetBoxHandler([](const dortex::BoxRequest& r) {
      g_boxes.push_back(r);
      return dortex::BoxAnswer::Ok;
    });
    dortex::app::SetMessageHook([](const dortex::app::MsgRequest& r) {
      g_messages.push_back(r);
      return true;
    });
    const std::string path = MakeDatabase(ts.dir() / "main.fdb");
    {
      auto setup = Connect(path);
      Exec(*setup, "insert into MODEMS (INSTALLED, NAME) values (1, 'Старый модем')");
      Exec(*setup, "insert into MODEMS (INSTALLED, NAME) values (1, 'Тестовый модем')");
    }
    const std::string folder = ts.dir() / "bin";
    fs::create_directories(folder);
    // The modem transport that lists "Тестовый модем" only.
    fs::copy_file(std::string(DORTEX_TEST_DIR) + "/modules/FakeLink.so", folder + "/Modem.so");
    fs::copy_file(std::string(DORTEX_TEST_DIR) + "/modules/test_plugin_a.so", folder + "/A_Dev.so");

    auto other = Connect(path);
    TIBTransaction held(*other, {"read_committed", "rec_version", "nowait"});
    if (c.lockTheModem) {
      TIBSQL q(held);
      q.SetSQL("update MODEMS set INSTALLED = 1 where NAME = 'Старый модем'");
      q.ExecQuery();
    }
    {
      dortex::app::TFormDevices w(Connect(path));
      w.ModuleFolder = folder;
      w.show();
      for (int i = 0; i < 2000 && !w.FirstShowDone(); ++i) QApplication::processEvents();
      ASSERT_TRUE(w.FirstShowDone());
      EXPECT_EQ(w.Loader()->ModemNames, std::vector<std::string>{"Тестовый модем"});
      EXPECT_EQ(w.Loader()->PluginTable().size(), c.plugins);
      w.close();
    }
    if (held.InTransaction()) held.Rollback();
    dortex::SetBoxHandler(nullptr);
    dortex::app::SetMessageHook(nullptr);

    std::vector<std::string> boxes, messages;
    for (const auto& b : g_boxes) {
      EXPECT_TRUE(b.topmost);
      EXPECT_EQ(b.kind, dortex::BoxKind::Warning);
      boxes.push_back(b.caption + "|" + b.text);
    }
    for (const auto& m : g_messages) {
      if (m.kind == dortex::app::MsgKind::Plain) continue;  // the other transports are missing
      const std::string text = m.text.toStdString();
      // The server's words vary ("lock conflict", "update conflicts with
      // concurrent update"): the conflict is what is looked for.
      messages.push_back(m.caption.toStdString() + "|" +
                         (text.find("concurrent") != std::string::npos ? "lock conflict" : text));
    }
    EXPECT_EQ(boxes, c.boxes);
    EXPECT_EQ(messages, c.messages);
    auto check = Connect(path);
    EXPECT_EQ(Scalar(*check, "select INSTALLED from MODEMS where NAME = 'Старый модем'").AsInteger(), c.installed);
    EXPECT_EQ(Scalar(*check, "select INSTALLED from MODEMS where NAME = 'Тестовый модем'").AsInteger(), 1);
  }
}

}  // namespace
