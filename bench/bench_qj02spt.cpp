// An SPT-943 with 365 days and 48 months of records read by Qj02spt_Dev
// behind the simulated ЯЖ-02 adapter, reached through the relay server on
// loopback TCP, every answer of the adapter delayed by 100 ms as over a
// mobile link. The read's time is set against the time its requests need
// when the sequential ones wait one delay each and the archive ones share
// the delay eight at a time: total ÷ ((identification requests + archive
// requests ÷ 8) × 100 ms); the target is 1.2 or less.

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>

#include "LoadedPlugin.h"
#include "PluginDb.h"
#include "SptBehindAdapter.h"
#include "devices/SptProto/SptArchive.h"
#include "runtime/DateTime.h"

namespace {

constexpr int kDelayMs = 100;

// 365 days back from the meter's clock (10.03.2012) and 48 months, no hours.
sptsim::Memory YearOfRecords() {
  sptsim::Memory m = sptsim::SampleMemory(kSpt943Model, 1, 48);
  const sptsim::Record day = m.days.begin()->second;
  m.hours.clear();
  m.days.clear();
  const TDateTime clock = EncodeDate(2012, 3, 10);
  for (int d = 0; d < 365; ++d) {
    const DateParts p = DecodeDateTime(clock - d);
    m.days[{static_cast<uint8_t>(p.year - 1900), static_cast<uint8_t>(p.month), static_cast<uint8_t>(p.day), 0}] = day;
  }
  return m;
}

void BM_Qj02sptRead(benchmark::State& state) {
  ::signal(SIGPIPE, SIG_IGN);  // late answers after the session closed
  ::setenv("DORTEX_SPT_PAUSE_PERCENT", "0", 1);
  for (auto _ : state) {
    state.PauseTiming();
    PluginDb pdb;
    LoadedPlugin module("Qj02spt_Dev");
    if (!module.Loaded() || !pdb.Init(module)) {
      state.SkipWithError("Qj02spt_Dev.so not loaded");
      return;
    }
    sptsim::Simulator meter(YearOfRecords());
    qj02sim::Qj02Adapter adapter;
    adapter.SetPortMeter(qj02spttest::SptBehindAdapter(meter));
    qj02spttest::AdapterLink link(adapter, kDelayMs);
    MessageQueue window;
    stTransferParams p = link.Params(pdb.transferDb.get(), &window, 10000);
    TransferHandle t = module.initTransfer(&p);
    stFunctionParams read;
    read.CommandCode = kCmdReadArchives;
    read.Scheduled = 1;
    read.ReadDays = 1;
    read.ReadHours = 0;
    state.ResumeTiming();

    const auto start = std::chrono::steady_clock::now();
    const Finished f = RunCommand(module, window, t, read, std::chrono::seconds(600));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    state.PauseTiming();
    // Identification and current values: every meter request before the
    // first record request; the archive: the rest (selections included).
    const auto functions = meter.functionsSeen();
    size_t ident = 0;
    while (ident < functions.size() && functions[ident] != 0x59) ++ident;
    const size_t archive = functions.size() - ident;
    // The adapter's own speed and line commands wait their delay as well.
    const size_t uart = 2;
    const double base = (static_cast<double>(ident + uart) + archive / 8.0) * kDelayMs / 1000.0;
    state.counters["ok"] = f.code == kCmdReadArchives ? 1 : 0;
    state.counters["total_s"] = seconds;
    state.counters["ratio"] = seconds / base;
    std::printf("SPT-943 behind the adapter: %.2f s, %zu identification + %zu archive requests, base %.2f s, "
                "ratio %.3f%s\n",
                seconds, ident + uart, archive, base, seconds / base, f.code == kCmdReadArchives ? "" : " (failed)");
    module.deinitTransfer(t);
    module.deinit();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Qj02sptRead)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
