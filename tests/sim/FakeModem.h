#pragma once

// An AT-command modem on a pseudo-terminal for tests: it answers commands
// (with echo, as modems do), answers ATD with a scripted result and, after
// CONNECT, relays the data to a device simulator's answer function until
// "+++" brings it back to its commands.

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "sim/StreamPeer.h"

namespace sim {

class FakeModem {
 public:
  enum class DialResult { kConnect, kBusy, kNoCarrier, kNoDialtone, kNoAnswer, kError, kSilence };

  FakeModem();
  const std::string& SlavePath() const { return line_.SlavePath(); }
  PtyPeer& Line() { return line_; }

  void SetDialResult(DialResult result, int delayMs = 50);
  // The device behind the called number.
  void SetDevice(AnswerFn device);
  // The modem ignores every command (a modem switched off).
  void SetDeaf(bool deaf);
  // The modem keeps the call: it ignores "+++" and stays in data mode (a
  // call that will not drop).
  void SetHangUpRefused(bool refused);
  // The modem's result to ATH (empty: "OK"), for a modem that refuses to
  // hang up once back at its commands.
  void SetHangUpResult(const std::string& result);

  // Every command line received, in order ("ATZ", "ATDT123", ...).
  std::vector<std::string> Commands() const;
  int DialCount() const;
  bool InDataMode() const { return dataMode_.load(); }
  // The far end hangs up: "NO CARRIER", and the line drops.
  void CarrierLost();

 private:
  std::optional<Reply> OnBytes(Bytes& pending);

  mutable std::mutex mutex_;
  DialResult result_ = DialResult::kConnect;
  int delayMs_ = 50;
  AnswerFn device_;
  bool deaf_ = false;
  bool hangUpRefused_ = false;
  std::string hangUpResult_;
  std::vector<std::string> commands_;
  std::atomic<bool> dataMode_{false};
  // Last: the line's thread stops before the state it uses goes.
  PtyPeer line_;
};

}  // namespace sim
