#pragma once

// The modem channel: dials through the modem line layer, and once the call
// is connected reads and writes the modem's port as the serial channel
// does. The line layer's call notifications are handed to the channel's
// own thread before they touch the channel.

#include <memory>
#include <string>

#include "modules/QjChannel/SerialChanel.h"
#include "platform/tapi/Tapi.h"

namespace dortex::qj {

// The longest number the modem is given to dial.
inline constexpr size_t kMaxDialable = 80;

// Time limits of the modem dialogue for the channels of this module
// (tests shorten them).
struct ModemTimes {
  int commandMs = 3000;
  int guardMs = 1000;
};
ModemTimes& ChannelModemTimes();

class TTapiAsyncChanel : public TSerialLinkAsyncChanel {
 public:
  TTapiAsyncChanel() = default;
  ~TTapiAsyncChanel() override;

  // 1 dialling, -1 failed, -3 a call was pending or connected and has been
  // cancelled.
  int32_t Open(const std::string& modemName, const std::string& phone, uint32_t readTotalMs,
               uint32_t readIntervalMs);
  void Close() override;
  int32_t GetChanelType() const override { return kChanelTapi; }
  void OnCarrierLost() override { Close(); }

 private:
  void OnCallState(int state);
  void DropCall();

  // The line application of the call and the sink its notices go through;
  // the application goes first (its call thread posts to the sink).
  struct Call {
    std::unique_ptr<LoopSink> sink;
    std::unique_ptr<tapi::TTapi> tapi;
  };
  std::unique_ptr<Call> call_;
  tapi::TTapiConnection* connection_ = nullptr;  // owned by the call's application
  uint32_t readTotalMs_ = 0;
  uint32_t readIntervalMs_ = 0;
};

}  // namespace dortex::qj
