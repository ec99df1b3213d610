#pragma once

// A reading step of a target that reads through a FuzzChannel, under the
// transfer's attempt rule: tried again after a failure, at most kAttempts
// times in all, while the failures take answer bytes. False when the step
// never succeeded (the read ends there); what it returned goes to `result`.

#include "FuzzChannel.h"
#include "runtime/JQException.h"

inline constexpr int kFuzzStepAttempts = 5;

template <class F>
bool RetriedStep(FuzzChannel& ch, F&& step, bool& result) {
  for (int attempt = 1;; ++attempt) {
    const size_t before = ch.Left();
    try {
      result = step();
      return true;
    } catch (const JQException&) {
      if (attempt >= kFuzzStepAttempts || ch.Left() == 0 || ch.Left() == before) return false;
    }
  }
}

// A read, each step under the rule above: the start (identification,
// blocks, rings), day steps while they say more, the start of the hour
// phase, hour steps while they say more. Ends at the first step that never
// succeeded.
template <class Start, class Day, class HourStart, class Hour>
void ReadPhases(FuzzChannel& ch, Start start, Day day, HourStart hourStart, Hour hour) {
  bool more = false;
  if (!RetriedStep(ch, [&] {
        start();
        return true;
      }, more))
    return;
  while (more)
    if (!RetriedStep(ch, day, more)) return;
  if (!RetriedStep(ch, hourStart, more)) return;
  while (more)
    if (!RetriedStep(ch, hour, more)) return;
}
