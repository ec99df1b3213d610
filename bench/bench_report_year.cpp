// A VKT-7 report of a year (365 days, 8,760 hours) laid out from the open
// data window: the standard report with its daily and hourly pages (the
// hours are the detail of the days, so the hour query follows every day),
// against the client library used directly: the raw selects of the same
// day and hour rows, each statement prepared once before the timing.
// The window is shown with its grids on the data, as the operator has it.
// Prints both times, their ratio and its aim.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>

#include <chrono>
#include <cstdio>
#include <memory>

#include "QtTestApp.h"
#include "Doz7Days.h"
#include "RawClient.h"
#include "ScriptedDataWindow.h"
#include "app/db/MainSchema.h"
#include "devices/Doz7/Schema.h"
#include "devices/Doz7/window/Doz7Grafik.h"
#include "devices/Doz7/window/Doz7Window.h"
#include "platform/db/DbTestEnv.h"

namespace {

constexpr int kDays = 365;

class ReportWindow : public ScriptedDataWindow<Td_Doz7, TFormGrafik> {
 public:
  double prepareSeconds = 0;

 protected:
  void ShowReport(dortex::report::Report& r, bool, const std::string&) override {
    const auto t0 = std::chrono::steady_clock::now();
    reportText = r.Prepare().PlainText();
    prepareSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
};

struct Seeded {
  TestDatabase tdb;
  std::unique_ptr<TIBDatabase> db;
  int devId = 0, hdrId = 0;

  Seeded() {
    TestApp();
    db = tdb.Connect();
    dortex::app::CheckDatabaseSchema(*db);
    CheckDoz7Schema(*db);
    const Doz7Days seeded = SeedDoz7Days(*db, EncodeDate(2023, 1, 1), kDays);
    devId = seeded.devId;
    hdrId = seeded.hdrId;
  }
};

Seeded& Data() {
  static Seeded s;
  return s;
}

// The rows the report's daily and hourly pages print: every day, and every
// hour of each day, as the report walks them.
class RawYear {
 public:
  RawYear(TIBDatabase& db, int hdrId)
      : trn_(db.Handle(), true),
        day_(db.Handle(), trn_.Handle(), "select * from DOZ7_DAY where HDR_ID = ? order by CURDAY"),
        hour_(db.Handle(), trn_.Handle(), "select * from DOZ7_HOUR where HDR_ID = ? order by CURDAY, CURHOUR"),
        hdrId_(hdrId) {}
  int64_t Run() { return day_.FetchAll(trn_.Handle(), key_.Set(hdrId_)) + hour_.FetchAll(trn_.Handle(), key_.Set(hdrId_)); }

 private:
  rawclient::Transaction trn_;
  rawclient::Statement day_, hour_;
  rawclient::IntParam key_;
  int hdrId_;
};

void BM_ReportOfAYear(benchmark::State& state) {
  Seeded& s = Data();
  RawYear raw(*s.db, s.hdrId);
  auto w = std::make_unique<ReportWindow>();
  w->OpenDevice(s.db.get(), s.devId);
  w->resize(1024, 768);
  w->show();
  QApplication::processEvents();
  w->reportChoice = [](TFormCreateRep& m) {
    for (QCheckBox* c : {m.chkDay, m.chkHour, m.chkTC1}) c->setChecked(true);
    for (QCheckBox* c : {m.chkCur, m.chkErr, m.chkTC2}) c->setChecked(false);
  };
  w->actReportExecute();  // the first report also fills the engine's and the fonts' caches
  double report = 0, prepare = 0, rawTime = 0;
  int64_t rows = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    w->actReportExecute();
    auto t1 = std::chrono::steady_clock::now();
    rows = raw.Run();
    auto t2 = std::chrono::steady_clock::now();
    report += std::chrono::duration<double>(t1 - t0).count();
    prepare += w->prepareSeconds;
    rawTime += std::chrono::duration<double>(t2 - t1).count();
  }
  if (!w->reportError.empty() || w->reportText.empty()) {
    state.SkipWithError("the report did not run");
    return;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["report_s"] = report / n;
  state.counters["prepare_s"] = prepare / n;
  state.counters["raw_s"] = rawTime / n;
  state.counters["ratio"] = rawTime > 0 ? report / rawTime : 0;
  std::printf(
      "report of a year (%lld rows): %.3f s (of it laid out %.3f s), raw selects %.3f s, ratio %.1f (aim: at most "
      "4)\n",
      static_cast<long long>(rows), report / n, prepare / n, rawTime / n, rawTime > 0 ? report / rawTime : 0.0);
}
BENCHMARK(BM_ReportOfAYear)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
