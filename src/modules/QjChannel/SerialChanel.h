#pragma once

// The serial channel: a port watched by the owning thread's loop. Bytes
// that come raise OnRecvDataEvent once until the owner reads (or the next
// tick, when bytes are still waiting); the carrier-detect line is looked at
// every tick, and its fall calls OnCarrierLost (nothing for a direct port;
// the modem channel hangs up). A port that vanishes closes the channel.

#include <memory>
#include <string>
#include <vector>

#include "modules/QjChannel/ChanelCore.h"
#include "platform/serial/SerialPort.h"

namespace dortex::qj {

// The module's port names: the ports present, or "COM1" to "COM20" when
// none is (a "COMn" name goes to the device set for it in the settings).
std::vector<std::string> ComList();

class TSerialLinkAsyncChanel : public TAsyncChanel {
 public:
  TSerialLinkAsyncChanel() = default;
  ~TSerialLinkAsyncChanel() override;

  // 0 open, -1 failed (the reason went to the console), -2 not closed.
  int32_t Open(const std::string& portName, uint32_t baud, uint32_t readTotalMs, uint32_t readIntervalMs, bool dtr,
               bool rts);
  // The port by its 1-based place in ComList().
  int32_t OpenByNumber(int32_t number, uint32_t baud, uint32_t readTotalMs, uint32_t readIntervalMs, bool dtr,
                       bool rts);

  void Close() override;
  bool Write(const uint8_t* data, int32_t length) override;
  int32_t Read(uint8_t* buffer, int32_t size) override;
  int32_t GetChanelType() const override { return kChanelSerial; }
  void Tick() override;
  int32_t InQueueCount() override;
  virtual void OnCarrierLost() {}

 protected:
  // Uses a port opened by someone else (the modem line layer's call).
  void AttachPort(SerialPort* port, uint32_t readTotalMs, uint32_t readIntervalMs);
  // Stops watching the port and lets it go (closing it when it is ours).
  void ReleasePort();
  SerialPort* Port() const { return port_; }

 private:
  void StartWatch();
  void OnPortReady(short revents);

  SerialPort own_;
  SerialPort* port_ = nullptr;
  int watch_ = 0;
  bool rxArmed_ = true;
  bool carrierSeen_ = false;
};

}  // namespace dortex::qj
