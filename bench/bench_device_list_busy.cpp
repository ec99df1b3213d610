// The main window's device list refreshed as the scheduler does after each
// stored read, on a large register while the program is busy: 8,000 and
// 16,000 devices, 100 reads writing at the same time (each on its own
// connection: the read's archive date and a journal row, committed), and,
// in a second pass, CPU hogs of twice the cores beside it. The events of the
// window's thread are timed while the refreshes go on. Goal: no event of the
// window's thread over 100 ms.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TestEnv.h"
#include "app/db/MainSchema.h"
#include "app/main/FormDevices.h"
#include "app/main/MainTestDb.h"
#include "app/main/Messages.h"
#include "DeviceListBench.h"

using namespace dortex;
using namespace dortex::app;

namespace {

constexpr double kGoalMs = 100;
constexpr int kReads = 100;
constexpr int kRefreshes = 20;

// The reads: each stores its device's archive date and a journal row, over
// and over, until told to stop.
struct Reads {
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  Reads(const std::string& path, int devices) {
    for (int r = 0; r < kReads; ++r)
      threads.emplace_back([this, path, devices, r] {
        auto db = maintest::Connect(path);
        for (int k = 0; !stop; ++k) {
          const int dev = 1 + (r * 97 + k * 31) % devices;
          try {
            maintest::Exec(*db, "update DEVICES set DEV_DATEREAD = current_timestamp where DEV_ID = :D", {{"D", dev}});
            maintest::Exec(*db, "insert into LOG (LOG_DATE, LOG_EVENT, DEV_ID) values (current_timestamp, :E, :D)",
                           {{"E", "Считан архив"}, {"D", dev}});
          } catch (const std::exception&) {
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
      });
  }
  ~Reads() {
    stop = true;
    for (auto& t : threads) t.join();
  }
};

struct Hogs {
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  explicit Hogs(int n) {
    for (int i = 0; i < n; ++i)
      threads.emplace_back([this] {
        volatile unsigned x = 0;
        while (!stop) x = x * 1664525u + 1013904223u;
      });
  }
  ~Hogs() {
    stop = true;
    for (auto& t : threads) t.join();
  }
};

// Refreshes from a timer of the window's thread, as the scheduler's
// messages come: kRefreshes of them, and the time their rows take to come
// in. The events of
// the window's thread are timed by a heartbeat: the gap between two of its
// beats is the event that ran between them. The longest gap and the median
// of the gaps around the refreshes are given.
std::pair<double, double> TimeRefreshEvents(TFormDevices& w) {
  std::vector<double> gaps;
  int asked = 0;
  QTimer tick, beat;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    w.RefreshDevices();
    // The last refresh's rows come in well within the two seconds after it.
    if (++asked == kRefreshes) {
      tick.stop();
      QTimer::singleShot(2000, [] { QCoreApplication::exit(0); });
    }
  });
  QElapsedTimer since;
  since.start();
  QObject::connect(&beat, &QTimer::timeout, [&] { gaps.push_back(since.restart() / 1.0); });
  beat.start(1);
  tick.start(100);
  QApplication::exec();
  beat.stop();
  std::sort(gaps.begin(), gaps.end());
  return {gaps.back(), gaps[gaps.size() / 2]};
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  TestSettings settings;
  devicelistbench::QuietWindow(settings);
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  double worst = 0;
  for (int devices : {8000, 16000}) {
    const std::string path = devicelistbench::MakeList(settings.dir() / ("busy" + std::to_string(devices) + ".fdb"), devices);
    auto w = devicelistbench::OpenOnMeters(path);
    {
      Reads reads(path, devices);
      const auto quiet = TimeRefreshEvents(*w);
      std::printf("  %5d devices, %d reads: longest event %7.1f ms (median %6.1f)\n", devices, kReads, quiet.first,
                  quiet.second);
      std::fflush(stdout);
      Hogs hogs(2 * cores);
      const auto busy = TimeRefreshEvents(*w);
      std::printf("  %5d devices, %d reads, %d CPU hogs: longest event %7.1f ms (median %6.1f)\n", devices, kReads,
                  2 * cores, busy.first, busy.second);
      std::fflush(stdout);
      worst = std::max({worst, quiet.first, busy.first});
    }
    w->close();
    w.reset();
    QApplication::processEvents();
  }
  std::printf("longest event of the window's thread: %.1f ms (goal <= %.0f ms)\n", worst, kGoalMs);
  return 0;
}
