// A whole Nrv1 read (command 17) of 60 days and 240 hours through Nrv1_Dev
// and the serial transport, the simulated meter pacing its answers at 4800
// baud over a pseudo-terminal, no wake-up. Reports the read's time against
// what the answers need on the wire: ratio = total time / (answer bytes x 10
// / 4800 + simulator turnaround); the target is 1.05 or less.

#include <benchmark/benchmark.h>

#include <cstdio>

#include "Nrv1Simulator.h"
#include "ReadBench.h"

namespace {

constexpr int kBaud = 4800;
constexpr int kTurnaroundMs = 2;

void BM_Nrv1Read(benchmark::State& state) {
  LoadedPlugin plugin("Nrv1_Dev");
  if (!plugin.Loaded()) {
    state.SkipWithError("Nrv1_Dev.so not found");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    nrv1sim::Simulator sim(nrv1sim::SampleMemory(60, 240));
    int days = 0, hours = 0;
    TimedRead r = TimeRead(plugin, nrv1sim::AnswerFunction(sim, kBaud, kTurnaroundMs), kBaud, [&](TIBDatabase& db) {
      days = QueryValue(db, "select count(*) from NRV1_DAY").AsInteger();
      hours = QueryValue(db, "select count(*) from NRV1_HOUR").AsInteger();
    });
    const double wire = static_cast<double>(sim.bytesOut()) * 10.0 / kBaud + sim.requests() * kTurnaroundMs / 1000.0;
    state.counters["ok"] = r.ok ? 1 : 0;
    state.counters["answer_bytes"] = static_cast<double>(sim.bytesOut());
    state.counters["wire_s"] = wire;
    state.counters["total_s"] = r.seconds;
    state.counters["ratio"] = r.seconds / wire;
    std::printf("Nrv1 read: %.3f s, answers %.3f s (%lld bytes, %d requests), ratio %.3f, days %d, hours %d\n",
                r.seconds, wire, static_cast<long long>(sim.bytesOut()), sim.requests(), r.seconds / wire, days, hours);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Nrv1Read)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
