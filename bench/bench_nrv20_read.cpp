// A whole Nrv20 read (command 17) through Nrv20_Dev and the serial
// transport, the simulated meter answering at 115200 baud over a
// pseudo-terminal after a fixed turnaround. Reports the read's time against
// what its bytes and the meter's turnarounds need: ratio = total time /
// (bytes on the wire x 10 / 115200 + turnaround x requests); the target is
// 1.05 or less.

#include <benchmark/benchmark.h>

#include <cstdio>

#include "Nrv20Memory.h"
#include "ReadBench.h"

namespace {

constexpr int kBaud = 115200;
constexpr int kTurnaroundMs = 5;

void BM_Nrv20Read(benchmark::State& state) {
  LoadedPlugin plugin("Nrv20_Dev");
  if (!plugin.Loaded()) {
    state.SkipWithError("Nrv20_Dev.so not found");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    // The read addresses meter 0.
    nrvsim::Simulator sim(nrvsim::Nrv20Table(), nrvsim::SampleNrv20Memory(), 0);
    state.ResumeTiming();
    const TimedRead r = TimeRead(plugin, nrvsim::AnswerFunction(sim, kBaud, kTurnaroundMs), kBaud);

    state.PauseTiming();
    const double bytes = static_cast<double>(sim.bytesIn() + sim.bytesOut());
    const double budget = bytes * 10.0 / kBaud + sim.requests() * kTurnaroundMs / 1000.0;
    state.counters["ok"] = r.ok ? 1 : 0;
    state.counters["wire_bytes"] = bytes;
    state.counters["total_s"] = r.seconds;
    state.counters["ratio"] = r.seconds / budget;
    std::printf("Nrv20 read: %.3f s, wire and turnaround %.3f s (%.0f bytes, %d requests), ratio %.3f\n", r.seconds,
                budget, bytes, sim.requests(), r.seconds / budget);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Nrv20Read)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
