// The VKT-7 data window over ten years of a device's records (3,650 days,
// 87,600 hours), against the client library used directly (statements
// prepared once, every column of every row fetched through an output
// descriptor):
// - opening it: SyncroFunc 1129 (whole period, grids filled) against the
//   raw selects of the rows it shows (current values, every day, the first
//   day's 24 hours), averaged over five openings after the process's first
//   window, which is timed apart;
// - a month of hours: the day grid's cursor stepped down through 30 days
//   with the keyboard, the hour grid following each day, against the raw
//   select of those 720 hour rows; each step's time is also split into the
//   key's handling and the drawing that follows it. (The hour grid always
//   lists the hours of the day chosen in the day grid: the window has no
//   control that lists a month of hours at once.)
// Prints each pair of times, their ratio and its aim.

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTableView>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "QtTestApp.h"
#include "Doz7Days.h"
#include "RawClient.h"
#include "app/db/MainSchema.h"
#include "platform/db/DbTestEnv.h"
#include "runtime/Plugin.h"

namespace {

struct Seeded {
  TestDatabase tdb;
  std::unique_ptr<TIBDatabase> db;
  int devId = 0, hdrId = 0, firstDayId = 0;
  void* module = nullptr;
  TSyncroFunc sync = nullptr;
  TDeInitUBP deinit = nullptr;

  Seeded() {
    TestApp();
    db = tdb.Connect();
    dortex::app::CheckDatabaseSchema(*db);
    module = ::dlopen(DORTEX_BIN_DIR "/Doz7_Dev.so", RTLD_NOW | RTLD_LOCAL);
    if (!module) return;
    auto init = reinterpret_cast<TInitUBP>(::dlsym(module, "InitUBP"));
    deinit = reinterpret_cast<TDeInitUBP>(::dlsym(module, "DeInitUBP"));
    sync = reinterpret_cast<TSyncroFunc>(::dlsym(module, "SyncroFunc"));
    init(db.get());  // creates the family's tables
    const Doz7Days seeded = SeedDoz7Days(*db, EncodeDate(2015, 1, 1), 3650);
    devId = seeded.devId;
    hdrId = seeded.hdrId;
    firstDayId = seeded.firstDayId;
  }
  ~Seeded() {
    if (deinit) deinit();
    if (module) ::dlclose(module);
  }
};

Seeded& Data() {
  static Seeded s;
  return s;
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The rows the window shows on opening: current values, every day, the
// first day's hours, each select prepared once before the timing.
class RawOpen {
 public:
  RawOpen(TIBDatabase& db, int hdrId, int dayId)
      : trn_(db.Handle(), true),
        cur_(db.Handle(), trn_.Handle(), "select * from DOZ7_CUR where HDR_ID = ? order by CURDATE"),
        day_(db.Handle(), trn_.Handle(), "select * from DOZ7_DAY where HDR_ID = ? order by CURDAY"),
        hour_(db.Handle(), trn_.Handle(), "select * from DOZ7_HOUR where DAY_ID = ? order by CURHOUR"),
        hdrId_(hdrId),
        dayId_(dayId) {}
  int64_t Run() {
    return cur_.FetchAll(trn_.Handle(), key_.Set(hdrId_)) + day_.FetchAll(trn_.Handle(), key_.Set(hdrId_)) +
           hour_.FetchAll(trn_.Handle(), key_.Set(dayId_));
  }

 private:
  rawclient::Transaction trn_;
  rawclient::Statement cur_, day_, hour_;
  rawclient::IntParam key_;
  int hdrId_, dayId_;
};

QWidget* OpenWindow(Seeded& s) {
  s.sync(s.devId, kSyncOpenDataWindow, nullptr);
  QApplication::processEvents();
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName().startsWith("Doz7_") && w->isVisible()) return w;
  return nullptr;
}

void CloseWindows() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName().startsWith("Doz7_")) w->close();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void Key(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QKeyEvent press(QEvent::KeyPress, key, mods);
  QApplication::sendEvent(w, &press);
  QKeyEvent release(QEvent::KeyRelease, key, mods);
  QApplication::sendEvent(w, &release);
}

void BM_OpenDataWindow(benchmark::State& state) {
  Seeded& s = Data();
  if (!s.sync) {
    state.SkipWithError("Doz7_Dev.so not loaded");
    return;
  }
  RawOpen rawOpen(*s.db, s.hdrId, s.firstDayId);
  // The process's first window is timed apart: it also makes the style's
  // and the fonts' first caches and prepares the window's statements,
  // which the raw side does before its timing.
  double cold = 0;
  uint64_t coldPrepares = 0;
  {
    const uint64_t p0 = PreparedStatements();
    auto t0 = std::chrono::steady_clock::now();
    QWidget* w = OpenWindow(s);
    cold = Seconds(std::chrono::steady_clock::now() - t0);
    coldPrepares = PreparedStatements() - p0;
    if (!w) {
      state.SkipWithError("the window did not open");
      return;
    }
    CloseWindows();
  }
  double window = 0, raw = 0;
  int64_t rows = 0;
  uint64_t prepares = 0;
  for (auto _ : state) {
    const uint64_t p0 = PreparedStatements();
    auto t0 = std::chrono::steady_clock::now();
    QWidget* w = OpenWindow(s);
    auto t1 = std::chrono::steady_clock::now();
    prepares = PreparedStatements() - p0;
    if (!w) {
      state.SkipWithError("the window did not open");
      return;
    }
    CloseWindows();
    auto t2 = std::chrono::steady_clock::now();
    rows = rawOpen.Run();
    auto t3 = std::chrono::steady_clock::now();
    window += Seconds(t1 - t0);
    raw += Seconds(t3 - t2);
  }
  state.counters["window_s"] = window / state.iterations();
  state.counters["raw_s"] = raw / state.iterations();
  state.counters["ratio"] = raw > 0 ? window / raw : 0;
  std::printf(
      "open window %.3f s, raw client select of its %lld rows %.3f s, ratio %.2f (aim <= 1.5); the last opening "
      "prepared %llu statements; the process's first window (apart) %.3f s, %llu statements prepared\n",
      window / state.iterations(), static_cast<long long>(rows), raw / state.iterations(), raw > 0 ? window / raw : 0.0,
      static_cast<unsigned long long>(prepares), cold, static_cast<unsigned long long>(coldPrepares));
}
BENCHMARK(BM_OpenDataWindow)->Iterations(5)->Unit(benchmark::kMillisecond);

