// A whole VKT-7 read (command 17) through Doz7_Dev and the serial
// transport, with the simulated meter pacing its answers at 9600 baud over a
// pseudo-terminal. Reports the read's time against the time its bytes need
// on the wire: ratio = total time / (bytes on the wire x 10 / 9600 +
// simulator turnaround); the target is 1.05 or less.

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
    const double seconds = r.seconds;
    double wire = static_cast<double>(sim.bytesIn() + sim.bytesOut()) * 10.0 / kBaud;
    state.counters["ok"] = r.ok ? 1 : 0;
    state.counters["wire_bytes"] = static_cast<double>(sim.bytesIn() + sim.bytesOut());
    state.counters["wire_s"] = wire;
    state.counters["total_s"] = seconds;
    state.counters["ratio"] = seconds / wire;
    // The pseudo-terminal paces only the meter's answers; the requests go at once.
    state.counters["ratio_answers"] = seconds / (static_cast<double>(sim.bytesOut()) * 10.0 / kBaud);
    std::printf("VKT-7 read: %.3f s, wire %.3f s (%lld bytes), ratio %.3f\n", seconds, wire,
                static_cast<long long>(sim.bytesIn() + sim.bytesOut()), seconds / wire);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Doz7Read)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
