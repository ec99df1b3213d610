#pragma once

// An SPT simulator on the meter port of the simulated ЯЖ-02 adapter, and a
// transfer of the SPT modem-adapter module to that adapter through the
// relay server on loopback TCP.

#include <memory>
#include <string>

#include "Qj02Adapter.h"
#include "SptSimulator.h"
#include "runtime/Plugin.h"

namespace qj02spttest {

// The meter sees what its port sees: the wake bytes reach it (woken at
// 2400 baud it talks at 2400 until it is switched), and it answers only
// requests that come at the speed it talks at.
inline qj02sim::PortMeter SptBehindAdapter(sptsim::Simulator& meter) {
  return [&meter](const sim::Bytes& r, const qj02sim::MeterPort& port) -> sim::Bytes {
    if (!r.empty() && r[0] == 0xFF) {
      for (uint8_t b : r) meter.Receive(b);
      if (port.baud == 2400) meter.SetBaud(2400);
      return {};
    }
    if (static_cast<int>(port.baud) != meter.Baud()) return {};
    return meter.Respond(r).bytes;
  };
}

inline const uint8_t kCallerId[10] = {'Q', 'O', 'R', 'V', 'E', 'N', 4, 0, 0, 1};

// The link of a transfer: the relay server in front of the adapter (a
// fresh one per transfer: it serves one client), the adapter's answers
// delayed or reordered on demand.
struct AdapterLink {
  explicit AdapterLink(qj02sim::Qj02Adapter& adapter, int delayMs = 0) {
    deferred = std::make_unique<qj02sim::DeferredAnswers>(relay.Peer(), delayMs);
    relay.AddAdapter(adapter);
    relay.SetDataAnswer([this](qj02sim::Qj02Adapter& a) { return deferred->Wrap(qj02sim::StreamAnswer(a)); });
    id = adapter.Id();
  }
  // The transfer record: TCP through the relay, UART 1 of the adapter.
  stTransferParams Params(TIBDatabase* db, IMessageSink* window, uint32_t commandMs = 3000) const {
    stTransferParams p;
    p.Database = db;
    p.Window = window;
    p.Link.LinkKind = 3;
    p.Link.RelayAddress = "127.0.0.1";
    p.Link.RelayPort = static_cast<uint32_t>(relay.Port());
    p.Link.AdapterId = id.c_str();
    p.Link.AdapterInterface = 0;
    p.Link.DeviceBaud = 19200;
    p.Link.AnswerTimeout = 1000;
    p.Link.InterByteTimeout = 50;
    p.Link.CommandTimeout = commandMs;
    p.CallerId = kCallerId;
    return p;
  }
  ~AdapterLink() { deferred->Stop(); }
  std::string id;
  // The relay's thread may still hand answers to `deferred` while it
  // stops: `deferred` goes after it, stopped before it.
  std::unique_ptr<qj02sim::DeferredAnswers> deferred;
  qj02sim::RelayServer relay;
};

}  // namespace qj02spttest
