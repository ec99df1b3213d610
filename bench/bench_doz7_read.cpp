// A whole VKT-7 read (command 17) through Doz7_Dev and the serial
// transport, with the simulated meter pacing its answers at 9600 baud over a
// pseudo-terminal. Reports the read's time against the line time the
// simulator paced (LineTime.h); the target is 1.05 or less.

#include <benchmark/benchmark.h>

#include <cstdio>

#include "ReadBench.h"
#include "Vkt7Simulator.h"

namespace {

constexpr int kBaud = 9600;

void BM_Doz7Read(benchmark::State& state) {
  LoadedPlugin plugin("Doz7_Dev");
  if (!plugin.Loaded()) {
    state.SkipWithError("Doz7_Dev.so not found");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    vkt7sim::Simulator sim;
    TimedRead r = TimeRead(plugin, vkt7sim::AnswerFunction(sim, kBaud), kBaud);
    ReportRead(state, "VKT-7", r.seconds, r.ok, BudgetOf(r));
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Doz7Read)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
