// A whole Nrv20 read (command 17) through Nrv20_Dev and the serial
// transport, the simulated meter answering at 115200 baud over a
// pseudo-terminal after a fixed turnaround. Reports the read's time against
// the line time the simulator paced (LineTime.h); the target is 1.05 or
// less.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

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
    ReportRead(state, "Nrv20", r.seconds, r.ok, BudgetOf(r), std::to_string(sim.requests()) + " requests");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Nrv20Read)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
