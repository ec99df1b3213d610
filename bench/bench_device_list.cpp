// The main window's device list as the scheduler refreshes it after the
// reads it stored: TFormDevices::RefreshDevices on an embedded database with
// 500, 1,000, 2,000 and 4,000 devices, each with a connection of the
// scheduler, in the default order and sorted by "Номер тел-на (IP)". Each
// size is timed with the database's indexes and, for comparison, with the
// index of CONNECTIONS.DEV_ID dropped. Goal: no refresh over 100 ms, and the
// time growing with the rows shown.
#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "TestEnv.h"
#include "app/db/MainSchema.h"
#include "app/main/FormDevices.h"
#include "app/main/Messages.h"
#include "app/main/MainTestDb.h"
#include "DeviceListBench.h"

using namespace dortex;
using namespace dortex::app;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kGoalMs = 100;

// The longest and the median of a few refreshes.
std::pair<double, double> TimeRefresh(TFormDevices& w) {
  std::vector<double> ms;
  for (int k = 0; k < 5; ++k) {
    const auto start = Clock::now();
    w.RefreshDevices();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms.back(), ms[ms.size() / 2]};
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  TestSettings settings;
  devicelistbench::QuietWindow(settings);
  double worst = 0;
  for (bool indexed : {true, false}) {
    std::printf("%s\n", indexed ? "with the index of CONNECTIONS.DEV_ID:" : "without it (for comparison):");
    for (int devices : {500, 1000, 2000, 4000}) {
      const std::string path =
          devicelistbench::MakeList(settings.dir() / ("list" + std::to_string(devices) + (indexed ? "i" : "") + ".fdb"), devices);
      if (!indexed) maintest::Exec(*maintest::Connect(path), "drop index IDX_CONNECTIONS_DEV_ID");
      auto w = devicelistbench::OpenOnMeters(path);
      const int rows = w->Devices() ? w->Devices()->RecordCount() : 0;
      const auto byDefault = TimeRefresh(*w);
      w->SortBy({{"NUMBER", true}});
      const auto byNumber = TimeRefresh(*w);
      std::fflush(stdout);
      std::printf("  %5d devices (%5d rows shown): default order %8.1f ms (median %7.1f), by address %8.1f ms (median "
                  "%7.1f)\n",
                  devices, rows, byDefault.first, byDefault.second, byNumber.first, byNumber.second);
      if (indexed) worst = std::max({worst, byDefault.first, byNumber.first});
      w->close();
      w.reset();
      QApplication::processEvents();
    }
  }
  std::printf("longest refresh with the index: %.1f ms (goal <= %.0f ms)\n", worst, kGoalMs);
  return 0;
}
