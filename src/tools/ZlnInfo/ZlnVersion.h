#pragma once

// The version exchange of ZlnInfo with a portable collector on a serial
// port, and the texts it shows for the answer.
//
// ЮЩ-Н1: the version query byte 0; the unit answers 0xFF (version 0) or the
// echo 0 and its version. ЮЩ-Н2: the program waits for the unit's CTS line
// to change (the unit being switched on), then sends the Modbus version
// request once, without a retry; bytes 7 to 10 of the reply are the
// execution a.b and the firmware c.d.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/serial/SerialPort.h"

namespace dortex::zlninfo {

enum class ZlnType { N1, N2 };

// The line speed of a type.
int BaudRate(ZlnType type);

struct N2Version {
  uint8_t a = 0, b = 0, c = 0, d = 0;
};

// How long the ЮЩ-Н2 may take to raise or drop its CTS line (ms).
inline constexpr uint32_t kCtsWaitMs = 2000;
// The read time-out of one answer (ms).
inline constexpr uint32_t kReadTimeoutMs = 500;

// The open port of one poll series. Every exchange throws JQException:
// 2 "Прибор не отвечает" while the unit is silent, 1001, 1002, 1100 for a
// wrong answer, 1003 for any other failure. Cancel may be called from
// another thread and ends a read or wait at once (as a missing answer).
class ZlnPort {
 public:
  // Opens the port (a name as the port list gives it) at the type's speed,
  // DTR on, RTS off, 500 ms for a read. Throws JQException 1 "COM-порт не
  // открыт".
  void Open(const std::string& portName, ZlnType type);
  void Close();
  bool IsOpen() const { return port_.IsOpen(); }
  void Cancel() { port_.CancelOn(); }

  int GetVersionN1();
  N2Version GetVersionN2();

 private:
  uint8_t ReadByte();
  void ReadBytes(uint8_t* buffer, size_t n);
  void Write(const std::vector<uint8_t>& bytes);
  // One request and its checked reply (kReplySize bytes at most).
  std::vector<uint8_t> ExecuteCmd(const std::vector<uint8_t>& request);

  SerialPort port_;
};

// The lines of the information window for an answer.
std::vector<std::string> InfoLinesN1(int version);
std::vector<std::string> InfoLinesN2(const N2Version& v);

}  // namespace dortex::zlninfo
