#pragma once

// The denominator of every read benchmark: the line time the simulator
// really paced (its answer bytes at their baud rate, its turnaround before
// each answer, pauses inside answers; requests written to a
// pseudo-terminal or a socket are not paced) plus the pauses the protocol
// prescribes to the host beyond that line time, printed apart. A ratio
// below 1.0 means the denominator counts something the read never waited
// for.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/db/Database.h"
#include "sim/StreamPeer.h"

// The count of statements prepared so far, taken as the simulator answers
// each request: what the host prepared after the last request is part of
// its own time after the line.
using PreparesAtAnswer = std::shared_ptr<std::atomic<uint64_t>>;
inline sim::AnswerFn CountPreparesAtAnswers(sim::AnswerFn answer, const PreparesAtAnswer& at) {
  return [answer = std::move(answer), at](sim::Bytes& pending) {
    auto r = answer(pending);
    if (r) at->store(PreparedStatements());
    return r;
  };
}

struct LineBudget {
  sim::PacedTime paced;
  double prescribedSeconds = 0;  // host pauses the protocol prescribes, beyond the line time
  std::string prescribedWhat;    // what they are (printed)
  // When the read ended (its command's end message): the time after the
  // last answer is the host's own (the store, the end of the command).
  std::chrono::steady_clock::time_point readEnd{};
  // When the read's command was given: the time up to the first request is
  // the host's own too.
  std::chrono::steady_clock::time_point readStart{};
  int64_t prepares = -1;         // statements the read prepared (-1: not counted)
  int64_t preparesAfterLastRequest = -1;  // of them, after the last request was answered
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
  state.counters["sim_late_s"] = budget.paced.lateSeconds;
  state.counters["answer_bytes"] = static_cast<double>(budget.paced.bytes);
  state.counters["ratio"] = ratio;
  std::printf("%s read%s: %.3f s; line %.3f s (%lld answer bytes %.3f s, %d turnarounds %.3f s, pauses %.3f s)",
              label, ok ? "" : " FAILED", seconds, budget.paced.Seconds(), static_cast<long long>(budget.paced.bytes),
              budget.paced.wireSeconds, budget.paced.replies, budget.paced.turnaroundSeconds,
              budget.paced.pauseSeconds);
  if (budget.prescribedSeconds > 0)
    std::printf(" + prescribed %.3f s (%s)", budget.prescribedSeconds, budget.prescribedWhat.c_str());
  // The simulator's own lateness on a loaded machine, for the reader: the
  // host could not end before the bytes came.
  if (budget.paced.lateSeconds > 0.0005) std::printf("; simulator late %.3f s", budget.paced.lateSeconds);
  if (budget.readEnd != std::chrono::steady_clock::time_point{} &&
      budget.paced.lastByteAt != std::chrono::steady_clock::time_point{}) {
    const double tail = std::chrono::duration<double>(budget.readEnd - budget.paced.lastByteAt).count();
    state.counters["after_last_answer_s"] = tail;
    std::printf("; after the last answer %.3f s", tail);
  }
  // The host's own time between the answers: from the command to the first
  // request, and from each answer's last byte to the next request.
  if (budget.readStart != std::chrono::steady_clock::time_point{} &&
      budget.paced.firstRequestAt != std::chrono::steady_clock::time_point{}) {
    const double before = std::chrono::duration<double>(budget.paced.firstRequestAt - budget.readStart).count();
    state.counters["before_first_request_s"] = before;
    std::printf("; before the first request %.3f s", before);
  }
  if (budget.paced.hostGaps > 0) {
    state.counters["between_answers_s"] = budget.paced.hostGapSeconds;
    std::printf("; host between answers %.3f s over %d requests", budget.paced.hostGapSeconds, budget.paced.hostGaps);
  }
  if (budget.prepares >= 0) {
    state.counters["prepares"] = static_cast<double>(budget.prepares);
    std::printf("; %lld statements prepared", static_cast<long long>(budget.prepares));
    if (budget.preparesAfterLastRequest >= 0) {
      state.counters["prepares_after_last_request"] = static_cast<double>(budget.preparesAfterLastRequest);
      std::printf(" (%lld after the last request)", static_cast<long long>(budget.preparesAfterLastRequest));
    }
  }
  // The same without the simulator's lateness: the host's own share.
  const double own = budget.Seconds() > 0 ? (seconds - budget.paced.lateSeconds) / budget.Seconds() : 0;
  state.counters["ratio_without_sim_late"] = own;
  std::printf("; ratio %.3f (%.3f without the simulator's lateness)%s%s\n", ratio, own, extra.empty() ? "" : ", ", extra.c_str());
  return ratio;
}
