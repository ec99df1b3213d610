// A whole Nrv3 read (command 17) of 60 days and 240 hours, native mode,
// through Nrv3_Dev and the serial transport, the simulated НРВ-Н3 pacing its
// answers at 4800 baud over a pseudo-terminal, no wake-up. Reports the read's
// time against the line time the simulator paced (LineTime.h); the target is
// 1.05 or less. The native exchange prescribes no waits of its own.

#include <benchmark/benchmark.h>

#include "Nrv1Simulator.h"
#include "Nrv3Memory.h"
#include "ReadBench.h"

namespace {

void BM_Nrv3Read(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    nrv1sim::Memory m = nrv1sim::Nrv3Memory(9, 60, 240);
    m.archiveStart = {0, 0, 1, 1, 24};
    nrv1sim::Simulator sim(m);
    BenchPacedRead(state, "Nrv3_Dev", "Nrv3", sim, nrv1sim::AnswerFunction, 4800, 2, "NRV3_DAY", "NRV3_HOUR");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Nrv3Read)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
