// A whole Nrv12 read (command 17) of 60 days and 240 hours, native mode,
// through Nrv12_Dev and the serial transport, the simulated НРВ-Н12 pacing
// its answers at 4800 baud over a pseudo-terminal, no wake-up. Reports the
// read's time against the line time the simulator paced (LineTime.h); the
// target is 1.05 or less. The native exchange prescribes no waits of its own.

#include <benchmark/benchmark.h>

#include "Nrv12Memory.h"
#include "Nrv1Simulator.h"
#include "ReadBench.h"

namespace {

void BM_Nrv12Read(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    nrv1sim::Memory m = nrv1sim::Nrv12Memory(60, 240);
    m.archiveStart = {0, 0, 1, 1, 24};
    nrv1sim::Simulator sim(m);
    BenchPacedRead(state, "Nrv12_Dev", "Nrv12", sim, nrv1sim::AnswerFunction, 4800, 2, "NRV2_DAY", "NRV2_HOUR");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Nrv12Read)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
