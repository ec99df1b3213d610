// A whole SPT-943 read (command 17) through Spt_Dev and the serial
// transport, with the simulated meter pacing its answers at 9600 baud over a
// pseudo-terminal. Reports the read's time against the time the exchanges
// need on the line: per exchange the request's bytes x 10 / 9600 plus the
// larger of the pause after the request and the answer's bytes x 10 / 9600,
// plus the wake-up and the simulator's turnaround; the target is 1.05 or
// less.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>

#include "ReadBench.h"
#include "SptSimulator.h"
#include "devices/SptProto/SptProtocol.h"

namespace {

constexpr int kBaud = 9600;
constexpr int kTurnaroundMs = 5;

void BM_SptRead(benchmark::State& state) {
  LoadedPlugin plugin("Spt_Dev");
  if (!plugin.Loaded()) {
    state.SkipWithError("Spt_Dev.so not found");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    sptsim::Simulator sim(sptsim::SampleMemory(kSpt943Model));
    sim.SetBaud(kBaud);
    state.ResumeTiming();
    const TimedRead r = TimeRead(plugin, sptsim::AnswerFunction(sim, true, kTurnaroundMs), kBaud);

    state.PauseTiming();
    const double byte = 10.0 / kBaud, pause = spt::SptPauseMs(kBaud) / 1000.0;
    double line = 24 * (byte + 0.150) + 1.0;  // the wake-up
    const auto answers = sim.answerSizes();
    for (size_t n : answers) line += spt::kRequestSize * byte + std::max(pause, n * byte) + kTurnaroundMs / 1000.0;
    state.counters["ok"] = r.ok ? 1 : 0;
    state.counters["exchanges"] = static_cast<double>(answers.size());
    state.counters["line_s"] = line;
    state.counters["total_s"] = r.seconds;
    state.counters["ratio"] = r.seconds / line;
    std::printf("SPT-943 read: %.3f s, line %.3f s (%zu exchanges), ratio %.3f\n", r.seconds, line, answers.size(),
                r.seconds / line);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SptRead)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
