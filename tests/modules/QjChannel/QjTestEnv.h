#pragma once

// Shared pieces of the channel tests: the loop on a manual clock, what a
// channel tells its owner; the adapter reached over each kind of link is
// QjAdapterLink.h, shared with the module tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "QjAdapterLink.h"
#include "TestEnv.h"
#include "modules/QjChannel/ChannelLoop.h"
#include "modules/QjChannel/GprsSession.h"
#include "modules/QjChannel/Qj02Session.h"
#include "modules/QjChannel/TapiChanel.h"
#include "runtime/Extfunctions.h"
#include "runtime/settings/SettingsStore.h"

namespace qjtest {

using dortex::qj::ChannelLoop;
using qj02sim::Bytes;

inline ChannelLoop& Loop() { return ChannelLoop::ForThisThread(); }

// Everything a channel tells its owner.
struct Heard {
  std::vector<std::string> texts;
  std::vector<int> states;
  std::map<uint32_t, Bytes> answers;  // tag -> data
  std::vector<uint32_t> answered, lost, errors;

  template <class Channel>
  void Listen(Channel& c) {
    c.ConsoleFunction = [this](const std::string& t) { texts.push_back(t); };
    c.OnChanelStateEvent = [this](uint8_t s) { states.push_back(s); };
    if constexpr (std::is_base_of_v<dortex::qj::TQueueIDChanel, Channel>) {
      c.OnRecvPacketEvent = [this](const uint8_t* d, uint16_t n, uint32_t tag) {
        answers[tag] = Bytes(d, d + n);
        answered.push_back(tag);
      };
      c.OnLostPacketEvent = [this](uint32_t tag) { lost.push_back(tag); };
      c.OnErrorPacketEvent = [this](uint32_t tag) { errors.push_back(tag); };
    }
  }
  bool Said(const std::string& text) const { return std::find(texts.begin(), texts.end(), text) != texts.end(); }
};

// The loop runs a manual clock: time-outs pass only when the test drives
// the clock, while bytes are served as they come.
class LoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Loop().SetManualClock(true);
    dortex::qj::ChannelModemTimes() = {300, 10};
  }
  void TearDown() override {
    Loop().FlushDeleted();
    Loop().SetManualClock(false);
  }
  // Serves bytes (real time) until done, without moving the clock.
  bool Until(const std::function<bool()>& done, int ms = 5000) { return Loop().RunUntil(done, ms); }
  // Moves the clock in ticks, serving bytes between them, until done or
  // maxMs of clock time passed. The clock moves only while nothing comes,
  // so a slow peer is never outrun by its time-outs: after anything came,
  // the peer has 50 ms of real time for its next bytes (a loaded machine
  // may not run it sooner) before the clock moves on in quick ticks.
  bool Drive(const std::function<bool()>& done, int maxMs) {
    bool quiet = false;
    for (int t = 0; t <= maxMs;) {
      if (done()) return true;
      if (Loop().RunOnce(quiet ? 3 : 50) > 0) {
        quiet = false;
        continue;
      }
      quiet = true;
      Loop().Advance(50);
      t += 50;
    }
    return done();
  }
  TestSettings settings;
};

// A Modbus read of holding registers and the meter's answer to it.
inline Bytes ReadRegisters(uint8_t address, uint16_t first, uint16_t count) {
  Bytes q{address, 3, static_cast<uint8_t>(first >> 8), static_cast<uint8_t>(first), static_cast<uint8_t>(count >> 8),
          static_cast<uint8_t>(count)};
  return qj02sim::WithCrc(q);
}

inline Bytes RegistersAnswer(uint8_t address, uint16_t first, uint16_t count) {
  Bytes a{address, 3, static_cast<uint8_t>(count * 2)};
  for (uint16_t i = 0; i < count; ++i) {
    a.push_back(static_cast<uint8_t>((first + i) >> 8));
    a.push_back(static_cast<uint8_t>(first + i));
  }
  return qj02sim::WithCrc(a);
}

}  // namespace qjtest
