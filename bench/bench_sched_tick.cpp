// One tick of the scheduler over an embedded database with 100 and 1,000
// connections on a fake clock: none due, and all falling due. Prints the
// time per connection at 1,000 divided by that at 100 (the tick should
// grow with the table, not faster: 1.5 at most) and the longest tick, the
// longest the window's thread is held (100 ms at most). Then 100
// connections fall due with the read limit at 100 and the VKT-7 plug-in
// loaded: how many of them one tick starts (all of them). Their links are
// loopback addresses where nothing listens.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>

#include "TestEnv.h"
#include "app/sched/SchedTestHost.h"
#include "app/db/MainSchema.h"
#include "app/loader/ModuleLoader.h"
#include "app/main/MainTestDb.h"
#include "app/sched/SchedEngine.h"

using namespace dortex;
using namespace dortex::app;

namespace {


struct Table {
  explicit Table(int n) {
    path = settings.dir() / "bench.fdb";
    TIBDatabase::CreateDatabase(path);
    db = maintest::Connect(path);
    CheckDatabaseSchema(*db);
    TIBTransaction trn(*db);
    TIBSQL q(trn);
    for (int i = 1; i <= n; ++i) {
      q.SetSQL("insert into CONNECTIONS (ID, DEV_ID, STATE) values (:I, 0, 1)");
      q.SetParams({{"I", i}});
      q.ExecQuery();
      q.SetSQL(
          "insert into CONNECTPARAMS (ID, CON_ID, METHOD, DEVICE, ADAPTER, NUMBER, PORTIX, BAUDRATE, ATTEMPTSOFREAD, "
          "EVERYDAY, ALLTIMES, EVERYHOUR, EVERYWEEK, DISABLECONNECTION) values (:I, :I, 'ЦЯС-485.02', 'ВКТ-7', "
          "'Прямое подключение', :N, 4001, 9600, 3, 1, 0, 0, 0, 0)");
      q.SetParams({{"I", i}, {"N", "127.1." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250)}});
      q.ExecQuery();
      q.SetSQL("insert into TIMES (PARAM_ID, TIMETOREAD) values (:I, :T)");
      q.SetParams({{"I", i}, {"T", DbValue::Timestamp(EncodeDateTime(1899, 12, 30, 9, 0, 0))}});
      q.ExecQuery();
    }
    trn.Commit();
    host.db = db.get();
  }
  TestSettings settings;
  std::string path;
  std::unique_ptr<TIBDatabase> db;
  schedtest::Host host;
  MessageQueue queue;
};

std::map<std::string, double> g_perConnection;  // ns per connection by case
double g_longestTickMs = 0;                       // all due, 1,000 connections
int g_startedInOneTick = -1;                      // of 100 due, limit 100

void Tick(benchmark::State& state, bool due) {
  const int n = static_cast<int>(state.range(0));
  Table t(n);
  TDateTime now = EncodeDateTime(2026, 12, 14, due ? 10 : 8, 0, 0);
  SchedOptions o;
  o.clock = [&] { return now; };
  o.maxReads = [] { return 5; };
  SchedEngine engine(t.host, *t.db, &t.queue, o);
  for (auto _ : state) {
    if (due) {
      state.PauseTiming();
      engine.FlushStates();
      maintest::Exec(*t.db, "update CONNECTIONS set STATE = 1");
      state.ResumeTiming();
    }
    const auto start = std::chrono::steady_clock::now();
    engine.Tick();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (due && n == 1000) g_longestTickMs = std::max(g_longestTickMs, ms);
  }
  state.counters["us_per_connection"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}

void NoneDue(benchmark::State& s) { Tick(s, false); }
void AllDue(benchmark::State& s) { Tick(s, true); }
BENCHMARK(NoneDue)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(AllDue)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// 100 due connections, the read limit at 100: one tick starts them all.
void StartAll(benchmark::State& state) {
  Table t(100);
  const std::string bin = t.settings.dir() / "bin";
  schedtest::MakeProgramFolder(bin, {"SerialLink.so", "Modem.so", "MoxaChannel.so", "Socket.so", "Doz7_Dev.so"});
  ModuleLoader loader(bin, nullptr);
  loader.LoadModules(t.db.get());
  t.host.loader = &loader;
  TDateTime now = EncodeDateTime(2026, 12, 14, 10, 0, 0);
  SchedOptions o;
  o.clock = [&] { return now; };
  o.maxReads = [] { return 100; };
  {
    SchedEngine engine(t.host, *t.db, &t.queue, o);
    engine.SetRunning(true);
    for (auto _ : state) {
      engine.Tick();
      g_startedInOneTick = static_cast<int>(engine.RunningCount());
    }
    engine.EndAll();
  }
  loader.UnloadModules();
  state.counters["started"] = g_startedInOneTick;
}
BENCHMARK(StartAll)->Iterations(1)->Unit(benchmark::kMillisecond);

class Reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      const std::string name = r.benchmark_name();
      const auto slash = name.find('/');
      if (slash == std::string::npos || !std::isdigit(static_cast<unsigned char>(name[slash + 1]))) continue;
      const int n = std::stoi(name.substr(slash + 1));
      g_perConnection[name] = r.GetAdjustedRealTime() / n;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* c : {"NoneDue", "AllDue"}) {
    const std::string small = std::string(c) + "/100", large = std::string(c) + "/1000";
    if (g_perConnection.count(small) && g_perConnection.count(large))
      std::printf("%s: time per connection at 1000 / at 100 = %.2f (target <= 1.5)\n", c,
                  g_perConnection[large] / g_perConnection[small]);
  }
  std::printf("longest tick, 1000 connections all due: %.1f ms (goal <= 100 ms)\n", g_longestTickMs);
  if (g_startedInOneTick >= 0)
    std::printf("100 due, read limit 100: %d started in one tick (goal 100)\n", g_startedInOneTick);
  benchmark::Shutdown();
  return 0;
}