constexpr int kMonthDays = 30;

// A month of hours: the day grid's cursor stepped down day by day from the
// first day, each day's hours shown by the hour grid.
void BM_MonthOfHours(benchmark::State& state) {
  Seeded& s = Data();
  if (!s.sync) {
    state.SkipWithError("Doz7_Dev.so not loaded");
    return;
  }
  std::vector<int32_t> dayIds;  // the header's days in day order
  {
    rawclient::Transaction trn(s.db->Handle(), true);
    rawclient::Statement q(s.db->Handle(), trn.Handle(), "select DAY_ID from DOZ7_DAY where HDR_ID = ? order by CURDAY");
    rawclient::IntParam key;
    q.Execute(trn.Handle(), key.Set(s.hdrId));
    while (q.Fetch()) {
      int32_t id;
      std::memcpy(&id, q.Out()->sqlvar[0].sqldata, 4);
      dayIds.push_back(id);
    }
    q.CloseCursor();
  }
  QWidget* w = OpenWindow(s);
  auto* days = w ? w->findChild<QTableView*>("dbgDay") : nullptr;
  auto* hours = w ? w->findChild<QTableView*>("dbgHour") : nullptr;
  if (!days || !hours || static_cast<int>(dayIds.size()) <= kMonthDays) {
    state.SkipWithError("no day and hour grids");
    return;
  }
  rawclient::Transaction trn(s.db->Handle(), true);
  rawclient::Statement hourSelect(s.db->Handle(), trn.Handle(),
                                  "select * from DOZ7_HOUR where DAY_ID = ? order by CURHOUR");
  rawclient::IntParam key;
  double window = 0, raw = 0;
  double stepping = 0, painting = 0;  // the key handled (select, rows, grids told); the events after it
  int64_t shown = 0, fetched = 0;
  uint64_t prepares = 0;
  for (auto _ : state) {
    Key(days, Qt::Key_Home, Qt::ControlModifier);
    QApplication::processEvents();
    const int first = days->currentIndex().row();
    if (first < 0 || first + kMonthDays >= static_cast<int>(dayIds.size())) {
      state.SkipWithError("the day grid has no current row");
      return;
    }
    shown = 0;
    const uint64_t p0 = PreparedStatements();
    auto t0 = std::chrono::steady_clock::now();
    for (int d = 0; d < kMonthDays; ++d) {
      auto a = std::chrono::steady_clock::now();
      Key(days, Qt::Key_Down);
      auto b = std::chrono::steady_clock::now();
      QApplication::processEvents();
      stepping += Seconds(b - a);
      painting += Seconds(std::chrono::steady_clock::now() - b);
      shown += hours->model()->rowCount();
    }
    auto t1 = std::chrono::steady_clock::now();
    prepares = PreparedStatements() - p0;
    fetched = 0;
    for (int d = 1; d <= kMonthDays; ++d)
      fetched += hourSelect.FetchAll(trn.Handle(), key.Set(dayIds[static_cast<size_t>(first + d)]));
    auto t2 = std::chrono::steady_clock::now();
    window += Seconds(t1 - t0);
    raw += Seconds(t2 - t1);
    if (days->currentIndex().row() != first + kMonthDays || shown != fetched) {
      state.SkipWithError("the hour grid did not follow the day grid");
      return;
    }
  }
  CloseWindows();
  state.counters["window_s"] = window / state.iterations();
  state.counters["raw_s"] = raw / state.iterations();
  state.counters["ratio"] = raw > 0 ? window / raw : 0;
  std::printf(
      "a month of hours (%d days stepped, %lld hour rows shown): window %.3f s, raw client select of the same rows "
      "%.3f s, ratio %.2f (aim <= 1.5); the window prepared %llu statements in the last month's steps\n",
      kMonthDays, static_cast<long long>(shown), window / state.iterations(), raw / state.iterations(),
      raw > 0 ? window / raw : 0.0, static_cast<unsigned long long>(prepares));
  const double steps = static_cast<double>(kMonthDays) * static_cast<double>(state.iterations());
  std::printf(
      "  per day step: %.3f ms with the key (the day's hours selected, their rows computed, both grids told), "
      "%.3f ms of events after it (drawing the grids); the raw select of a day's hours %.3f ms; ratio without the "
      "drawing %.2f\n",
      1e3 * stepping / steps, 1e3 * painting / steps, 1e3 * raw / steps, raw > 0 ? stepping / raw : 0.0);
}
BENCHMARK(BM_MonthOfHours)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
