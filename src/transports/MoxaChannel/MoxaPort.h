#pragma once

// One serial port of a MOXA NPort serial device server: a data connection
// whose bytes go to and from the serial line, and a command connection for
// the line speed, the DTR and RTS lines and the buffer flushes. Every
// operation returns 0 or a negative NPort result code.

#include <cstdint>
#include <memory>
#include <string>

#include "runtime/net/Socketcore.h"

namespace dortex::nport {

inline constexpr int32_t kNoPort = -1;
inline constexpr int32_t kBadParameter = -2;
inline constexpr int32_t kNoMemory = -4;
inline constexpr int32_t kConnectFailed = -200;
inline constexpr int32_t kNoSockets = -201;
inline constexpr int32_t kSocketFailed = -202;

inline constexpr uint8_t kCmdSetBaud = 0x17;
inline constexpr uint8_t kCmdSetLines = 0x12;
inline constexpr uint8_t kCmdFlush = 0x14;

// The text of a result code.
const char* ResultText(int32_t code);
// Throws JQException 100 with the text of a negative code.
void RaiseNPortError(int32_t code);

class TMoxaPort {
 public:
  TMoxaPort() = default;
  ~TMoxaPort() { Close(); }

  bool IsOpen() const { return Data && Command; }
  int32_t Open(const std::string& host, int32_t portIndex, int32_t firstByteMs, int32_t interByteMs,
               uint16_t dataPortBase, uint16_t commandPortBase);
  void Close();
  // A count, or -1 (the socket error tells why).
  int32_t Read(void* buffer, int32_t n);
  int32_t Write(const void* data, int32_t n);
  int32_t SetBaudRate(int32_t rate);
  int32_t SetLines(uint8_t dtr, uint8_t rts);
  int32_t SetDTR() { return SetLines(1, Rts); }
  int32_t ClrDTR() { return SetLines(0, Rts); }
  int32_t SetRTS() { return SetLines(Dtr, 1); }
  int32_t ClrRTS() { return SetLines(Dtr, 0); }
  int32_t Flush(bool input, bool output);
  int32_t SetTimeouts(int32_t firstByteMs, int32_t interByteMs);
  int32_t GetTimeouts(int32_t* firstByteMs, int32_t* interByteMs) const;
  void CancelOn();
  void CancelOff();
  bool Cancelled() const { return Data && Data->Cancelled(); }

  int32_t BaudRate = 19200;
  std::unique_ptr<TSyncSocket> Data;
  std::unique_ptr<TSyncSocket> Command;
  uint8_t Dtr = 0;
  uint8_t Rts = 0;

 private:
  int32_t Usable() const;
  int32_t SendCommand(const uint8_t* bytes, int32_t n);
  int32_t WaitReply(uint8_t code);
};

}  // namespace dortex::nport
