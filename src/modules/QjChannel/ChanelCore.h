#pragma once

// The channel classes a modem-adapter module opens its own links with:
//   TChanelObject   state with its change event, progress and error texts,
//                   two traffic lamps, and a 50 ms timer driving Tick;
//   TAsyncChanel    a byte stream (serial port, modem, TCP, UDP): the event
//                   that bytes came and the count of bytes waiting;
//   TQueueIDChanel  numbered packets (the adapter and relay sessions): the
//                   events of a packet's answer, loss and error.
// A channel belongs to the thread that made it: its timer and descriptors
// run in that thread's ChannelLoop, and so do all its events.

#include <cstdint>
#include <functional>
#include <string>

#include "modules/QjChannel/ChannelLoop.h"

namespace dortex::qj {

// 0 closed, 1 opening (dialling, connecting, setting up a session), 2 open.
using ChanelState = uint8_t;

// The colours a traffic lamp is painted with (as the panels keep them).
inline constexpr uint32_t clYellow = 0x0000FFFF;
inline constexpr uint32_t clGreen = 0x00008000;

// A receive or send lamp. The channel paints it from its own thread; a
// lamp in a window posts the colour on to the GUI.
class ChannelLamp {
 public:
  virtual ~ChannelLamp() = default;
  virtual void Paint(uint32_t color) = 0;
};

// Channel type codes.
enum ChanelType : int32_t {
  kChanelBase = 0,
  kChanelSerial = 1,
  kChanelTapi = 2,
  kChanelTcp = 3,
  kChanelUdp = 4,
  kChanelQj02 = 8,
  kChanelGprs = 9,
};

// A socket error as the console shows it: "Ошибка - <code> \"<text>\"".
// code -1 takes the calling thread's last socket error.
std::string SocketErrorLine(int32_t code = -1);

class TChanelObject {
 public:
  TChanelObject();
  virtual ~TChanelObject();
  TChanelObject(const TChanelObject&) = delete;
  TChanelObject& operator=(const TChanelObject&) = delete;

  virtual void Close();
  virtual bool Write(const uint8_t* data, int32_t length);
  virtual int32_t Read(uint8_t* buffer, int32_t size);
  virtual int32_t GetChanelType() const { return kChanelBase; }
  virtual void Tick() {}

  ChanelState State() const { return state_; }

  std::function<void(ChanelState)> OnChanelStateEvent;
  std::function<void(const std::string&)> ConsoleFunction;
  ChannelLamp* RxControl = nullptr;
  ChannelLamp* TxControl = nullptr;

  // The 50 ms timer handler (lamps, then Tick).
  void OnTimerTick();
  void ShowTraffic(bool rx, bool tx);
  void WriteConsole(const std::string& text);

  ChannelLoop& Loop() const { return loop_; }

 protected:
  void SetState(ChanelState state);
  // Derived destructors call this first: a channel still open is closed
  // before its own members go, silently.
  void CloseSilently();

 private:
  ChanelState state_ = 0;
  uint32_t rxCountdown_ = 0;
  uint32_t txCountdown_ = 0;
  ChannelLoop& loop_;
  int timer_ = 0;
};

class TAsyncChanel : public TChanelObject {
 public:
  virtual int32_t InQueueCount() { return 0; }
  std::function<void()> OnRecvDataEvent;
};

class TQueueIDChanel : public TChanelObject {
 public:
  // data, length, tag
  std::function<void(const uint8_t*, uint16_t, uint32_t)> OnRecvPacketEvent;
  std::function<void(uint32_t)> OnLostPacketEvent;
  std::function<void(uint32_t)> OnErrorPacketEvent;

  // Sends one request; the tag comes back with its fate.
  virtual bool Write(const uint8_t* data, int32_t length, uint32_t tag, bool silent) = 0;
  using TChanelObject::Write;
  virtual int32_t OutstandingCount() const = 0;
};

}  // namespace dortex::qj
