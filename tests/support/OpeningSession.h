#pragma once

// What the caller's window hears of a modem-adapter module's command while
// its session stays opening (a relay server that never greets, an adapter
// that never confirms): the progress messages (1127) of the opening, then
// the command's end (1126). The guards only keep a broken test from
// hanging.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "runtime/Plugin.h"
#include "runtime/events/MessageQueue.h"

namespace qjtest {

struct OpeningHeard {
  int progress = 0;    // 1127s heard, each for the transfer
  bool ended = false;  // the command ended (1126) meanwhile
};

// Waits until `turns` progress messages of transfer `t` came, or the
// command ended.
inline OpeningHeard HearOpening(MessageQueue& window, TransferHandle t, int turns,
                                std::chrono::seconds guard = std::chrono::seconds(20)) {
  OpeningHeard h;
  const auto until = std::chrono::steady_clock::now() + guard;
  Message m;
  while (h.progress < turns && !h.ended && std::chrono::steady_clock::now() < until) {
    if (!window.GetFor(m, std::chrono::milliseconds(200))) continue;
    if (m.msg == kMsgProgress) {
      ++h.progress;
      EXPECT_EQ(m.wparam, reinterpret_cast<uintptr_t>(t));
    }
    h.ended = m.msg == kMsgFinished;
  }
  return h;
}

// The command's end as the window hears it: whether it came, its wParam
// and result, and the progress messages heard before it.
struct CommandEnd {
  bool ended = false;
  const stTransferResult* result = nullptr;
  uintptr_t code = 0;
  int progress = 0;
};

inline CommandEnd WaitForEnd(MessageQueue& window, std::chrono::seconds guard = std::chrono::seconds(20)) {
  CommandEnd e;
  const auto until = std::chrono::steady_clock::now() + guard;
  Message m;
  while (!e.ended && std::chrono::steady_clock::now() < until) {
    if (!window.GetFor(m, std::chrono::milliseconds(200))) continue;
    if (m.msg == kMsgProgress) ++e.progress;
    if (m.msg != kMsgFinished) continue;
    e.ended = true;
    e.code = m.wparam;
    e.result = reinterpret_cast<const stTransferResult*>(m.lparam);
  }
  return e;
}

}  // namespace qjtest
