// A whole Nrv13 read (command 17) of 13 days and 240 hours through Nrv13_Dev
// and the serial transport, the simulated meter pacing its answers at 4800
// baud over a pseudo-terminal, natively and without a wake-up. Reports the
// read's time against the line time the simulator paced (LineTime.h); the
// target is 1.05 or less.

#include <benchmark/benchmark.h>

#include "Nrv13Memory.h"
#include "Nrv1Simulator.h"
#include "ReadBench.h"

namespace {

void BM_Nrv13Read(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    nrv1sim::Simulator sim(nrv1sim::Nrv13Memory(13, 240));
    BenchPacedRead(state, "Nrv13_Dev", "Nrv13", sim, nrv1sim::AnswerFunction, 4800, 2, "NRV3_DAY", "NRV3_HOUR");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Nrv13Read)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
