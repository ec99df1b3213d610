#pragma once

// Shared pieces of the channel tests: the loop on a manual clock, what a
// channel tells its owner, and the adapter reached over each kind of link.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Qj02Adapter.h"
#include "TestEnv.h"
#include "modules/QjChannel/ChannelLoop.h"
#include "modules/QjChannel/GprsSession.h"
#include "modules/QjChannel/Qj02Session.h"
#include "modules/QjChannel/TapiChanel.h"
#include "platform/tapi/Tapi.h"
#include "runtime/Extfunctions.h"
#include "runtime/settings/SettingsStore.h"
#include "sim/FakeModem.h"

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
  // so a slow peer is never outrun by its time-outs.
  bool Drive(const std::function<bool()>& done, int maxMs) {
    for (int t = 0; t <= maxMs;) {
      if (done()) return true;
      if (Loop().RunOnce(3) > 0) continue;
      Loop().Advance(50);
      t += 50;
    }
    return done();
  }
  TestSettings settings;
};

enum class Link { kSerial, kModem, kRelay, kUdp };

inline const char* LinkName(Link l) {
  switch (l) {
    case Link::kSerial: return "serial";
    case Link::kModem: return "modem";
    case Link::kRelay: return "relay";
    default: return "udp";
  }
}

// The adapter with a Modbus meter behind it, reached over one kind of link.
class AdapterLink {
 public:
  explicit AdapterLink(Link link) : link_(link) {
    adapter.SetMeter(meter.AsMeter());
    switch (link) {
      case Link::kSerial:
        pty_ = std::make_unique<sim::PtyPeer>();
        pty_->SetAnswer(qj02sim::FramedAnswer(adapter));
        dortex::SettingsStore::Instance().WriteString(dortex::kPortsKey, "COM9", pty_->SlavePath());
        break;
      case Link::kModem: {
        modem_ = std::make_unique<sim::FakeModem>();
        modem_->SetDevice(qj02sim::FramedAnswer(adapter));
        auto& s = dortex::SettingsStore::Instance();
        const std::string key = std::string(dortex::tapi::kModemsKey) + "\\1";
        s.WriteString(key, "Name", "Modem A");
        s.WriteString(key, "Port", "COM21");
        s.WriteString(key, "Init", "ATE1");
        s.WriteInteger(key, "NoAnswerTimeout", 3000);
        s.WriteString(dortex::kPortsKey, "COM21", modem_->SlavePath());
        break;
      }
      case Link::kRelay:
        relay_ = std::make_unique<qj02sim::RelayServer>();
        relay_->AddAdapter(adapter);
        break;
      case Link::kUdp: udp_ = std::make_unique<qj02sim::UdpAdapterPeer>(adapter); break;
    }
  }

  dortex::qj::TQj02OpenParams Params(uint8_t mode = dortex::qj::kModeModbus) const {
    dortex::qj::TQj02OpenParams p;
    p.mode = mode;
    p.answerMs = 1000;
    p.interByteMs = 50;
    p.commandMs = 6000;
    switch (link_) {
      case Link::kSerial:
        p.kind = dortex::qj::kKindSerial;
        p.portName = "COM9";
        break;
      case Link::kModem:
        p.kind = dortex::qj::kKindTapi;
        p.modemName = "Modem A";
        p.phone = "5551234";
        break;
      case Link::kRelay:
        p.kind = dortex::qj::kKindTcp;
        p.address = "127.0.0.1";
        p.port = relay_->Port();
        p.adapterId = adapter.Id();
        break;
      case Link::kUdp:
        p.kind = dortex::qj::kKindUdp;
        p.address = "127.0.0.1";
        p.port = udp_->Port();
        break;
    }
    return p;
  }

  sim::PtyPeer& Pty() { return *pty_; }
  sim::FakeModem& Modem() { return *modem_; }
  qj02sim::RelayServer& Relay() { return *relay_; }
  qj02sim::UdpAdapterPeer& Udp() { return *udp_; }
  Link Kind() const { return link_; }

  qj02sim::ModbusMeter meter;
  qj02sim::Qj02Adapter adapter;

 private:
  Link link_;
  // Last: their threads stop before the adapter they serve goes.
  std::unique_ptr<sim::PtyPeer> pty_;
  std::unique_ptr<sim::FakeModem> modem_;
  std::unique_ptr<qj02sim::RelayServer> relay_;
  std::unique_ptr<qj02sim::UdpAdapterPeer> udp_;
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
