// A whole SPT-943 read (command 17) through Spt_Dev and the serial
// transport, with the simulated meter pacing its answers at 9600 baud over a
// pseudo-terminal. Reports the read's time against the line time the
// simulator paced plus what the protocol prescribes beyond it (LineTime.h):
// the wake-up, and after each request the pause the host must wait before
// reading, where it is longer than the meter's turnaround and answer; the
// target is 1.05 or less.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>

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
    LineBudget budget = BudgetOf(r);
    budget.prescribedSeconds = 24 * 0.150 + 1.0;  // the wake-up: 24 bytes 150 ms apart, then a second
    const auto answers = sim.answerSizes();
    for (size_t n : answers) {
      const double onLine = kTurnaroundMs / 1000.0 + static_cast<double>(n) * byte;
      if (pause > onLine) budget.prescribedSeconds += pause - onLine;
    }
    budget.prescribedWhat = "wake-up and the pauses after " + std::to_string(answers.size()) + " requests";
    ReportRead(state, "SPT-943", r.seconds, r.ok, budget);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SptRead)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
