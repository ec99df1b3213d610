#pragma once

// The main window's device list of the benchmarks: a main database with the
// given number of VKT-7 devices, each with a connection of the scheduler
// whose address comes in another order than the devices'.

#include <QApplication>

#include <memory>
#include <string>

#include "TestEnv.h"
#include "app/main/FormDevices.h"
#include "app/main/MainTestDb.h"
#include "app/main/Messages.h"

namespace devicelistbench {

// The window closes without its question, and loads no libraries here: the
// notices of the missing ones are answered at once.
inline void QuietWindow(TestSettings& settings) {
  settings.store().WriteBool(dortex::kSettingsKey, "AskToClose", false);
  dortex::app::SetMessageHook([](const dortex::app::MsgRequest&) { return true; });
}

// The main window on the database, shown on its tab of heat meters.
inline std::unique_ptr<dortex::app::TFormDevices> OpenOnMeters(const std::string& path) {
  auto w = std::make_unique<dortex::app::TFormDevices>(maintest::Connect(path));
  w->show();
  QApplication::processEvents();
  for (int i = 0; i < w->tsTypes->count(); ++i)
    if (w->tsTypes->tabText(i) == "Тепловычислители") w->tsTypes->setCurrentIndex(i);
  QApplication::processEvents();
  return w;
}

inline std::string MakeList(const std::string& path, int devices) {
  maintest::MakeDatabase(path, false);
  auto db = maintest::Connect(path);
  TIBTransaction trn(*db);
  TIBSQL q(trn);
  q.SetSQL("select MODEL_ID, TYPE_ID from DEVMODELS where MODEL_NAME = 'ВКТ-7'");
  q.ExecQuery();
  const int32_t model = q.Field(0).AsInteger(), type = q.Field(1).AsInteger();
  q.Close();
  for (int i = 1; i <= devices; ++i) {
    q.SetSQL("insert into DEVICES (DEV_ID, TYPE_ID, MODEL_ID, DEV_NUM, PTR_ID, PST_ID) values (:I, :T, :M, :N, 0, 0)");
    q.SetParams({{"I", i}, {"T", type}, {"M", model}, {"N", 10000000 + i}});
    q.ExecQuery();
    q.SetSQL("insert into CONNECTIONS (ID, DEV_ID, STATE) values (:I, :I, 9)");
    q.SetParams({{"I", i}});
    q.ExecQuery();
    // Addresses in another order than the devices'.
    const int k = (i * 7919) % devices;
    q.SetSQL("insert into CONNECTPARAMS (ID, CON_ID, METHOD, DEVICE, NUMBER) values (:I, :I, 'ЦЯС-485.02', "
             "'ВКТ-7', :N)");
    q.SetParams({{"I", i}, {"N", "10." + std::to_string(k / 250) + "." + std::to_string(k % 250) + ".1"}});
    q.ExecQuery();
  }
  trn.Commit();
  return path;
}

}  // namespace devicelistbench
