// A whole Nrv1 read (command 17) of 60 days and 240 hours through Nrv1_Dev
// and the serial transport, the simulated meter pacing its answers at 4800
// baud over a pseudo-terminal, no wake-up. Reports the read's time against
// the line time the simulator paced (LineTime.h); the target is 1.05 or less.

#include <benchmark/benchmark.h>

#include "Nrv1Simulator.h"
#include "ReadBench.h"

namespace {

void BM_Nrv1Read(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    nrv1sim::Simulator sim(nrv1sim::SampleMemory(60, 240));
    BenchPacedRead(state, "Nrv1_Dev", "Nrv1", sim, nrv1sim::AnswerFunction, 4800, 2, "NRV1_DAY", "NRV1_HOUR");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Nrv1Read)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
