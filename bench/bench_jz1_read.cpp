// A whole Jz1 read (command 17) of 60 days and 240 hours in byte mode through
// Jz1_Dev and the serial transport, the simulated ZA-R1 pacing its answers at
// 4800 baud over a pseudo-terminal, no wake-up. Reports the read's time
// against the line time the simulator paced (LineTime.h); the target is 1.05
// or less. The byte mode prescribes no waits of its own.

#include <benchmark/benchmark.h>

#include "JzSimulator.h"
#include "ReadBench.h"

namespace {

void BM_Jz1Read(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    jzsim::Simulator sim(jzsim::Jz1Memory(12345, 60, 240));
    BenchPacedRead(state, "Jz1_Dev", "Jz1", sim, jzsim::AnswerFunction, 4800, 2, "JZ1_DAY", "JZ1_HOUR");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Jz1Read)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
