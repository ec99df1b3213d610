#pragma once

// The simulated ЯЖ-02 adapter reached over each kind of link the adapter
// session supports: a serial port (a pseudo-terminal), a modem call (the
// fake AT modem on a pseudo-terminal), TCP through the relay server, UDP.
// A Modbus meter sits behind it until a test gives it another.

#include <memory>
#include <string>

#include "Qj02Adapter.h"
#include "modules/QjChannel/Qj02Session.h"
#include "platform/tapi/Tapi.h"
#include "runtime/settings/SettingsStore.h"
#include "sim/FakeModem.h"
#include "sim/StreamPeer.h"

namespace qjtest {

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

}  // namespace qjtest
