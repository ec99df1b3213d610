// Opening the VKT-7 data window over ten years of a device's records:
// SyncroFunc 1129 (whole period, grids filled) against a raw indexed select
// of the same rows fetched to their end. Prints both times and their ratio
// (the aim is at most 1.5).

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <QApplication>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <memory>

#include "QtTestApp.h"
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
    TIBTransaction trn(*db);
    TIBSQL q(trn);
    q.SetSQL("select MODEL_ID, TYPE_ID from DEVMODELS where DLL_ID = 15");
    q.ExecQuery();
    const int model = q.Field(0).AsInteger(), type = q.Field(1).AsInteger();
    q.Close();
    q.SetSQL("insert into DEVICES (DEV_NUM, TYPE_ID, MODEL_ID, DEV_BUSY) values (4321, :T, :M, 0) returning DEV_ID");
    q.ParamByName("T") = type;
    q.ParamByName("M") = model;
    q.ExecQuery();
    devId = q.Field(0).AsInteger();
    q.Close();
    q.SetSQL("insert into NRV_HDR (DEV_ID) values (:D) returning HDR_ID");
    q.ParamByName("D") = devId;
    q.ExecQuery();
    hdrId = q.Field(0).AsInteger();
    q.Close();
    const TDateTime start = EncodeDate(2015, 1, 1);
    q.SetSQL("insert into DOZ7_CUR (HDR_ID, CURDATE, QDIM, C1_SHM, C2_SHM, C1_QO) values (:H, :D, 1, 0, 0, 1)");
    q.ParamByName("H") = hdrId;
    q.ParamByName("D") = DbValue::Timestamp(start + 3650);
    q.ExecQuery();
    const char* day =
        "insert into DOZ7_DAY (HDR_ID, CURDAY, C1_QO, C1_QGVS, C1_T1, C1_T2, C1_M1, C1_V1, C1_P1, C1_BHP, C1_NS_T) "
        "values (:H, :D, :Q, :Q, 70, 50, 2, 3, 0.5, 24, 0) returning DAY_ID";
    const char* hour =
        "insert into DOZ7_HOUR (HDR_ID, DAY_ID, CURDAY, CURHOUR, C1_QO, C1_T1, C1_T2, C1_M1, C1_V1, C1_P1) "
        "values (:H, :DI, :D, :HR, 0.05, 70, 50, 0.1, 0.1, 0.5)";
    TIBSQL h(trn);
    for (int d = 0; d < 3650; ++d) {
      q.SetSQL(day);
      q.ParamByName("H") = hdrId;
      q.ParamByName("D") = DbValue::Timestamp(start + d);
      q.ParamByName("Q") = 1.0 + d % 7;
      q.ExecQuery();
      const int dayId = q.Field(0).AsInteger();
      q.Close();
      if (d == 0) firstDayId = dayId;
      for (int hr = 1; hr <= 24; ++hr) {
        h.SetSQL(hour);
        h.ParamByName("H") = hdrId;
        h.ParamByName("DI") = dayId;
        h.ParamByName("D") = DbValue::Timestamp(start + d);
        h.ParamByName("HR") = hr;
        h.ExecQuery();
      }
    }
    trn.Commit();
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

// The rows the window shows: current values, every day, the first day's hours.
int64_t RawSelect(TIBDatabase& db, int hdrId, int dayId) {
  TIBTransaction trn(db, {"read", "read_committed", "rec_version"});
  TIBSQL q(trn);
  int64_t rows = 0;
  const std::pair<const char*, int> selects[] = {
      {"select * from DOZ7_CUR where HDR_ID = :K order by CURDATE", hdrId},
      {"select * from DOZ7_DAY where HDR_ID = :K order by CURDAY", hdrId},
      {"select * from DOZ7_HOUR where DAY_ID = :K order by CURHOUR", dayId},
  };
  for (auto& [sql, key] : selects) {
    q.SetSQL(sql);
    q.ParamByName("K") = key;
    for (q.ExecQuery(); !q.Eof(); q.Next()) ++rows;
    q.Close();
  }
  trn.Commit();
  return rows;
}

void BM_OpenDataWindow(benchmark::State& state) {
  Seeded& s = Data();
  if (!s.sync) {
    state.SkipWithError("Doz7_Dev.so not loaded");
    return;
  }
  double window = 0, raw = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    s.sync(s.devId, kSyncOpenDataWindow, nullptr);
    QApplication::processEvents();
    auto t1 = std::chrono::steady_clock::now();
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName().startsWith("Doz7_")) w->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto t2 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(RawSelect(*s.db, s.hdrId, s.firstDayId));
    auto t3 = std::chrono::steady_clock::now();
    window += Seconds(t1 - t0);
    raw += Seconds(t3 - t2);
  }
  state.counters["window_s"] = window / state.iterations();
  state.counters["raw_s"] = raw / state.iterations();
  state.counters["ratio"] = raw > 0 ? window / raw : 0;
  std::printf("open window %.3f s, raw select %.3f s, ratio %.2f (aim <= 1.5)\n", window / state.iterations(),
              raw / state.iterations(), raw > 0 ? window / raw : 0.0);
}
BENCHMARK(BM_OpenDataWindow)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
