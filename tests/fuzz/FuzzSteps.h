#pragma once

// A reading step of a target that reads through a FuzzChannel: tried again
// after a failure, as the transfer's attempt rule does, while the failure
// took answer bytes; false once a failure took none (the answers ran out).
// What the step returns goes to `result`.

#include "FuzzChannel.h"
#include "runtime/JQException.h"

template <class F>
bool RetriedStep(FuzzChannel& ch, F&& step, bool& result) {
  for (;;) {
    const size_t before = ch.Left();
    try {
      result = step();
      return true;
    } catch (const JQException&) {
      if (ch.Left() == 0 || ch.Left() == before) return false;
    }
  }
}
