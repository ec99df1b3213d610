#pragma once

// The denominator of every read benchmark: the line time the simulator
// really paced (its answer bytes at their baud rate, its turnaround before
// each answer, pauses inside answers; requests written to a
// pseudo-terminal or a socket are not paced) plus the pauses the protocol
// prescribes to the host beyond that line time, printed apart. A ratio
// below 1.0 means the denominator counts something the read never waited
// for.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "sim/StreamPeer.h"

struct LineBudget {
  sim::PacedTime paced;
  double prescribedSeconds = 0;  // host pauses the protocol prescribes, beyond the line time
  std::string prescribedWhat;    // what they are (printed)
  double Seconds() const { return paced.Seconds() + prescribedSeconds; }
};

// Prints one line and sets the counters; returns the ratio.
inline double ReportRead(benchmark::State& state, const char* label, double seconds, bool ok,
                         const LineBudget& budget, const std::string& extra = {}) {
  const double ratio = budget.Seconds() > 0 ? seconds / budget.Seconds() : 0;
  state.counters["ok"] = ok ? 1 : 0;
  state.counters["total_s"] = seconds;
  state.counters["line_s"] = budget.paced.Seconds();
  state.counters["prescribed_s"] = budget.prescribedSeconds;
  state.counters["answer_bytes"] = static_cast<double>(budget.paced.bytes);
  state.counters["ratio"] = ratio;
  std::printf("%s read%s: %.3f s; line %.3f s (%lld answer bytes %.3f s, %d turnarounds %.3f s, pauses %.3f s)",
              label, ok ? "" : " FAILED", seconds, budget.paced.Seconds(), static_cast<long long>(budget.paced.bytes),
              budget.paced.wireSeconds, budget.paced.replies, budget.paced.turnaroundSeconds,
              budget.paced.pauseSeconds);
  if (budget.prescribedSeconds > 0)
    std::printf(" + prescribed %.3f s (%s)", budget.prescribedSeconds, budget.prescribedWhat.c_str());
  std::printf("; ratio %.3f%s%s\n", ratio, extra.empty() ? "" : ", ", extra.c_str());
  return ratio;
}
